"""The resolution tables bundle."""
import _sorvo_testhooks as h
import pytest
from resolution_records import child, defentry, imp, node, record

KEYS = ["nodes", "top_level_by_name", "members", "top_level_classes", "static_ids", "module_aliases",
        "name_bindings", "class_ids", "class_bases", "merged_links", "instance_of"]


def test_empty_project_has_all_eleven_keys_in_order():
    t = h.resolution_call_tables([])
    assert list(t) == KEYS
    assert all(not v for v in t.values())


def test_bundle_of_a_small_project():
    models = record("app/models.py", "python", [
        node("Base", "Class", child("draw", "Method")),
        node("Widget", "Class", child("draw", "Method"), extends=["Base"]),
    ])
    main = record("app/main.py", "python", [node("main", "Function")],
                  imports=[imp("from app.models import Widget", ["app/models.py"]),
                           imp("import app.models as m", ["app/models.py"])],
                  scope_defs={"main#Function": {"w": [defentry(2, "Widget()", "call", 4)]}},
                  calls=[{"caller": "main#Function", "callee": "w.draw", "line": 3, "indent": 4}])
    rb1 = record("lib/a.rb", "ruby", [node("Foo", "Class")])
    rb2 = record("lib/b.rb", "ruby", [node("Foo", "Class")])
    c = record("src/x.c", "c", [node("helper", "Function", _static=True)], static_fns=["helper#Function"])
    t = h.resolution_call_tables([models, main, rb1, rb2, c])
    assert list(t) == KEYS
    w = "app/models.py::Widget#Class"
    assert t["members"][(w, "draw")] == w + ".draw#Method"
    assert t["top_level_by_name"] == {"main": ["app/main.py::main#Function"], "helper": ["src/x.c::helper#Function"]}
    assert t["top_level_classes"]["Foo"] == ["lib/a.rb::Foo#Class", "lib/b.rb::Foo#Class"]
    assert t["static_ids"] == {"src/x.c::helper#Function"}
    assert t["module_aliases"] == {"app/main.py": {"m": "app/models.py"}}
    assert t["name_bindings"] == {"app/main.py": {"Widget": ("app/models.py", "Widget")}}
    assert t["class_ids"] == {"app/models.py::Base#Class", w, "lib/a.rb::Foo#Class", "lib/b.rb::Foo#Class"}
    assert t["class_bases"][w] == ["app/models.py::Base#Class"]
    assert t["merged_links"] == {("lib/a.rb::Foo#Class", "lib/b.rb::Foo#Class"),
                                 ("lib/b.rb::Foo#Class", "lib/a.rb::Foo#Class")}
    assert t["instance_of"] == {"app/main.py::main#Function": {"w": [{"type": w, "start_line": 2, "end_line": None}]}}
    assert t["nodes"]["app/main.py::<module>"] is None


@pytest.mark.parametrize("bases", [[1], ["Base", None]], ids=["number", "none-after-a-text"])
def test_a_base_text_that_is_no_string_fails_the_bundle(bases):
    # A nested class's fault fails the bundle, whichever file comes first,
    # as it fails the ancestry built on its own.
    bad = record("a.py", "python", [node("A", "Class", child("B", "Class", extends=bases))])
    ok = record("b.py", "python", [node("C", "Class", extends=["A"])])
    for records in ([ok, bad], [bad, ok]):
        with pytest.raises(TypeError, match="a base text"):
            h.resolution_call_tables(records)
        with pytest.raises(TypeError, match="a base text"):
            h.resolution_collect_raw_extends(records)


def _nameless_function():
    fn = node("f", "Function")
    del fn["name"]
    return fn


@pytest.mark.parametrize("other, error, match", [
    # The symbol tables come first: a fault of their walk wins, in any file.
    (record("c.py", "python", [_nameless_function()]), KeyError, "name"),
    # The import tables come before the class ancestry.
    (record("c.py", "python", imports=[imp("import a", [5])]), TypeError, "a resolved path"),
], ids=["symbol-walk", "import-tables"])
def test_a_bad_base_text_yields_to_the_faults_of_earlier_tables(other, error, match):
    bad = record("a.py", "python", [node("A", "Class", extends=[1])])
    for records in ([bad, other], [other, bad]):
        with pytest.raises(error, match=match):
            h.resolution_call_tables(records)
