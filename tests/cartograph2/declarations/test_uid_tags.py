"""Uid tags: kinds, overload hashes and counts, the tagging walk and stripping."""
import pytest

import _sorvo_testhooks as hooks

from decl_support import sha6, walk


@pytest.mark.parametrize(
    "item, lang, tag",
    [
        ({"type": "Method", "signature": "(int a, String b)"}, "java", "#Method$" + sha6("(int a, String b)")),
        ({"type": "Function", "signature": "(int\ta,\n  int  b)"}, "cpp", "#Function$" + sha6("(int a,int b)")),
        ({"type": "Method", "signature": "(é x)"}, "csharp", "#Method$" + sha6("(é x)")),
        ({"type": "Function", "parameters": ["a", "b", "c"]}, "cpp", "#Function3"),
        ({"type": "Function"}, "cpp", "#Function0"),
        ({"type": "Method", "signature": "", "parameters": []}, "java", "#Method0"),
        ({"type": "Method", "signature": "(int a)"}, "python", "#Method"),
        ({"type": "Class", "signature": "(x)"}, "java", "#Class"),
        ({"type": ""}, "python", "#Symbol"),
        ({}, "go", "#Symbol"),
    ],
)
def test_uid_tag(item, lang, tag):
    assert hooks.decl_uid_tag(item, lang) == tag


def test_tagging_walk_and_map():
    tree = [
        {"name": "Shape", "qualified_name": "Shape", "type": "Class", "children": [
            {"name": "area", "qualified_name": "Shape.area", "type": "Method", "children": [
                {"name": "f", "qualified_name": "Shape.area.f", "type": "Function", "children": []}]},
            # a child whose name does not extend its parent's keeps its own text
            {"name": "C::m", "qualified_name": "C::m", "type": "Method", "children": []}]},
        {"name": "Shape", "qualified_name": "Shape", "type": "Function", "children": []},
        {"name": "anon", "qualified_name": "", "type": "Struct", "children": []},
    ]
    tagged, mapping = hooks.decl_tag(tree, "python")
    assert [n["qualified_name"] for n in walk(tagged)] == [
        "Shape#Class", "Shape#Class.area#Method", "Shape#Class.area#Method.f#Function", "C::m#Method",
        "Shape#Function", "anon#Struct"]
    assert [n["name"] for n in walk(tagged)] == ["Shape", "area", "f", "C::m", "Shape", "anon"]
    # one entry per untagged name; the last node of a shared name wins
    assert mapping == {"Shape": "Shape#Function", "Shape.area": "Shape#Class.area#Method",
                       "Shape.area.f": "Shape#Class.area#Method.f#Function", "C::m": "C::m#Method",
                       "anon": "anon#Struct"}


def test_java_overloads_get_distinct_tags(decl):
    out = decl("java", """
        class A {
            void m(int a) {}
            void m(String a) {}
            void m() {}
            A(int x) {}
        }
        """)
    qs = [n["qualified_name"] for n in walk(out["structure"])]
    assert qs == ["A#Class", "A#Class.m#Method$" + sha6("(int a)"), "A#Class.m#Method$" + sha6("(String a)"),
                  "A#Class.m#Method0", "A#Class.A#Method$" + sha6("(int x)")]


@pytest.mark.parametrize(
    "text, stripped",
    [
        ("Shape#Class.area#Method", "Shape.area"),
        ("A#Class.m#Method$0a1b2c", "A.m"),
        ("f#Function12", "f"),
        ("a/b.py::Shape#Class.area#Method", "a/b.py::Shape.area"),
        ("notes/#drafts/a.py::f#Function", "notes/#drafts/a.py::f"),
        ("x/#a.b/c.py::A#Class.B::C#Class", "x/#a.b/c.py::A.B::C"),
        ("main.rb::A#Module.B::C#Class", "main.rb::A.B::C"),
        ("A#Module.B::C#Class", "A.B::C"),
        ("C::operator/#Method$abc123", "C::operator/"),
        ("no tags here", "no tags here"),
        ("#", "#"),
        ("a#1", "a#1"),
        ("f#Function\u0663", "f"),  # \d matches any decimal digit
        ("f#Function1\u06637.g#Method2x", "f.gx"),  # ASCII and other digits in one run
        ("f#Method$XYZ", "f$XYZ"),  # upper-case hex is no hash: only the kind goes
    ],
)
def test_strip_uid_tags(text, stripped):
    assert hooks.decl_strip_uid(text) == stripped
