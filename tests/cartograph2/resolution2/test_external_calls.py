"""External calls: one entry per callee text per scope, external or
unresolved with its reason; the cap; the later-occurrence rule."""
import sys

import pytest

import _sorvo_testhooks as h
from res2_records import call, defentry, imp, node, record

IMPORTS = [
    imp("import numpy as np", local_intent=False),
    imp("from .config import Config", local_intent=True),
    imp("import app.util as u", ["app/util.py"]),  # resolved: contributes no token
]


def table_of(*records):
    table, second, files = h.resolution2_build_external_calls(list(records))
    assert second == {}
    assert all("calls" not in f for f in files)
    return table


def by_name(entries):
    return {e["name"]: e for e in entries}


def unresolved(name, line, reason, indent=4, **extra):
    e = {"name": name, "line": line, "indent": indent}
    if "args" in extra:
        e["args"] = extra.pop("args")
    e.update(kind="unresolved", reason=reason, supposed=name.replace(".", "::"), **extra)
    return e


def test_reasons():
    calls = [
        call("f#Function", "np.mean", 2, args="(x)"),
        call("f#Function", "cfg.load", 3),
        call("f#Function", "Config.load", 4),
        call("f#Function", "JSON.parse", 5),
        call("f#Function", "std.sort", 6),
        call("f#Function", "u.helper", 7),
        call("f#Function", "fp", 8),
        call("f#Function", "gp", 9),
        call("f#Function", "print", 10),
        call("f#Function", "np", 11),
        call("f#Function", "dup", 12),
        call("f#Function", "clamp", 13),
        call("f#Function", "x.y", 14, dropped=True),
        call("f#Function", "\u00c9clair.make", 15),
        call("f#Function", "\u00e9clair.make", 16),
        call("f#Function", "\u2102x.make", 17),
        call("f#Function", "done", 18),
    ]
    calls[10]["ambiguous"] = ["a.py::dup#Function", "b.py::dup#Function"]
    calls[11]["ambiguous"] = ["util.c::clamp#Function"]
    calls[16]["resolved"] = True
    r = record("app/main.py", "python", [node("f", "Function")], imports=IMPORTS, calls=calls, scope_defs={
        "<module>": {"gp": [defentry(1, "do_work", "name", indent=0)], "np": [defentry(1, "0", "literal")]},
        "f#Function": {"fp": [defentry(1, "do_work", "name")]},
    })
    got = by_name(table_of(r)["app/main.py::f#Function"])
    assert got == {
        "np.mean": {"name": "np.mean", "line": 2, "indent": 4, "args": "(x)"},
        "cfg.load": unresolved("cfg.load", 3, "untyped_local"),
        "Config.load": unresolved("Config.load", 4, "untyped_local"),  # a local-intent import's token
        "JSON.parse": {"name": "JSON.parse", "line": 5, "indent": 4},
        "std.sort": {"name": "std.sort", "line": 6, "indent": 4},
        "u.helper": unresolved("u.helper", 7, "untyped_local"),        # resolved imports give no token
        "fp": unresolved("fp", 8, "untyped_local"),                    # bound as data in the scope
        "gp": unresolved("gp", 9, "untyped_local"),                    # ... or at module level
        "print": {"name": "print", "line": 10, "indent": 4},
        "np": {"name": "np", "line": 11, "indent": 4},                 # data, but a library token
        "dup": unresolved("dup", 12, "name_collision", candidates=["a.py::dup#Function", "b.py::dup#Function"]),
        "clamp": unresolved("clamp", 13, "linkage_refused", candidates=["util.c::clamp#Function"]),
        "x.y": unresolved("x.y", 14, "opaque_receiver"),
        "\u00c9clair.make": {"name": "\u00c9clair.make", "line": 15, "indent": 4},
        "\u00e9clair.make": unresolved("\u00e9clair.make", 16, "untyped_local"),
        "\u2102x.make": {"name": "\u2102x.make", "line": 17, "indent": 4},  # upper case without a lower form
    }
    # key order of an entry
    assert list(got["dup"]) == ["name", "line", "indent", "kind", "reason", "supposed", "candidates"]


def test_rust_module_paths_are_never_library_calls():
    imports = [imp("use std::io::{self, Read};", local_intent=False)]  # puts "self" among library tokens
    calls = [call("main#Function", c, i + 2) for i, c in enumerate(
        ["self.walk", "super.walk", "crate.util.walk", "std.mem.swap", "Vec.new", "io.stdin"])]
    rs = record("src/main.rs", "rust", [node("main", "Function")], imports=imports, calls=calls)
    got = by_name(table_of(rs)["src/main.rs::main#Function"])
    for name in ["self.walk", "super.walk", "crate.util.walk"]:
        assert got[name]["kind"] == "unresolved" and got[name]["reason"] == "untyped_local", name
    assert got["crate.util.walk"]["supposed"] == "crate::util::walk"
    for name in ["std.mem.swap", "Vec.new", "io.stdin"]:
        assert "kind" not in got[name], name
    # the same text outside rust: a lowercase receiver
    py = record("m.py", "python", [node("f", "Function")], calls=[call("f#Function", "self.walk", 2)])
    assert table_of(py)["m.py::f#Function"][0]["reason"] == "untyped_local"


def test_one_entry_per_text_at_its_earliest_line():
    calls = [call("f#Function", "strcmp", line) for line in range(50, 10, -1)]
    r = record("s.c", "c", [node("f", "Function", language="c")], calls=calls)
    assert table_of(r) == {"s.c::f#Function": [{"name": "strcmp", "line": 11, "indent": 4}]}


def test_later_external_occurrence_takes_over_the_entry():
    calls = [
        call("f#Function", "update", 4, indent=2, dropped=True),
        call("f#Function", "first", 5),
        call("f#Function", "update", 8, indent=6, args="(a)"),
        call("f#Function", "print", 9, args="(x)"),
        call("f#Function", "print", 12, dropped=True),
    ]
    r = record("m.py", "python", [node("f", "Function")], calls=calls)
    assert table_of(r)["m.py::f#Function"] == [
        {"name": "update", "line": 8, "indent": 6, "args": "(a)"},  # keeps its place from line 4
        {"name": "first", "line": 5, "indent": 4},
        {"name": "print", "line": 9, "indent": 4, "args": "(x)"},   # an unresolved repeat changes nothing
    ]
    # the taken-over entry loses args it had when the external call has none
    calls = [call("f#Function", "update", 4, args="(z)", dropped=True), call("f#Function", "update", 8)]
    r = record("m.py", "python", [node("f", "Function")], calls=calls)
    assert table_of(r)["m.py::f#Function"] == [{"name": "update", "line": 8, "indent": 4}]


def test_texts_of_one_length_and_start_keep_their_own_entries():
    calls = [
        call("f#Function", "configure_alpha", 5, dropped=True),
        call("f#Function", "configure_gamma", 6),
        call("f#Function", "configure_alpha", 9),
    ]
    r = record("s.c", "c", [node("f", "Function", language="c")], calls=calls)
    assert table_of(r)["s.c::f#Function"] == [
        {"name": "configure_alpha", "line": 9, "indent": 4},  # its own entry taken over, not its namesake's
        {"name": "configure_gamma", "line": 6, "indent": 4},
    ]


def test_cap_per_scope():
    calls = [call("f#Function", "fn%02d.go" % i, 10 + i) for i in range(45)]
    calls.append(call("f#Function", "fn03.go", 100, dropped=True))  # a filed text: later rule, not the cap
    calls.append(call("f#Function", "fn44.go", 101))
    r = record("m.py", "python", [node("f", "Function")], calls=calls)
    entries = table_of(r)["m.py::f#Function"]
    assert [e["name"] for e in entries] == ["fn%02d.go" % i for i in range(40)]
    assert entries[3]["line"] == 13


def test_scopes_keys_and_order():
    calls = [call("g#Function", "a.x", 3), call("f#Function", "b.x", 1), call("<module>", "c.x", 9),
             call("h#Function", "d", 4)]
    calls[3]["resolved"] = True
    r = record("p/m.py", "python", [node("f", "Function"), node("g", "Function"), node("h", "Function")],
               calls=calls)
    assert list(table_of(r)) == ["p/m.py::g#Function", "p/m.py::f#Function", "p/m.py::<module>"]


def test_second_run_fails_on_missing_calls():
    r = record("m.py", "python", calls=[call("<module>", "f", 1)])
    _, _, files = h.resolution2_build_external_calls([r])
    with pytest.raises(KeyError):
        h.resolution2_build_external_calls(files)


def test_upper_case_initials_match_the_host():
    expected = [c for c in range(sys.maxunicode + 1) if not 0xD800 <= c <= 0xDFFF and chr(c).isupper()]
    assert h.resolution2_upper_chars() == expected
