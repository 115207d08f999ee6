import os
import subprocess
import sys

import pytest

import colloquy
from code_map_kit import cls, code_map, decl, edge, file, meth

BIND_NOTE = "read_source the scope for context; backflow its function for where these values come from"
MORE = "skim_source for the line-by-line body; backflow for full value origins; read_source for exact text"


def entry(line=1, rhs="1", kind="literal", **extra):
    return {"line": line, "rhs": rhs, "kind": kind, **extra}


def kinds(rows):
    return ["B" if r["symbolKind"] == "Binding" else "S" for r in rows]


def test_exact_before_substring_and_symbols_before_bindings():
    idx = colloquy.CodeIndex(code_map(file("m.py", decl("runner"), decl("run"), decl("f")),
                                      defs={"m.py::f#Function": {"run": [entry(3)]}}))
    assert [r["id"] for r in idx.search_symbols("run")] == ["m.py::run#Function", "m.py::f#Function::run",
                                                           "m.py::runner#Function"]
    assert idx.search_symbols("RUN") == idx.search_symbols("run")
    assert idx.search_symbols("m.py::f#Function::run") == []  # id-like: never a binding row


@pytest.mark.parametrize(
    "exact_sym, exact_bind, sub_sym, sub_bind, want",
    [
        (40, 0, 0, 0, "S" * 30),
        (25, 10, 0, 0, "S" * 25 + "B" * 5),
        (10, 0, 30, 5, "S" * 30),
        (2, 1, 3, 4, "SSB" + "SSS" + "BBBB"),
        (0, 0, 0, 40, "B" * 30),
        (0, 0, 0, 0, ""),
    ],
)
def test_tiers_and_the_cut_at_30(exact_sym, exact_bind, sub_sym, sub_bind, want):
    files = [file(f"e{i:02}.py", decl("Q")) for i in range(exact_sym)]
    files += [file(f"s{i:02}.py", decl(f"xq{i}")) for i in range(sub_sym)]
    defs = {f"b{i:02}.py::<module>": {"q": [entry()]} for i in range(exact_bind)}
    defs.update({f"c{i:02}.py::<module>": {f"q_{i}": [entry()]} for i in range(sub_bind)})
    rows = colloquy.CodeIndex(code_map(*files, defs=defs)).search_symbols("q")
    assert "".join(kinds(rows)) == want
    exact = [r for r in rows if r["label"].lower() == "q"]
    assert rows[:len(exact)] == exact


def test_query_shapes_and_errors():
    idx = colloquy.CodeIndex(code_map(file("p.py", cls("Parser", meth("feed", start=3, end=5), start=1, end=9))))
    assert [r["id"] for r in idx.search_symbols("PARSER")] == ["p.py::Parser#Class"]
    assert [r["id"] for r in idx.search_symbols("")] == list(idx.nodes)
    assert [r["id"] for r in idx.search_symbols("p.py:4")] == ["p.py::Parser#Class.feed#Method"]
    multi = idx.search_symbols(["feed", "nothing", "feed"])
    assert list(multi) == ["feed", "nothing"] and multi["nothing"] == []
    assert multi["feed"] == idx.search_symbols("feed")
    err = {"error": "query must be a text or a list of texts"}
    for bad in (5, None, ["feed", 5], ("feed",), b"feed"):
        assert idx.search_symbols(bad) == err
    assert idx._search_one("\ud800") == [] and idx._search_one("x" * 100_000) == []


def test_binding_rows():
    defs = {"m.py::<module>": {"empty": [], "long": [entry(4, "\u00e9" * 100)]}}
    idx = colloquy.CodeIndex(code_map(file("m.py"), defs=defs))
    assert idx._binding_brief("m.py::empty") == {"id": "m.py::empty", "label": "empty", "symbolKind": "Binding",
                                                 "scope": "m.py::<module>", "line": None, "value": ""}
    assert idx._binding_brief("m.py::long")["value"] == "\u00e9" * 60


WIDGETS = {
    "w.py::Widget#Class": {"cache": [entry(2)]},
    "w.py::MyWidget#Class": {"cache": [entry(6)]},
    "w.py::Widget#Class.run#Method": {"cache": [entry(3)]},
    "w.py::<module>": {"cache": [entry(1)], "LIMIT": [entry(1)]},
}


@pytest.mark.parametrize(
    "text, ids",
    [
        ("Widget.cache", ["w.py::Widget#Class::cache", "w.py::MyWidget#Class::cache"]),
        ("Widget::cache", ["w.py::Widget#Class::cache", "w.py::MyWidget#Class::cache"]),
        ("wIDGET.CACHE", ["w.py::Widget#Class::cache", "w.py::MyWidget#Class::cache"]),
        ("Widget.run.cache", ["w.py::Widget#Class.run#Method::cache"]),
        ("w.py::Widget.cache", []),
        (".cache", ["w.py::Widget#Class::cache", "w.py::MyWidget#Class::cache", "w.py::Widget#Class.run#Method::cache",
                    "w.py::cache"]),
        ("<module>.LIMIT", ["w.py::LIMIT"]),
        ("w.py.LIMIT", []),
        ("cache", []),
    ],
)
def test_owner_and_field(text, ids):
    idx = colloquy.CodeIndex(code_map(file("w.py"), defs=WIDGETS))
    assert idx._resolve_binding(text) == ids


def widget_index():
    refs = [{"scope": f"w.py::h{i}#Function", "symbol": "w.py::LIMIT", "kind": "name", "sites": list(range(1, 8))}
            for i in range(9)]
    return colloquy.CodeIndex(code_map(
        file("w.py", cls("Widget", meth("run", start=3, end=4), start=1, end=5), cls("MyWidget", start=6, end=7),
             decl("twice"), decl("LIMIT_of")),
        defs={**WIDGETS, "w.py::twice#Function": {"k": [entry(9)]}, "w.py::LIMIT_of#Function": {"k": [entry(12)]},
              "w.py::Widget#Class.run#Method": {"cache": [entry(3)], "zz": [entry(3, "0"), entry(4, "1", aug=True)]}},
        references=refs))


def test_definition_of_bindings():
    idx = widget_index()
    card = idx.get_definition("w.py::Widget#Class.run#Method::zz")
    assert card == {
        "id": "w.py::Widget#Class.run#Method::zz", "label": "zz", "symbolKind": "Binding",
        "scope": "w.py::Widget#Class.run#Method", "path": "w.py",
        "assignments": [{"line": 3, "rhs": "0", "kind": "literal"},
                        {"line": 4, "rhs": "1", "kind": "literal", "augmented": True}],
        "note": colloquy._alias_text(BIND_NOTE)}
    assert list(card) == ["id", "label", "symbolKind", "scope", "path", "assignments", "note"]
    # A binding held by 9 scopes: 8 rows, 5 lines each, and the count left out.
    limit = idx.get_definition("w.py::LIMIT")
    assert len(limit["referenced_by"]) == 8 and limit["referenced_by_more"] == 1
    assert limit["referenced_by"][0] == {"scope": "w.py::h0#Function", "kind": "name", "lines": [1, 2, 3, 4, 5]}
    # No symbol named zz: the exact binding name, then the owner rule.
    assert idx.get_definition("ZZ")["id"] == "w.py::Widget#Class.run#Method::zz"
    assert [b["id"] for b in idx.get_definition("Widget.cache")["ambiguous"]] == [
        "w.py::Widget#Class::cache", "w.py::MyWidget#Class::cache"]
    assert idx.get_definition("MyWidget::cache")["id"] == "w.py::MyWidget#Class::cache"
    assert [b["symbolKind"] for b in idx.get_definition("k")["ambiguous"]] == ["Binding", "Binding"]
    assert idx.get_definition("Widget.nothing") == {"error": "no symbol matching 'Widget.nothing'"}


def test_binding_id_before_symbols_and_symbols_before_bindings():
    defs = {"m.py::<module>": {"run": [entry()]}, "m.py::g#Function": {"run": [entry()]}}
    idx = colloquy.CodeIndex(code_map(file("m.py", decl("run"), decl("g")), defs=defs))
    # "m.py::run" would resolve as a short id of the function; the binding id is taken first.
    assert idx._resolve("m.py::run") == ["m.py::run#Function"]
    assert idx.get_definition("m.py::run")["symbolKind"] == "Binding"
    assert idx.get_definition("run")["id"] == "m.py::run#Function"


def test_definition_cards_on_a_compiled_map(compiled_models):
    idx = colloquy.CodeIndex(compiled_models)
    main = idx.get_definition("app/main.py")
    assert list(main) == ["id", "label", "symbolKind", "path", "line_span", "called_by", "refs", "parent", "children",
                          "imports"]
    assert main["parent"] is None and [c["id"] for c in main["children"]] == ["app/main.py::run#Function"]
    assert main["imports"] == [{"source": "from app.models import User, LIMIT", "is_wildcard": False, "resolved": []},
                               {"source": "import json", "is_wildcard": False, "resolved": []}]
    assert idx.get_definition("empty.py")["imports"] == []
    store = idx.get_definition("store")
    assert store["might_call"] == [{"name": "save", "candidates": [idx._brief("app/models.py::User#Class.save#Method")],
                                    "lines": [17]}]
    sub = idx.get_definition("User.save")
    assert sub["parent"] == "app/models.py::User#Class" and sub["parameters"] == ["self", "x"]
    assert sub["might_be_called_by"] == [idx._brief("app/models.py::store#Function")]
    assert "might_call" not in sub and "referenced_by" not in sub
    limit = idx.get_definition("LIMIT")
    assert limit["referenced_by"] == [{"scope": "app/main.py::run#Function", "kind": "name", "lines": [6, 7]}]
    assert "referenced_by_more" not in limit


@pytest.mark.parametrize("holders, rows, more", [(8, 8, None), (11, 8, 3), (0, None, None)])
def test_symbol_holders(holders, rows, more):
    refs = [{"scope": f"m.py::h{i}#Function", "symbol": "m.py::t#Function", "kind": "call", "sites": [1, 2, 3, 4, 5, 6, 7]}
            for i in range(holders)]
    card = colloquy.CodeIndex(code_map(file("m.py", decl("t")), references=refs)).get_definition("t")
    assert card["refs"] == holders
    assert len(card.get("referenced_by", [])) == (rows or 0) and card.get("referenced_by_more") == more
    if rows:
        assert card["referenced_by"][0]["lines"] == [1, 2, 3, 4, 5]


def test_style_and_enrichment_fields():
    rule = decl("btn", "CssRule", start=1, end=3)
    fn = decl("f", start=5, end=9, signature="def f(a, b=1)", parameters=["a", "b=1"], param_defaults={"b": "1"},
              returns="int", decorators=["@cached"], docstring="Adds.", extends=[])
    defs = {"s.css::btn#CssRule": {"color": [entry(1, "red"), entry(2, "blue")], "margin": []}}
    idx = colloquy.CodeIndex(code_map(file("s.css", rule, decl("plain", "CssRule", start=4)), file("f.py", fn),
                                      defs=defs))
    assert idx.get_definition("btn")["declarations"] == {"color": "blue"}
    assert idx.get_definition("plain")["declarations"] == {}
    card = idx.get_definition("f")
    assert list(card)[9:] == ["parameters", "param_defaults", "signature", "returns", "decorators", "extends",
                              "docstring"]
    assert card["extends"] == [] and "declarations" not in card and "imports" not in card


def chain(*callers):
    """A.run < B.run < C.run < D.run, each caller calling A.run, B.run and C.run."""
    edges = [edge(f"m.py::{c}#Function", f"m.py::{k}#Class.run#Method", 2, 3, 4, 5, 6, 7) for c in callers
             for k in "ABC"]
    decls = [cls(k, meth("run")) for k in "ABCD"] + [decl(c) for c in callers]
    return colloquy.CodeIndex(code_map(file("m.py", *decls), edges=edges,
                                       inheritance=[("m.py::B#Class", "m.py::A#Class"), ("m.py::C#Class", "m.py::B#Class"),
                                                    ("m.py::D#Class", "m.py::C#Class")]))


def test_dispatch_on_the_card():
    idx = chain("c")
    card = idx.get_definition("m.py::c#Function")
    assert [m["name"] for m in card["might_call"]] == ["run", "run", "run"]
    assert card["might_call"][0]["lines"] == [2, 3, 4, 5, 6]
    assert [b["id"] for b in card["might_call"][2]["candidates"]] == ["m.py::D#Class.run#Method"]
    assert idx.candidate_callers_of["m.py::D#Class.run#Method"] == ["m.py::c#Function"] * 3
    assert [b["id"] for b in idx.get_definition("D.run")["might_be_called_by"]] == ["m.py::c#Function"]
    many = chain(*[f"c{i}" for i in range(10)])
    assert [b["id"] for b in many.get_definition("D.run")["might_be_called_by"]] == [
        f"m.py::c{i}#Function" for i in range(8)]


def profile_index():
    doc = "x" * 200 + "\nsecond\nthird"
    fns = [decl("sig", start=3, end=9, signature="def sig(a)", parameters=["a"], decorators=["@d"], docstring=doc),
           decl("par", start=10, end=12, parameters=["a"], docstring="One line.\nTwo.", decorators=[]),
           decl("caller", start=20, end=40), decl("quiet", start=50, end=51)]
    callees = [f"m.py::g{i:02}#Function" for i in range(25)]
    edges = [edge("m.py::caller#Function", c) for c in callees]
    edges += [edge("m.py::caller#Function", f"{p}::same#Function") for p in ("x.py", "y.py")]
    edges += [edge("m.py::<module>", "m.py::quiet#Function", 1)]
    ext = {"m.py::caller#Function": [{"name": f"lib.e{i}", "line": 30} for i in range(8)] + [{"name": "lib.e0", "line": 31}] * 2}
    defs = {"m.py::caller#Function": {"zeta": [entry()], "alpha": [entry()]}}
    refs = [{"scope": f"m.py::h{i}#Function", "symbol": "m.py::quiet#Function", "kind": "name", "sites": [1]}
            for i in range(10)]
    return colloquy.CodeIndex(code_map(file("m.py", *fns, *[decl(f"g{i:02}") for i in range(25)]),
                                       file("x.py", decl("same")), file("y.py", decl("same")),
                                       edges=edges, external_calls=ext, defs=defs, references=refs))


def test_profile_cards():
    idx = profile_index()
    sig = idx.profile("sig")
    assert sig["symbol"] == {"id": "m.py::sig#Function", "symbolKind": "Function", "line": 3,
                             "signature": "def sig(a)", "decorators": ["@d"], "docstring": "x" * 140}
    assert idx.profile("par")["symbol"] == {"id": "m.py::par#Function", "symbolKind": "Function", "line": 10,
                                            "parameters": ["a"], "docstring": "One line."}
    assert "does" not in sig and "affects" not in sig and list(sig)[-1] == "more"
    calls = idx.profile("caller")["does"]
    # 26 distinct internal tails (the two "same" once), sorted, then external names as listed.
    assert calls["calls"] == [f"g{i:02}#Function" for i in range(25)] + ["same#Function"] + [
        "lib.e0", "lib.e1", "lib.e2", "lib.e3"]
    assert calls["defines"] == ["zeta", "alpha"]
    quiet = idx.profile("quiet")
    assert list(quiet) == ["symbol", "affects", "more"]
    assert quiet["affects"] == {"callers": ["<module>"],
                                "held_by": [{"scope": f"h{i}#Function", "kind": "name"} for i in range(8)]}
    assert quiet["more"] == colloquy._alias_text(MORE)
    module = idx.profile("m.py")
    assert module["symbol"] == {"id": "m.py::<module>", "symbolKind": "Module", "line": 0}


def test_profile_of_a_compiled_map(compiled_models):
    idx = colloquy.CodeIndex(compiled_models)
    run = idx.profile("run")
    assert run["does"] == {"calls": ["User#Class", "User#Class.save#Method", "json.dumps", "mystery.go"],
                           "defines": ["u"]}
    assert "affects" not in run and "fed_by" not in run  # no parameters: no feeds
    save = idx.profile("Base.save")
    assert save["symbol"]["parameters"] == ["self", "x"]
    assert save["affects"] == {"callers": ["User#Class.save#Method", "store#Function"],
                               "overridden_by": ["User#Class.save#Method"]}
    assert idx.profile("User.save")["affects"]["callers"] == ["run#Function"]
    assert idx.profile("app/models.py::LIMIT") == {"error": "no symbol matching 'app/models.py::LIMIT'"}


ALIAS_PROBE = """
import colloquy
from code_map_kit import code_map, decl, file
idx = colloquy.CodeIndex(code_map(file("m.py", decl("f")), defs={"m.py::<module>": {"X": []}}))
print(idx.get_definition("X")["note"])
print(idx.profile("f")["more"])
"""


@pytest.mark.parametrize("switch, note, more", [
    ("0", BIND_NOTE, MORE),
    ("1", "read_source the scope for context; trace_value_origin its function for where these values come from",
     "outline for the line-by-line body; trace_value_origin for full value origins; read_source for exact text"),
])
def test_hint_texts_follow_tool_aliasing(switch, note, more):
    env = dict(os.environ, SORVO_TOOL_ALIASES=switch)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(__file__), env.get("PYTHONPATH", "")])
    out = subprocess.run([sys.executable, "-c", ALIAS_PROBE], env=env, capture_output=True, text=True, check=True)
    assert out.stdout.splitlines() == [note, more]
