"""File coupling metadata on hand-built pristine records."""
import pytest


def node(name, type_="Function", qn=None, children=(), **extra):
    return {"name": name, "qualified_name": qn or name, "type": type_, "children": list(children), **extra}


def rec(structure=(), language="python", path="pkg/m.py", **working):
    r = {"path": path, "language": language, "structure": list(structure)}
    r.update(working)
    return r


def test_empty_record_gives_empty_sets_and_language(c2):
    assert c2._file_coupling_meta({"path": "a.go", "language": "go", "structure": []}) == {
        "def_names": set(), "member_names": set(), "referenced": set(), "language": "go"}
    assert c2._file_coupling_meta({"path": "a.go"})["language"] == ""


def test_definitions_and_members(c2):
    r = rec([
        node("top"),
        node("outer", children=[node("inner", qn="outer.inner")]),
        node("Shape", "Class", children=[node("area", "Method", qn="Shape.area"),
                                          node("area", "Method", qn="Shape.area#ov1")]),
        node("Orphan", "Impl", qn="Orphan", children=[node("go", "Method", qn="Orphan.go")]),
    ], _impl_types=["Orphan"], _scope_defs={"<module>": {"CONST": [], "top": []}})
    meta = c2._file_coupling_meta(r)
    assert meta["def_names"] == {"fn:top", "fn:outer", "cls:Shape", "mod:CONST", "mod:top"}
    assert meta["member_names"] == {
        "pkg/m.py::<module>|top", "pkg/m.py::<module>|outer", "pkg/m.py::outer|inner",
        "pkg/m.py::Shape|area", "pkg/m.py::Orphan|go"}


def test_ruby_module_functions_and_scoped_class_names(c2):
    r = rec([node("Util", "Module", children=[node("helper", qn="Util.helper")]),
             node("A::B", "Class")], language="ruby", path="lib/u.rb")
    meta = c2._file_coupling_meta(r)
    assert {"fn:helper", "cls:Util", "cls:A::B", "cls:B"} <= meta["def_names"]
    # The same nesting outside ruby is a member only.
    assert "fn:helper" not in c2._file_coupling_meta({**r, "language": "python"})["def_names"]


@pytest.mark.parametrize("kind, rhs, present, absent", [
    ("call", "Foo(1, x)", {"Foo"}, {"x"}),
    ("name", "Foo(1, x)", {"Foo", "x"}, set()),
    ("subscript", "table[key]", {"table", "key"}, set()),
    ("call", "  new Widget<int>(3) ", {"Widget"}, {"int"}),
    ("literal", "9lives + caf\u00e9_x", set(), {"lives", "caf"}),
    ("name", "9lives + caf\u00e9_x", {"lives", "caf", "_x"}, {"9lives"}),
])
def test_definition_entry_tokens(c2, kind, rhs, present, absent):
    r = rec(_scope_defs={"<module>": {"v": [{"line": 1, "rhs": rhs, "kind": kind}]}})
    ref = c2._file_coupling_meta(r)["referenced"]
    assert present <= ref and not (absent & ref)


def test_referenced_tokens_from_every_source(c2):
    r = rec(
        [node("K", "Class", extends=["base.Mixin<T>"],
              children=[node("Inner", "Class", qn="K.Inner", extends=["Foo::Bar"])])],
        calls=[{"caller": "<module>", "callee": "a.b"}, {"caller": "<module>"}],
        mentions=[{"name": "Seen", "kind": "read", "line": 1}],
        imports=[{"source": "from pkg.util import thing", "is_wildcard": False}],
        _scope_defs={"<module>": {}, "K.run#m": {}},
    )
    assert c2._file_coupling_meta(r)["referenced"] == {
        "a", "b", "Seen", "from", "pkg", "util", "import", "thing",
        "base", "Mixin", "T", "Foo", "Bar", "K", "run", "m"}


def test_record_is_not_changed_and_missing_keys_raise(c2):
    r = rec([node("f")], calls=[{"caller": "<module>", "callee": "f"}])
    before = repr(r)
    c2._file_coupling_meta(r)
    assert repr(r) == before
    with pytest.raises(KeyError):
        c2._file_coupling_meta({"language": "python", "structure": []})
    with pytest.raises(KeyError):
        c2._file_coupling_meta(rec([{"name": "f", "qualified_name": "f", "type": "Function"}]))
