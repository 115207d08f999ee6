import pytest

import colloquy
from code_map_kit import cls, code_map, decl, edge, file, meth

HUB_NOTE = (" -- too many callers/overrides to be individually meaningful (a framework-wide lifecycle method); "
            "check its callers by hand if this specific override matters.")
DISPATCH = (" on a base type -- at runtime that can dispatch to this override, so treat them as callers for blast "
            "radius (possible, not proven)")
OVERRIDE_NOTE = "subclasses override this -- the callers above may dispatch to those overrides at runtime instead of this body"
DIRECTION_ERROR = {"error": "direction must be 'forward' (callees) or 'reverse' (callers)"}


def m(c):
    return f"m.py::{c}#Class.run#Method"


def f(n):
    return f"m.py::{n}#Function"


def index(classes=(), funcs=(), inheritance=(), edges=()):
    decls = [cls(c, *[meth(x) for x in ms]) for c, ms in classes] + [decl(n) for n in funcs]
    inh = [(f"m.py::{s}#Class", f"m.py::{b}#Class") for s, b in inheritance]
    return colloquy.CodeIndex(code_map(file("m.py", *decls), inheritance=inh, edges=edges))


def test_plain_callers_and_stale_rows():
    idx = index(funcs=["t", "a", "lonely"], edges=[edge("ghost::x", f("t"), 1), edge(f("a"), f("t"), 2)])
    assert idx.get_callers("lonely") == {"target": idx._brief(f("lonely")), "callers": []}
    # A caller id that is no node gets no row (its edge still counts in called_by).
    out = idx.get_callers("t")
    assert out == {"target": idx._brief(f("t")), "callers": [idx._brief(f("a"))]}
    assert out["target"]["called_by"] == 2


def hub_chain():
    # A.run has 26 callers (a hub); B.run has one caller c; C.run overrides both.
    funcs = [f"h{i}" for i in range(26)] + ["c"]
    edges = [edge(f(h), m("A"), 1) for h in funcs[:26]] + [edge(f("c"), m("B"), 2)]
    return index([("A", ["run"]), ("B", ["run"]), ("C", ["run"])], funcs, [("B", "A"), ("C", "B")], edges)


def test_dispatch_notes():
    idx = hub_chain()
    only_hub = idx.get_callers("B.run")
    assert list(only_hub) == ["target", "callers", "dispatch_note", "overridden_by", "override_note"]
    assert only_hub["dispatch_note"] == "NOT computed for A#Class.run#Method" + HUB_NOTE
    assert only_hub["callers"] == [idx._brief(f("c"))]
    assert only_hub["overridden_by"] == [idx._brief(m("C"))] and only_hub["override_note"] == OVERRIDE_NOTE
    both = idx.get_callers("C.run")
    assert list(both) == ["target", "callers", "possible_callers_via_dispatch", "dispatch_note"]
    assert both["possible_callers_via_dispatch"] == [idx._brief(f("c"))]
    assert both["dispatch_note"] == ("these call A#Class.run#Method, B#Class.run#Method" + DISPATCH +
                                     " NOT computed for A#Class.run#Method" + HUB_NOTE)


def test_dispatch_callers_cap_and_non_nodes():
    funcs = [f"c{i:02}" for i in range(22)]
    edges = [edge(f(c), m("A"), 1) for c in funcs] + [edge("ghost::g", m("A"), 1)]
    idx = index([("A", ["run"]), ("B", ["run"])], funcs, [("B", "A")], edges)
    rows = idx.get_callers("B.run")["possible_callers_via_dispatch"]
    assert [r["id"] for r in rows] == [f(c) for c in funcs[:20]]
    # the stale caller sits first: the key stays, with no row for it
    edges = [edge("ghost::g", m("A"), 1)]
    idx = index([("A", ["run"]), ("B", ["run"])], [], [("B", "A")], edges)
    out = idx.get_callers("B.run")
    assert out["possible_callers_via_dispatch"] == []
    assert out["dispatch_note"] == "these call A#Class.run#Method" + DISPATCH


def test_overridden_by_cap():
    subs = [f"S{i:02}" for i in range(25)]
    idx = index([("A", ["run"])] + [(s, ["run"]) for s in subs], [], [(s, "A") for s in subs])
    rows = idx.get_callers("A.run")["overridden_by"]
    assert len(rows) == 20 and rows == [idx._brief(x) for x in idx.overridden_by[m("A")][:20]]


def chain_index(n, extra=()):
    names = [f"n{i:03}" for i in range(n)]
    return index(funcs=names, edges=[edge(f(a), f(b), 1) for a, b in zip(names, names[1:])] + list(extra))


@pytest.mark.parametrize("length, rows, truncated", [(251, 250, False), (252, 250, True), (3, 2, False)])
def test_call_tree_cap(length, rows, truncated):
    out = chain_index(length).call_tree("n000")
    assert out["count"] == len(out["reached"]) == rows
    assert out["max_depth"] == rows
    assert [r["depth"] for r in out["reached"]] == list(range(1, rows + 1))
    assert ("leaf" in out["reached"][-1]) == (not truncated)
    if truncated:
        assert list(out)[-2:] == ["truncated", "note"] and out["truncated"] is True
        assert out["note"] == "stopped at 250 nodes -- the real closure is larger"
    else:
        assert "truncated" not in out and "note" not in out


def test_call_tree_shapes():
    idx = index(funcs=["a", "b", "sink", "t", "x"],
                edges=[edge(f("a"), f("b"), 1), edge(f("b"), f("a"), 2), edge(f("t"), "ghost::g", 3),
                       edge("ghost::g", f("x"), 4)])
    cyc = idx.call_tree("a")
    assert cyc["reached"] == [dict(idx._brief(f("b")), depth=1)]  # its only callee was found already: no leaf
    sink = idx.call_tree("sink")
    assert sink == {"target": idx._brief(f("sink")), "direction": "forward", "count": 0, "max_depth": 0,
                    "reached": [], "note": "nothing here calls out to in-repo code (a sink)"}
    assert idx.call_tree("sink", "reverse")["note"] == "nothing in-repo calls this (an entry point / dead code)"
    # Walked through a stale id: no row for it, but its depth counts.
    through = idx.call_tree("t")
    assert through["reached"] == [dict(idx._brief(f("x")), depth=2, leaf=True)] and through["max_depth"] == 2
    assert idx.call_tree("t", include_candidates=True) == through


def test_call_tree_candidates():
    # c calls A.run; B.run overrides it and calls h.
    idx = index([("A", ["run"]), ("B", ["run"])], ["c", "h"], [("B", "A")],
                [edge(f("c"), m("A"), 1), edge(m("B"), f("h"), 2)])
    fwd = idx.call_tree("c", "forward", True)
    assert [(r["id"], r["depth"], r.get("leaf"), r.get("via")) for r in fwd["reached"]] == [
        (m("A"), 1, True, None), (m("B"), 1, None, "candidate"), (f("h"), 2, True, "candidate")]
    assert [r["id"] for r in idx.call_tree("c")["reached"]] == [m("A")]
    rev = idx.call_tree("h", "reverse", 1)
    assert [(r["id"], r["depth"], r.get("via")) for r in rev["reached"]] == [
        (m("B"), 1, None), (f("c"), 2, "candidate")]
    assert "leaf" not in rev["reached"][0]  # onward through its candidate callers


@pytest.mark.parametrize("direction", ["Forward", "", "reverse ", None, 5])
def test_call_tree_direction_error(direction):
    idx = index(funcs=["a"])
    assert idx.call_tree("a", direction) == DIRECTION_ERROR
    assert idx.call_tree("nothing", direction) == {"error": "no symbol matching 'nothing'"}


def test_hierarchy_shapes():
    note = "no resolved in-repo inheritance -- no base or subclass here (or not a class; check get_definition)"
    chain = index([("A", []), ("B", []), ("C", [])], ["fn"], [("C", "B"), ("B", "A")])
    c = chain.get_hierarchy("C")
    assert c == {"target": chain._brief("m.py::C#Class"), "bases": [chain._brief("m.py::B#Class")],
                 "ancestry": [chain._brief("m.py::B#Class"), chain._brief("m.py::A#Class")], "subclasses": []}
    assert chain.get_hierarchy("A")["subclasses"] == [dict(chain._brief("m.py::B#Class"), has_subclasses=True)]
    assert chain.get_hierarchy("fn") == {"target": chain._brief(f("fn")), "bases": [], "ancestry": [],
                                         "subclasses": [], "note": note}
    diamond = index([(x, []) for x in "ABCD"], (), [("D", "B"), ("D", "C"), ("B", "A"), ("C", "A")])
    assert [b["label"] for b in diamond.get_hierarchy("D")["ancestry"]] == ["B", "C", "A"]
    cycle = index([("A", []), ("B", [])], (), [("A", "B"), ("B", "A")])
    assert [b["label"] for b in cycle.get_hierarchy("A")["ancestry"]] == ["B"]
    ghost = colloquy.CodeIndex(code_map(file("m.py", cls("A"), cls("Z")),
                                        inheritance=[("m.py::A#Class", "x::Ghost"), ("x::Ghost", "m.py::Z#Class")]))
    out = ghost.get_hierarchy("A")
    assert out["bases"] == [] and [b["label"] for b in out["ancestry"]] == ["Z"] and out["note"] == note


def test_hierarchy_overrides():
    idx = index([("U", ["close"]), ("T", ["run", "keep"]), ("S", ["run", "close", "own"]), ("R", []), ("Q", ["own"])],
                (), [("T", "U"), ("S", "T"), ("R", "T"), ("Q", "S")])
    rows = idx.get_hierarchy("T")["subclasses"]
    assert rows == [dict(idx._brief("m.py::S#Class"), overrides=["close", "run"], has_subclasses=True),
                    idx._brief("m.py::R#Class")]
    assert idx._method_names("m.py::S#Class") == {"run", "close", "own"}
    assert idx._method_names("m.py::R#Class") == set() and idx._method_names("nothing") == set()
