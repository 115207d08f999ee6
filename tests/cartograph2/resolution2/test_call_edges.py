"""Call edges: sites, aggregation per (caller, callee), marks on the calls."""
import pytest

import _sorvo_testhooks as h
from res2_records import call, node, record


def lib():
    return record("lib.py", "python", [node("target", "Function"), node("other", "Function")])


def test_sites_aggregate_per_pair_in_call_order():
    app = record("app.py", "python", [node("f", "Function"), node("g", "Function")], calls=[
        call("f#Function", "target", 3, indent=4, args="(1, 2)"),
        call("g#Function", "other", 5, indent=8),
        call("f#Function", "other", 7),
        call("f#Function", "target", 9, indent=12),
        call("<module>", "target", 20, indent=0),
    ])
    del app["calls"][2]["indent"]  # a call recorded without an indent
    edges, files = h.resolution2_resolve_call_edges([lib(), app])
    assert edges == [
        {"caller": "app.py::f#Function", "callee": "lib.py::target#Function",
         "sites": [{"line": 3, "indent": 4, "args": "(1, 2)"}, {"line": 9, "indent": 12}]},
        {"caller": "app.py::g#Function", "callee": "lib.py::other#Function", "sites": [{"line": 5, "indent": 8}]},
        {"caller": "app.py::f#Function", "callee": "lib.py::other#Function", "sites": [{"line": 7, "indent": 0}]},
        {"caller": "app.py::<module>", "callee": "lib.py::target#Function", "sites": [{"line": 20, "indent": 0}]},
    ]
    assert all(c.get("resolved") is True for c in files[1]["calls"])
    # the marks come after the call's own keys
    assert list(files[1]["calls"][0]) == ["caller", "callee", "line", "indent", "args", "resolved"]


def test_marks_and_skips():
    z = record("z.py", "python", [node("dup", "Function")])
    a = record("a.py", "python", [node("dup", "Function")])
    app = record("app.py", "python", [node("f", "Function")], calls=[
        call("f#Function", "dup", 2),                        # two candidates, registered z then a
        call("f#Function", "nowhere", 3),                    # nothing to name
        call("f#Function", "target", 4, dropped=True),       # dropped receiver: never the bare rungs
        call("gone#Function", "target", 5),                  # a caller the tables do not know
    ])
    edges, files = h.resolution2_resolve_call_edges([z, a, lib(), app])
    assert edges == []
    calls = files[3]["calls"]
    assert calls[0]["ambiguous"] == ["a.py::dup#Function", "z.py::dup#Function"]
    assert all("resolved" not in c and "ambiguous" not in c for c in calls[1:])


def test_edges_follow_the_record_order():
    first = record("b.py", "python", [node("f", "Function")], calls=[call("f#Function", "target", 2)])
    second = record("a.py", "python", [node("f", "Function")], calls=[call("f#Function", "target", 2)])
    edges, _ = h.resolution2_resolve_call_edges([lib(), first, second])
    assert [e["caller"] for e in edges] == ["b.py::f#Function", "a.py::f#Function"]
    assert h.resolution2_resolve_call_edges([]) == ([], [])


def test_per_file_fragment_equals_the_batch_share():
    app = record("app.py", "python", [node("f", "Function")],
                 calls=[call("f#Function", "target", 2), call("f#Function", "target", 6)])
    frag, rec = h.resolution2_resolve_calls_for_file([lib(), app], 1)
    assert frag == [("app.py::f#Function", "lib.py::target#Function", [{"line": 2, "indent": 4},
                                                                      {"line": 6, "indent": 4}])]
    assert [c.get("resolved") for c in rec["calls"]] == [True, True]


def test_missing_calls_is_an_error():
    bad = lib()
    del bad["calls"]
    with pytest.raises(KeyError):
        h.resolution2_resolve_call_edges([bad])
