"""Calls that real repositories showed going astray. Each fixture folder holds
a few lines in one language: the right edge must be drawn, the wrong one not."""
import os

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

# fixture folder -> (edges that must be drawn, edges that must not be)
CASES = {
    # requires that name the repository root reach its index file
    "javascript/root_require": (
        [("test/app.test.js::check#Function", "index.js::helper#Function"),
         ("main.js::run#Function", "index.js::helper#Function")],
        [],
    ),
    # super() as a receiver names the bases; any other call receiver stays opaque
    "python/super_receiver": (
        [("child.py::Child#Class.__init__#Method", "base.py::Base#Class.__init__#Method"),
         ("child.py::Child#Class.size#Method", "base.py::Base#Class.size#Method")],
        [("child.py::Child#Class.size#Method", "child.py::Child#Class.size#Method"),
         ("child.py::Child#Class.size#Method", "child.py::size#Function")],
    ),
    # a parameter or local of the caller names a value, not a function of its name
    "python/locals_hide": (
        [("app.py::Button#Class.release#Method", "app.py::notify#Function"),
         ("app.py::Button#Class.release#Method", "app.py::pick#Function")],
        [("app.py::Button#Class.press#Method", "app.py::notify#Function"),
         ("app.py::Button#Class.release#Method", "fixtures.py::handler#Function"),
         ("checks.py::check_client#Function", "fixtures.py::client#Function")],
    ),
    # ... unless the file binds that local by an import
    "javascript/local_require": (
        [("app.js::run#Function", "format.js::format#Function")],
        [],
    ),
    # in ruby a call with parentheses names a method even where a local shares its name
    "ruby/method_call_named_like_param": (
        [("app.rb::show#Function", "app.rb::label#Function")],
        [],
    ),
    # a go method whose type lives in another file is no target of a bare call
    "go/bare_call_to_function": (
        [("command_flags.go::MarkFlagRequired#Method", "flags.go::MarkFlagRequired#Function")],
        [("command_flags.go::MarkFlagRequired#Method", "command_flags.go::MarkFlagRequired#Method")],
    ),
    # a python builtin reaches a namesake only where the file defines it or a
    # wildcard import may bring it in
    "python/builtins": (
        [("report.py::title#Function", "report.py::open#Function"),
         ("wildcard.py::label#Function", "locale.py::str#Function")],
        [("report.py::title#Function", "locale.py::str#Function")],
    ),
    # a header's macro and another file's static function are seen through includes
    "c/includes": (
        [("test/test_lib.c::check#Function", "src/lib.c::helper#Function"),
         ("test/test_lib.c::check#Function", "src/lib.h::TWICE#Macro")],
        [("src/lib.c::make#Function", "unity/unity.h::malloc#Macro"),
         ("src/lib.c::make#Function", "unity/unity.h::free#Macro"),
         ("test/other.c::again#Function", "src/lib.c::helper#Function")],
    ),
    # among a member's overloads the one whose parameters fit the argument count
    "java/overloads": (
        [("App.java::App#Class.one#Method0", "Writer.java::Writer#Class.value#Method$91a82c"),
         ("App.java::App#Class.two#Method0", "Writer.java::Writer#Class.value#Method$fcbd4e"),
         ("App.java::App#Class.many#Method0", "Writer.java::Writer#Class.value#Method$426e9d")],
        [("App.java::App#Class.one#Method0", "Writer.java::Writer#Class.value#Method$426e9d"),
         ("App.java::App#Class.two#Method0", "Writer.java::Writer#Class.value#Method$426e9d")],
    ),
    "csharp/overloads": (
        [("Logger.cs::Logger#Class.One#Method0", "Logger.cs::Logger#Class.Log#Method$5b2202"),
         ("Logger.cs::Logger#Class.Two#Method0", "Logger.cs::Logger#Class.Log#Method$f017ac"),
         ("Logger.cs::Logger#Class.Many#Method0", "Logger.cs::Logger#Class.Log#Method$a9616a"),
         # two overloads fit: the last one declared, as without the count
         ("Logger.cs::Notes#Class.Three#Method0", "Logger.cs::Notes#Class.Note#Method$12f5a6")],
        [("Logger.cs::Logger#Class.One#Method0", "Logger.cs::Logger#Class.Log#Method$a9616a"),
         ("Logger.cs::Logger#Class.Two#Method0", "Logger.cs::Logger#Class.Log#Method$a9616a")],
    ),
    # an overload declared in the header and defined out of line counts once
    "cpp/overloads": (
        [("shape.cpp::Shape::area#Method0", "shape.cpp::Shape::scale#Method$b64c22")],
        [("shape.cpp::Shape::area#Method0", "shape.cpp::Shape::scale#Method$c377eb")],
    ),
}


@pytest.fixture(scope="module")
def maps(c2):
    return {case: c2.analyze_directory(os.path.join(HERE, case)) for case in CASES}


def edge_set(artifact):
    return {(e["caller"], e["callee"]) for e in artifact["edges"]}


@pytest.mark.parametrize("case", sorted(CASES))
def test_edges(maps, case):
    present, absent = CASES[case]
    edges = edge_set(maps[case])
    assert [e for e in present if e not in edges] == []
    assert [e for e in absent if e in edges] == []


def test_root_requires_resolve_to_the_index_file(maps):
    files = {f["path"]: f for f in maps["javascript/root_require"]["files"]}
    for path in ("test/app.test.js", "main.js"):
        for imp in files[path]["imports"]:
            assert imp["resolved"] == ["index.js"] and imp["local_intent"], imp


def test_builtin_call_is_filed_external(maps):
    calls = maps["python/builtins"]["external_calls"]["report.py::title#Function"]
    assert [c for c in calls if c["name"] == "str"] == [{"name": "str", "line": 2, "indent": 4, "args": "n"}]


def test_static_function_of_a_file_not_included_stays_refused(maps):
    calls = maps["c/includes"]["external_calls"]["test/other.c::again#Function"]
    assert [c["reason"] for c in calls if c["name"] == "helper"] == ["linkage_refused"]


def test_members_table_keeps_the_last_overload(c2):
    folder = os.path.join(HERE, "java/overloads")
    results = [c2.analyze_file(os.path.join(folder, name), folder) for name in ("App.java", "Writer.java")]
    members = c2._call_tables(results)["members"]
    assert members[("Writer.java::Writer#Class", "value")] == "Writer.java::Writer#Class.value#Method$426e9d"
