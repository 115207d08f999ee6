"""Scope tables: defs and flow keyed by scope id; field writes of out-of-line
members re-homed to their one class."""
import pytest

import _sorvo_testhooks as h
from res2_records import css_rule, defentry, flowline, node, record, tag

SCAFFOLDING = ("_scope_defs", "_scope_flow", "_recv_scopes", "_static_fns", "_impl_types")
PAINT = "Widget::paint" + tag("Function", "cpp", "Widget::paint()")


def header(path="widget.h"):
    return record(path, "cpp", [node("Widget", "Class")],
                  scope_defs={"Widget#Class": {"size": [defentry(3, "0", "literal", scope="Widget#Class")]}})


def source(owner_key="Widget"):
    return record("widget.cpp", "cpp", [node("Widget::paint", "Function", language="cpp",
                                             signature="Widget::paint()")],
                  scope_defs={owner_key: {"size": [defentry(9, "w", "name", scope=PAINT)]},
                              PAINT: {"w": [defentry(8, "2", "literal")]}},
                  scope_flow={PAINT: [flowline(9, "this->size = w;")]})


def tables(results):
    defs, flow, files = h.resolution2_build_scope_tables(results)
    for f in files:
        assert not any(k in f for k in SCAFFOLDING)
    return defs, flow


def test_field_writes_move_to_the_one_class():
    h_entry = defentry(3, "0", "literal", scope="Widget#Class")
    s_entry = defentry(9, "w", "name", scope=PAINT)
    defs, flow = tables([header(), source()])
    assert defs == {
        "widget.h::Widget#Class": {"size": [h_entry, s_entry]},
        "widget.cpp::" + PAINT: {"w": [defentry(8, "2", "literal")]},
    }
    assert flow == {"widget.cpp::" + PAINT: [flowline(9, "this->size = w;")]}
    # the source first: its entries open the class's list
    defs, _ = tables([source(), header()])
    assert list(defs) == ["widget.h::Widget#Class", "widget.cpp::" + PAINT]
    assert defs["widget.h::Widget#Class"]["size"] == [s_entry, h_entry]


@pytest.mark.parametrize("spell", ["{}", "a::{}", "{}:"])
def test_files_merge_alike_whatever_their_paths(spell):
    # Paths that hold "::" or end in ':' may spell one id from two files:
    # the tables then merge key by key, and come out the same.
    def entry(line, scope=None):
        return defentry(line, "x", "name", **({"scope": scope} if scope else {}))

    h_path, s_path, o_path = spell.format("widget.h"), spell.format("widget.cpp"), spell.format("other.cpp")
    hdr = record(h_path, "cpp", [node("Widget", "Class")], scope_defs={
        "Widget#Class": {"size": [entry(3)], "kind": [entry(4)]}, "<module>": {"A": [entry(1)]}})
    src = record(s_path, "cpp", [node("Widget::paint", "Function", language="cpp", signature="Widget::paint()")],
                 scope_defs={"Widget": {"size": [entry(9, PAINT)], "more": [entry(10, PAINT)]},
                             "<module>": {"B": [entry(2)]}},
                 scope_flow={"<module>": [flowline(1, "x")]})
    other = record(o_path, "cpp", [], scope_defs={"Widget": {"kind": [entry(7)]}},
                   scope_flow={"<module>": [flowline(2, "y")]})
    defs, flow = tables([src, hdr, other])
    assert list(defs) == [h_path + "::Widget#Class", s_path + "::<module>", h_path + "::<module>"]
    assert defs[h_path + "::Widget#Class"] == {
        "size": [entry(9, PAINT), entry(3)], "more": [entry(10, PAINT)], "kind": [entry(4), entry(7)]}
    assert flow == {s_path + "::<module>": [flowline(1, "x")], o_path + "::<module>": [flowline(2, "y")]}


@pytest.mark.parametrize("owner_key", ["Widget", "ns::Widget", "Outer#Class::Widget#Class", "pkg.Widget"])
def test_owner_name_is_the_untagged_last_component(owner_key):
    defs, _ = tables([header(), source(owner_key)])
    assert "widget.h::Widget#Class" in defs and len(defs) == 2


def test_two_owners_leave_the_key_in_its_file():
    enum = record("other.h", "cpp", [node("Widget", "Enum")])
    defs, _ = tables([header(), enum, source()])
    assert defs["widget.cpp::Widget"] == {"size": [defentry(9, "w", "name", scope=PAINT)]}


def test_style_rules_and_other_languages_are_no_owners():
    # A python stylesheet rule and a java class of the same name do not stand
    # in the way of the one C++ class.
    styles = record("ui.py", "python", [css_rule("Widget")], scope_defs={"css::Widget": {}})
    java = record("Widget.java", "java", [node("Widget", "Class")])
    defs, _ = tables([header(), styles, java, source()])
    assert defs["widget.h::Widget#Class"]["size"][1]["scope"] == PAINT
    assert defs["ui.py::css::Widget"] == {}
    owners = h.resolution2_scope_owner_tables([header(), styles, java])[1]
    assert owners == {"Widget": ["widget.h::Widget#Class", "Widget.java::Widget#Class"]}


def test_module_keys_and_one_sided_scopes():
    capped = [flowline(i, "x%d = 1" % i) for i in range(1, 41)] + [{"line": 60, "text": "... (+5 more)"}]
    r = record("m.py", "python", [node("f", "Function"), node("g", "Function")], scope_defs={
        "<module>": {"X": [defentry(1, "1", "literal", indent=0)]},
        "g#Function": {},
    }, scope_flow={"f#Function": capped, "<module>": [flowline(2, "if X:", 0)]})
    defs, flow = tables([r])
    assert defs == {"m.py::<module>": {"X": [defentry(1, "1", "literal", indent=0)]}, "m.py::g#Function": {}}
    assert flow == {"m.py::f#Function": capped, "m.py::<module>": [flowline(2, "if X:", 0)]}
    assert len(flow["m.py::f#Function"]) == 41


def test_empty_and_second_run():
    assert h.resolution2_build_scope_tables([]) == ({}, {}, [])
    _, _, files = h.resolution2_build_scope_tables([header(), source()])
    assert h.resolution2_build_scope_tables(files)[:2] == ({}, {})
