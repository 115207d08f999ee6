import pytest

import colloquy
from code_map_kit import cls, code_map, decl, edge, file, meth

P = "m.py"


def mid(c, m="run"):
    return f"{P}::{c}#Class.{m}#Method"


def fid(name):
    return f"{P}::{name}#Function"


def classes(shape, inheritance=(), edges=(), funcs=()):
    """shape: {class name: [method labels]}; funcs: plain function names."""
    decls = [cls(c, *[meth(m) for m in ms]) for c, ms in shape.items()] + [decl(f) for f in funcs]
    return colloquy.CodeIndex(code_map(file(P, *decls), inheritance=[(f"{P}::{s}#Class", f"{P}::{b}#Class")
                                                                       for s, b in inheritance], edges=edges))


def test_chain_and_middle_class_without_the_method():
    idx = classes({"A": ["run"], "B": ["run"], "C": ["run"]}, [("B", "A"), ("C", "B")])
    assert idx.overridden_by == {mid("A"): [mid("B"), mid("C")], mid("B"): [mid("C")]}
    assert idx.dispatch_bases_of == {mid("B"): [mid("A")], mid("C"): [mid("A"), mid("B")]}
    idx = classes({"A": ["run"], "B": [], "C": ["run"]}, [("B", "A"), ("C", "B")])
    assert idx.overridden_by == {mid("A"): [mid("C")]}


def test_diamond_lists_each_override_once_depth_first_from_the_last_subclass():
    idx = classes({"A": ["run"], "B": ["run"], "C": ["run"], "D": ["run"]},
                  [("B", "A"), ("C", "A"), ("D", "B"), ("D", "C")])
    assert idx.overridden_by[mid("A")] == [mid("C"), mid("D"), mid("B")]
    assert idx.dispatch_bases_of[mid("D")] == [mid("A"), mid("B"), mid("C")]


def test_cycle_in_the_inheritance_rows_ends():
    idx = classes({"A": ["run"], "B": ["run"]}, [("B", "A"), ("A", "B")])
    assert idx.overridden_by == {mid("A"): [mid("B")], mid("B"): [mid("A")]}


@pytest.mark.parametrize("label", ["__init__", "__new__", "new", "initialize", "constructor", "B"])
def test_constructor_labels_never_override(label):
    # "B" is B's own constructor in languages that name it after the class.
    idx = classes({"A": [label, "run"], "B": [label, "run"]}, [("B", "A")])
    assert idx.overridden_by == {mid("A"): [mid("B")]}


def test_later_overload_stands_for_its_label():
    m = code_map(file(P, cls("A", meth("run", start=1), meth("run", start=2)), cls("B", meth("run", start=5))),
                 inheritance=[(f"{P}::B#Class", f"{P}::A#Class")])
    # Two methods with one tagged name would share an id; tag the second apart.
    m["files"][0]["structure"][0]["children"][1]["qualified_name"] = "A#Class.run#Method2"
    idx = colloquy.CodeIndex(m)
    assert idx.overridden_by == {f"{P}::A#Class.run#Method2": [mid("B")]}


def fan(n_callers, n_overrides):
    shape = {"A": ["run"], **{f"S{i}": ["run"] for i in range(n_overrides)}}
    funcs = [f"f{i}" for i in range(n_callers)]
    return classes(shape, [(f"S{i}", "A") for i in range(n_overrides)],
                   [edge(fid(f), mid("A"), 1) for f in funcs], funcs)


@pytest.mark.parametrize("callers, overrides, hub", [(25, 25, False), (26, 1, True), (1, 26, True), (0, 3, False)])
def test_dispatch_hub_bounds(callers, overrides, hub):
    idx = fan(callers, overrides)
    assert (mid("A") in idx.dispatch_hubs) == hub
    expanded = callers > 0 and not hub
    assert len(idx.candidate_edges) == (callers if expanded else 0)
    assert len(idx.dispatch_callers_of) == (overrides if expanded else 0)
    if expanded:
        assert idx.dispatch_callers_of[mid("S0")] == [fid(f"f{i}") for i in range(callers)]


def test_callers_and_candidate_edges():
    # c calls A.run and B.run directly; B.run and C.run override A.run; B.run
    # itself calls A.run (a caller inside an owner class).
    edges = [edge(fid("c"), mid("A"), 3, 4), edge(fid("c"), mid("B"), 5), edge(mid("B"), mid("A"), 9),
             edge(fid("d"), mid("A"))]
    idx = classes({"A": ["run"], "B": ["run"], "C": ["run"]}, [("B", "A"), ("C", "A")], edges, ["c", "d"])
    assert idx.dispatch_callers_of == {mid("C"): [fid("c"), fid("d")], mid("B"): [fid("d")]}
    assert idx.dispatch_callees_of == {fid("c"): [mid("C")], fid("d"): [mid("C"), mid("B")]}
    assert idx.candidate_edges == [
        {"caller": fid("c"), "callee_name": "run", "candidates": [mid("B"), mid("C")],
         "sites": [{"line": 3}, {"line": 4}]},
        {"caller": fid("d"), "callee_name": "run", "candidates": [mid("B"), mid("C")], "sites": []},
    ]
    assert idx.candidate_edges[0]["sites"] is idx.edge_sites[(fid("c"), mid("A"))]
    assert idx.enriched["candidate_edges"] is idx.candidate_edges
    assert [e is idx.candidate_edges[0] for e in idx.candidates_by_caller[fid("c")]] == [True]
    assert idx.candidate_callers_of == {mid("B"): [fid("c"), fid("d")], mid("C"): [fid("c"), fid("d")]}


def test_caller_of_two_bases_sharing_an_override():
    edges = [edge(fid("c"), mid("A")), edge(fid("c"), mid("B"))]
    idx = classes({"A": ["run"], "B": ["run"], "C": ["run"]}, [("B", "A"), ("C", "B")], edges, ["c"])
    assert idx.candidate_callers_of[mid("C")] == [fid("c"), fid("c")]
    assert idx.dispatch_callers_of[mid("C")] == [fid("c")]


def test_candidates_sort_by_code_point():
    edges = [edge(fid("c"), mid("A"))]
    idx = classes({"A": ["run"], "b": ["run"], "Z": ["run"]}, [("b", "A"), ("Z", "A")], edges, ["c"])
    assert idx.candidate_edges[0]["candidates"] == [mid("Z"), mid("b")]


def test_compiled_override_calling_its_base(compiled_models):
    idx = colloquy.CodeIndex(compiled_models)
    base, sub = "app/models.py::Base#Class.save#Method", "app/models.py::User#Class.save#Method"
    assert idx.overridden_by == {base: [sub]}
    # User.save calls Base.save through super(): it sits in an owner class.
    assert idx.dispatch_callers_of == {sub: ["app/models.py::store#Function"]}
    assert [e["caller"] for e in idx.candidate_edges] == ["app/models.py::store#Function"]
