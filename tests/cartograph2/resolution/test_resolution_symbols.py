"""Whole-project symbol tables and C++ out-of-line members."""
import pytest

import _sorvo_testhooks as h
from resolution_records import child, css_rule, imp, node, record, sid


def tables(results):
    nodes, top, members, classes, static = h.resolution_build_symbol_indexes(results)
    return {"nodes": nodes, "top": top, "members": members, "classes": classes, "static": static}


def test_containment_preorder_and_members():
    a = record("pkg/a.py", "python", [
        node("helper", "Function", child("inner", "Function"), start=1),
        node("Widget", "Class", child("draw", "Method"), child("Meta", "Class"), start=5),
        node("helper", "Function", start=20),  # a redefinition shares the tagged name
    ])
    b = record("pkg/b.py", "python", [node("helper", "Function")])
    empty = record("pkg/empty.py", "python")
    t = tables([a, b, empty])
    assert list(t["nodes"].items()) == [
        ("pkg/a.py::<module>", None),
        ("pkg/a.py::helper#Function", "pkg/a.py::<module>"),
        ("pkg/a.py::helper#Function.inner#Function", "pkg/a.py::helper#Function"),
        ("pkg/a.py::Widget#Class", "pkg/a.py::<module>"),
        ("pkg/a.py::Widget#Class.draw#Method", "pkg/a.py::Widget#Class"),
        ("pkg/a.py::Widget#Class.Meta#Class", "pkg/a.py::Widget#Class"),
        ("pkg/b.py::<module>", None),
        ("pkg/b.py::helper#Function", "pkg/b.py::<module>"),
        ("pkg/empty.py::<module>", None),
    ]
    assert t["top"] == {"helper": ["pkg/a.py::helper#Function", "pkg/b.py::helper#Function"]}
    assert t["classes"] == {"Widget": ["pkg/a.py::Widget#Class"]}  # the nested Meta is not top-level
    assert t["members"] == {
        ("pkg/a.py::<module>", "helper"): "pkg/a.py::helper#Function",
        ("pkg/a.py::helper#Function", "inner"): "pkg/a.py::helper#Function.inner#Function",
        ("pkg/a.py::Widget#Class", "draw"): "pkg/a.py::Widget#Class.draw#Method",
        ("pkg/b.py::<module>", "helper"): "pkg/b.py::helper#Function",
    }


def test_java_overloads_later_member_wins():
    cls = node("Shape", "Class",
               child("area", "Method", language="java", signature="int area()"),
               child("area", "Method", language="java", signature="int area(int scale)"), language="java")
    t = tables([record("src/Shape.java", "java", [cls])])
    ids = [c["qualified_name"] for c in cls["children"]]
    assert ids[0] != ids[1]
    assert all(sid("src/Shape.java", q) in t["nodes"] for q in ids)
    assert t["members"][("src/Shape.java::Shape#Class", "area")] == sid("src/Shape.java", ids[1])


def test_css_rules_stay_out_of_the_class_table():
    # A python function named like a selector must not meet a class-like twin.
    r = record("web/page.py", "python", [node("table", "Function"), css_rule("table", 10), css_rule("table", 20),
                                         css_rule("a::before", 30)])
    t = tables([r])
    assert t["classes"] == {}
    assert t["top"] == {"table": ["web/page.py::table#Function"]}
    assert t["nodes"]["web/page.py::css::table"] == "web/page.py::<module>"
    assert "web/page.py::css::a:before" in t["nodes"]


def test_ruby_modules_hoist_their_members():
    r = record("lib/zoo.rb", "ruby", [
        node("Zoo", "Module", child("open", "Function"),
             child("Pen", "Module", child("feed", "Function"), child("Gate", "Class", child("lock", "Method")))),
        node("Keeper", "Class", child("greet", "Method"), child("Tools", "Module", child("hammer", "Function"))),
        node("A::B", "Class", qn="A::B#Class"),
    ])
    t = tables([r])
    assert t["top"] == {"open": ["lib/zoo.rb::Zoo#Module.open#Function"],
                        "feed": ["lib/zoo.rb::Zoo#Module.Pen#Module.feed#Function"]}
    assert t["classes"] == {
        "Zoo": ["lib/zoo.rb::Zoo#Module"],
        "Pen": ["lib/zoo.rb::Zoo#Module.Pen#Module"],
        "Gate": ["lib/zoo.rb::Zoo#Module.Pen#Module.Gate#Class"],
        "Keeper": ["lib/zoo.rb::Keeper#Class"],
        "A::B": ["lib/zoo.rb::A::B#Class"],
        "B": ["lib/zoo.rb::A::B#Class"],
    }
    # The same :: name outside ruby is listed under its full name only.
    t2 = tables([record("x.py", "python", [node("A::B", "Class", qn="A::B#Class")])])
    assert t2["classes"] == {"A::B": ["x.py::A::B#Class"]}


def test_rust_orphan_impl_and_static_functions():
    rs = record("src/net.rs", "rust", [node("Server", "Impl", child("start", "Method"))],
                impl_types=["Server#Impl"])
    c = record("src/util.c", "c", [node("hidden", "Function"), node("flagged", "Function", _static=True)],
               static_fns=["hidden#Function"])
    t = tables([rs, c])
    assert "src/net.rs::Server#Impl" in t["nodes"]
    assert t["members"][("src/net.rs::Server#Impl", "start")] == "src/net.rs::Server#Impl.start#Method"
    assert "Server" not in t["classes"]
    assert t["static"] == {"src/util.c::hidden#Function", "src/util.c::flagged#Function"}


@pytest.mark.parametrize("results, missing", [
    ([{"language": "python", "structure": []}], "path"),
    ([record("a.py", "python", [{"name": "f", "type": "Function", "children": []}])], "qualified_name"),
    ([{"path": "a.py", "structure": [node("f", "Function")]}], "language"),
    ([record("a.py", "python", [{"name": "f", "qualified_name": "f#Function", "type": "Function"}])], "children"),
])
def test_malformed_records_fail_with_the_missing_key(results, missing):
    with pytest.raises(KeyError) as e:
        h.resolution_build_symbol_indexes(results)
    assert e.value.args[0] == missing


def test_absent_optional_keys_mean_empty():
    # Without a structure the per-file walk needs no language; the C++ join does.
    nodes, top, members, classes, static = h.resolution_index_file_symbols([{"path": "a.py"}])
    assert (nodes, top, members, classes, static) == ({"a.py::<module>": None}, {}, {}, {}, set())
    with pytest.raises(KeyError, match="language"):
        h.resolution_build_symbol_indexes([{"path": "a.py"}])


# ---- C++ members defined out of line ----

def _cls(name, *methods):
    return node(name, "Class", *[child(m, "Method", language="cpp", signature=f"void {m}()") for m in methods],
                language="cpp")


def _ool(owner_and_member, signature=None):
    return node(owner_and_member, "Function", language="cpp", signature=signature or f"void {owner_and_member}()")


def test_out_of_line_definition_joins_its_class_in_an_included_header():
    header = record("inc/owner.h", "cpp", [_cls("Owner", "m")])
    other = record("other/owner.hpp", "cpp", [_cls("Owner", "m")])  # not included
    impl = record("src/owner.cpp", "cpp", [_ool("Owner::m")],
                  imports=[imp('#include "owner.h"', ["inc/owner.h"], True)])
    t = tables([header, other, impl])
    d = sid("src/owner.cpp", impl["structure"][0]["qualified_name"])
    assert t["nodes"][d] == "inc/owner.h::Owner#Class"
    assert t["members"][("inc/owner.h::Owner#Class", "m")] == d
    # Its own registrations stay: a top-level callable under its full name.
    assert t["top"]["Owner::m"] == [d]
    assert t["members"][("src/owner.cpp::<module>", "Owner::m")] == d
    # Per-record indexing alone leaves it where it was written.
    nodes, *_ = h.resolution_index_file_symbols([header, other, impl])
    assert nodes[d] == "src/owner.cpp::<module>"


def _owner_of(records, impl_path="src/impl.cpp"):
    t = tables(records)
    impl = next(r for r in records if r["path"] == impl_path)
    return t["nodes"][sid(impl_path, impl["structure"][0]["qualified_name"])]


@pytest.mark.parametrize("case, records, owner", [
    ("two included headers: no owner",
     [record("a.h", "cpp", [_cls("Owner")]), record("b.h", "cpp", [_cls("Owner")]),
      record("src/impl.cpp", "cpp", [_ool("Owner::m")], imports=[imp('#include "a.h"', ["a.h"]),
                                                                 imp('#include "b.h"', ["b.h"])])],
     "src/impl.cpp::<module>"),
    ("same file beats include",
     [record("a.h", "cpp", [_cls("Owner")]),
      record("src/impl.cpp", "cpp", [_ool("Owner::m"), _cls("Owner")], imports=[imp('#include "a.h"', ["a.h"])])],
     "src/impl.cpp::Owner#Class"),
    ("only one in the project, not included",
     [record("lib/deep/owner.hpp", "cpp", [_cls("Owner")]), record("src/impl.cpp", "cpp", [_ool("ns::Owner::m")])],
     "lib/deep/owner.hpp::Owner#Class"),
    ("the only other is of another language family",
     [record("web/Owner.ts", "typescript", [node("Owner", "Class")]),
      record("src/impl.cpp", "cpp", [_ool("Owner::m")])],
     "src/impl.cpp::<module>"),
    ("unique within c/cpp although a java class shares the name",
     [record("j/Owner.java", "java", [node("Owner", "Class")]), record("c/owner.h", "c", [node("Owner", "Struct")]),
      record("src/impl.cpp", "cpp", [_ool("Owner::m")])],
     "c/owner.h::Owner#Struct"),
    ("nested class is no candidate",
     [record("o.h", "cpp", [node("Outer", "Class", child("Inner", "Class"))]),
      record("src/impl.cpp", "cpp", [_ool("Outer::Inner::m")])],
     "src/impl.cpp::<module>"),
    ("c files are never associated",
     [record("o.h", "c", [node("Owner", "Struct")]), record("src/impl.cpp", "c", [_ool("Owner::m")])],
     "src/impl.cpp::<module>"),
])
def test_owner_ladder(case, records, owner):
    assert _owner_of(records) == owner, case


def test_empty_owner_or_member_and_nested_definitions_are_skipped():
    header = record("o.h", "cpp", [_cls("Owner")])
    impl = record("src/impl.cpp", "cpp", [
        node("Owner::", "Function", qn="Owner::#Function0"),
        node("::m", "Function", qn="::m#Function0"),
        node("Wrap", "Class", node("Owner::m", "Function", qn="Wrap#Class.Owner::m#Function0")),
    ])
    t = tables([header, impl])
    assert t["nodes"]["src/impl.cpp::Owner::#Function0"] == "src/impl.cpp::<module>"
    assert t["nodes"]["src/impl.cpp::::m#Function0"] == "src/impl.cpp::<module>"
    assert t["nodes"]["src/impl.cpp::Wrap#Class.Owner::m#Function0"] == "src/impl.cpp::Wrap#Class"
    assert ("o.h::Owner#Class", "m") not in t["members"]


def test_out_of_line_overloads_both_reparented_later_is_member():
    header = record("o.h", "cpp", [_cls("Owner", "f")])
    f1, f2 = _ool("Owner::f", "void Owner::f(int)"), _ool("Owner::f", "void Owner::f(double)")
    impl = record("src/impl.cpp", "cpp", [f1, f2], imports=[imp('#include "o.h"', ["o.h"])])
    t = tables([header, impl])
    ids = [sid("src/impl.cpp", f["qualified_name"]) for f in (f1, f2)]
    assert ids[0] != ids[1]
    assert [t["nodes"][i] for i in ids] == ["o.h::Owner#Class"] * 2
    assert t["members"][("o.h::Owner#Class", "f")] == ids[1]
