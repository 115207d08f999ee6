"""Constructor-typed locals and receiver variables."""
import pytest

import _sorvo_testhooks as h
from resolution_records import child, css_rule, defentry, node, record


def call(caller, callee, line, indent=4):
    return {"caller": caller, "callee": callee, "line": line, "indent": indent}


def iv(type_, start, end):
    return {"type": type_, "start_line": start, "end_line": end}


@pytest.mark.parametrize("rhs, name", [
    ("Dog()", "Dog"), ("Dog (1)", "Dog"), ("new Dog(", "Dog"), ("new ArrayList<>()", "ArrayList"),
    ("new Map<String, Integer>()", "Map"), ("new List<List<int>>()", None), ("Dog::new()", "Dog"),
    ("zoo::Dog::create(1)", "Dog"), ("Dog.new", "Dog"), ("Zoo::Dog.new(1)", "Dog"), ("Dog.new_pet", None),
    ("dog.new", None), ("Dog{}", "Dog"), ("Point { x: 1 }", "Point"), ("&Dog{}", None), ("zoo.Dog()", None),
    ("a.b().Dog()", None), ("make_dog(1)", "make_dog"), ("Dög()", "Dög"), ("", None),
])
def test_ctor_type_name(rhs, name):
    assert h.resolution_ctor_type_name(rhs) == name


# Texts whose every reading turns on one rule of the patterns: the scan that
# serves plain texts must find what the patterns find, and texts it leaves
# to them (other blanks, control or non-ASCII characters) must reach them.
@pytest.mark.parametrize("rhs", [
    "new", "new(", "newDog()", "new  Dog  (", "new\tDog\n(", "new Dog <T> (1)", "new Dog<T", "new Dog<T> x(",
    "new Dog<A<B>>(", "new Dog<>", "new 1Dog()", "new Dog{}", "new Dög()", "new\x1cDog()",
    "a::b()", "a::b::c::d (", "a::b::(", "a:::b(", "a::1b()", "::a::b()", "a::b", "a ::b()", "a::b\v(",
    "_::_()", "a1::B2::c3(", "A::b.new", "a::B.new", "B.new", "B.newer", "B.new.x", "B.new!", "B.new_x", "B .new",
    "B::C::D.new(", "b.new", "B.new\x7f", "a::B.new::c()", "Dog\f(", "Dog\x1f(", "Dog\xa0(", "Dog\u2003(",
    "Dog\u00e9()", "Dög{", "9Dog()", "(Dog)", "Dog", "Dog  {", "Dog [", "ÿ()", "new Dog<ü>()",
    # The same past the first eight bytes, which are read a word at a time.
    "abcdefghij\x1c(", "abcdefgh\u2003(", "abcdefghijklmnopq\u00e9()", "abcdefghijklmno\x7f(",
    "Widget(alpha,\n\tbeta)", "abcdefghijklmnop \x0b(",
])
def test_ctor_type_name_agrees_with_the_patterns(rhs):
    assert h.resolution_ctor_type_name(rhs) == h.resolution_ctor_type_name_by_patterns(rhs)


def test_python_constructor_typed_locals_and_their_intervals():
    models = record("app/models.py", "python", [node("Widget", "Class", child("draw", "Method")),
                                                node("Gadget", "Class")])
    main = record("app/main.py", "python", [node("main", "Function", start=1, end=30)],
                  scope_defs={"main#Function": {
                      "w": [defentry(3, "Widget()", "call", 4), defentry(7, "make_thing()", "call", 4)],
                      "g": [defentry(20, "Gadget()", "call", 4), defentry(10, "Widget( )", "call", 4)],
                      "n": [defentry(5, "41", "integer", 4)],
                      "same": [defentry(8, "Widget()", "call", 4), defentry(8, "Gadget()", "call", 4)],
                  }},
                  calls=[call("main#Function", "Widget", 3), call("main#Function", "w.draw", 4)])
    table = h.resolution_infer_instance_types([models, main])
    w, g = "app/models.py::Widget#Class", "app/models.py::Gadget#Class"
    assert table == {"app/main.py::main#Function": {
        "w": [iv(w, 3, 7)],                    # ended by the next assignment, whatever it is
        "g": [iv(w, 10, 20), iv(g, 20, None)],  # sorted by line
        "same": [iv(w, 8, 8), iv(g, 8, None)],  # an empty interval covers no line
    }}


@pytest.mark.parametrize("rhs", ["Dog()", " Dog() ", "\tDog()\n", "\u00a0Dog()\u3000", "\x1cDog()"])
def test_blanks_around_a_constructor_call_are_read_past(rhs):
    r = record("a.py", "python", [node("Dog", "Class"), node("f", "Function")],
               scope_defs={"f#Function": {"d": [defentry(1, rhs, "call")]}})
    assert h.resolution_infer_instance_types([r]) == {"a.py::f#Function": {"d": [iv("a.py::Dog#Class", 1, None)]}}


def test_instance_fields_are_keyed_by_the_owner_class():
    r = record("car.py", "python", [node("Engine", "Class"),
                                    node("Car", "Class", child("__init__", "Method"))],
               scope_defs={"Car#Class": {"engine": [defentry(5, "Engine()", "call", 8, scope="Car#Class.__init__#Method")]}})
    assert h.resolution_infer_instance_types([r]) == {"car.py::Car#Class": {"engine": [iv("car.py::Engine#Class", 5, None)]}}


@pytest.mark.parametrize("case, here_declares_dog, expected", [
    ("a class of the same file wins", True, "a.py::Dog#Class"),
    ("else the only one in the project", False, "lib/dog.py::Dog#Class"),
])
def test_class_choice(case, here_declares_dog, expected):
    lib = record("lib/dog.py", "python", [node("Dog", "Class")])
    here = record("a.py", "python", ([node("Dog", "Class")] if here_declares_dog else []) + [node("run", "Function")],
                  scope_defs={"run#Function": {"d": [defentry(2, "Dog()", "call")]}})
    table = h.resolution_infer_instance_types([lib, here])
    assert table["a.py::run#Function"]["d"] == [iv(expected, 2, None)], case


@pytest.mark.parametrize("case, langs, typed", [
    ("two unrelated classes elsewhere", [("x/dog.py", "python"), ("y/dog.py", "python")], False),
    ("one ruby class reopened in two files", [("lib/dog.rb", "ruby"), ("lib/dog_ext.rb", "ruby")], True),
    ("same name but one of them not ruby", [("lib/dog.rb", "ruby"), ("lib/dog.py", "python")], False),
])
def test_several_candidates(case, langs, typed):
    decls = [record(p, l, [node("Dog", "Class")]) for p, l in langs]
    user = record("app/run.rb", "ruby", [node("run", "Function")],
                  scope_defs={"run#Function": {"d": [defentry(2, "Dog.new", "call")]}})
    table = h.resolution_infer_instance_types(decls + [user])
    assert (table.get("app/run.rb::run#Function", {}).get("d") == [iv(langs[0][0] + "::Dog#Class", 2, None)]) == typed, case


def test_receivers_rust_literals_and_kinds():
    go = record("srv/server.go", "go", [node("Server", "Struct", child("Start", "Method"), child("Stop", "Method"))],
                scope_defs={"Server#Struct.Start#Method": {"s": [defentry(3, "NewThing()", "call"),
                                                                 defentry(4, "Server{}", "literal")]}},
                recv_scopes={"Server#Struct.Start#Method": ["s", "Server#Struct"],
                             "Server#Struct.Stop#Method": ("srv", "Server#Struct")})
    rs = record("src/geo.rs", "rust", [node("Point", "Struct"), node("main", "Function")],
                scope_defs={"main#Function": {"p": [defentry(2, "Point { x: 1, y: 2 }", "literal"),
                                                    defentry(3, "Point::default()", "expr")]}})
    table = h.resolution_infer_instance_types([go, rs])
    srv = "srv/server.go::Server#Struct"
    assert table == {
        "srv/server.go::Server#Struct.Start#Method": {"s": [iv(srv, 4, None), iv(srv, 0, None)]},
        "srv/server.go::Server#Struct.Stop#Method": {"srv": [iv(srv, 0, None)]},
        "src/geo.rs::main#Function": {"p": [iv("src/geo.rs::Point#Struct", 2, 3)]},  # kind "expr" is no evidence
    }


def test_prefix_path_does_not_claim_another_files_classes():
    util = record("src/util", "python", [node("f", "Function")],
                  scope_defs={"f#Function": {"x": [defentry(1, "Helper()", "call")]}})
    a = record("src/utility", "python", [node("Helper", "Class")])
    b = record("src/other.py", "python", [node("Helper", "Class")])
    assert h.resolution_infer_instance_types([util, a, b]) == {}


def test_style_rules_are_no_constructor_types():
    r = record("ui.py", "python", [node("f", "Function"), css_rule("Panel")],
               scope_defs={"css::Panel": {}, "f#Function": {"p": [defentry(3, "Panel()", "call")]}})
    assert h.resolution_infer_instance_types([r]) == {}


def test_fragment_and_malformed_entries():
    cls = record("a.py", "python", [node("Dog", "Class"), node("f", "Function")],
                 scope_defs={"f#Function": {"d": [defentry(1, "Dog()", "call")],
                                            "u": [{"line": 2, "kind": "unknown", "indent": 0}]}})
    other = record("b.py", "python", [node("g", "Function")],
                   scope_defs={"g#Function": {"d": [defentry(1, "Dog()", "call")]}})
    frag = h.resolution_instance_types_for_file(other, [cls, other])
    assert frag == {"b.py::g#Function": {"d": [iv("a.py::Dog#Class", 1, None)]}}
    assert h.resolution_ruby_paths([cls, record("r.rb", "ruby")]) == {"r.rb"}
    bad = record("c.py", "python", scope_defs={"<module>": {"x": [{"line": 1, "kind": "call", "indent": 0}]}})
    with pytest.raises(KeyError, match="rhs"):
        h.resolution_infer_instance_types([bad])
