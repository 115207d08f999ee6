"""The passes in the directory driver's order: every call lands once, either
in an edge or in the external-call table, and only FileRecords remain."""
import pytest

import _sorvo_testhooks as h
from res2_records import call, defentry, flowline, imp, mention, node, record


def test_every_call_is_stored_once():
    util = record("app/util.py", "python", [node("helper", "Function")])
    main = record("app/main.py", "python", [node("run", "Function")], imports=[
        imp("from app.util import helper", ["app/util.py"]), imp("import numpy as np", local_intent=False),
    ], calls=[
        call("run#Function", "helper", 3, args="(1)"),
        call("run#Function", "np.array", 4, args="([1])"),
        call("run#Function", "handler.go", 5),
        call("<module>", "run", 9, indent=0),
    ], mentions=[mention("helper", 6, "run#Function")],
        scope_defs={"run#Function": {"x": [defentry(2, "1", "literal")]}},
        scope_flow={"run#Function": [flowline(7, "return x")]}, docstring="Main.")
    out = h.resolution2_pipeline([util, main])
    assert out["edges"] == [
        {"caller": "app/main.py::run#Function", "callee": "app/util.py::helper#Function",
         "sites": [{"line": 3, "indent": 4, "args": "(1)"}]},
        {"caller": "app/main.py::<module>", "callee": "app/main.py::run#Function",
         "sites": [{"line": 9, "indent": 0}]},
    ]
    assert out["external_calls"] == {"app/main.py::run#Function": [
        {"name": "np.array", "line": 4, "indent": 4, "args": "([1])"},
        {"name": "handler.go", "line": 5, "indent": 4, "kind": "unresolved", "reason": "untyped_local",
         "supposed": "handler::go"},
    ]}
    assert out["references"] == [{"scope": "app/main.py::run#Function", "symbol": "app/util.py::helper#Function",
                                   "kind": "name", "sites": [6]}]
    assert out["defs"] == {"app/main.py::run#Function": {"x": [defentry(2, "1", "literal")]}}
    assert out["flow"] == {"app/main.py::run#Function": [flowline(7, "return x")]}
    assert out["third_party"] == {"imports": ["import numpy as np"], "libraries": [{"root": "np", "calls": 1}]}
    assert [list(f) for f in out["files"]] == [
        ["path", "language", "line_count", "imports", "structure"],
        ["path", "language", "line_count", "imports", "structure", "docstring"],
    ]


def test_unresolved_calls_keep_their_reason():
    util = record("util.c", "c", [node("clamp", "Function", language="c"), node("dup", "Function", language="c")],
                  static_fns=["clamp#Function"])
    other = record("other.c", "c", [node("dup", "Function", language="c")])
    main = record("main.c", "c", [node("main", "Function", language="c")], calls=[
        call("main#Function", "clamp", 3, args="(x, 0, 9)"),
        call("main#Function", "dup", 4),
        call("main#Function", "next", 5, dropped=True),
        call("main#Function", "ctx.run", 6),
        call("main#Function", "printf", 7, args='("%d", x)'),
    ])
    util["calls"] = [call("clamp#Function", "clamp", 2)]  # the same function from its own file
    out = h.resolution2_pipeline([util, other, main])
    assert out["edges"] == [{"caller": "util.c::clamp#Function", "callee": "util.c::clamp#Function",
                             "sites": [{"line": 2, "indent": 4}]}]
    got = {e["name"]: (e.get("reason"), e.get("candidates")) for e in out["external_calls"]["main.c::main#Function"]}
    assert got == {
        "clamp": ("linkage_refused", ["util.c::clamp#Function"]),
        "dup": ("name_collision", ["other.c::dup#Function", "util.c::dup#Function"]),  # sorted
        "next": ("opaque_receiver", None),
        "ctx.run": ("untyped_local", None),
        "printf": (None, None),
    }
    assert out["third_party"] == {}


@pytest.mark.parametrize("extra_locals", [0, 12])  # a scope of a few names, and one past the scanned size
def test_a_local_of_the_caller_hides_a_project_function(extra_locals):
    util = record("app/util.py", "python", [node("helper", "Function"), node("other", "Function")])
    names = {"helper": [defentry(2, "make()", "call")]}
    names.update({"v%d" % i: [defentry(2, "1", "literal")] for i in range(extra_locals)})
    main = record("app/main.py", "python", [node("run", "Function")], calls=[
        call("run#Function", "helper", 3),
        call("run#Function", "other", 4),
    ], scope_defs={"run#Function": names})
    out = h.resolution2_pipeline([util, main])
    assert [(e["caller"], e["callee"]) for e in out["edges"]] == [
        ("app/main.py::run#Function", "app/util.py::other#Function")]
