import pytest

import basefacts as bf

SCOPE = "cmd/run.go::main#Function"


def worked_example():
    return {
        "defs": {SCOPE: {"data": [{"line": 13, "rhs": "load(p)", "kind": "assign", "indent": 2,
                                   "scope": SCOPE, "aug": False}]}},
        "flow": {SCOPE: [{"line": 12, "text": "for _, p := range paths {", "indent": 1}]},
        "external_calls": {SCOPE: [
            {"name": "load", "line": 13, "indent": 2, "args": "p", "kind": "unresolved",
             "reason": "untyped_local", "supposed": None},
            {"name": "fmt.Println", "line": 14, "indent": 2, "args": "p"},
        ]},
        "edges": [{"caller": SCOPE, "callee": "cmd/store.go::save#Function",
                   "sites": [{"line": 15, "indent": 2, "args": "data"}, {"line": 17, "indent": 1, "args": "data"}]}],
    }


def test_worked_example():
    out = bf.build_skims(worked_example(), max_steps=None)
    assert out[SCOPE] == "\n".join([
        "12 for _, p := range paths {",
        "13  data = load(p)  [unrslvd: untyped_local]",
        "14  fmt.Println(p)  [extrn]",
        "15  save#Function(data)  [rslvd]",
    ])


def test_worked_example_cut_and_default_cap():
    out = bf.build_skims(worked_example(), max_steps=3)
    assert out[SCOPE].splitlines()[-1] == "... (6 steps total)"
    assert len(out[SCOPE].splitlines()) == 4
    assert bf.build_skims(worked_example())[SCOPE] == bf.build_skims(worked_example(), max_steps=None)[SCOPE]
    zero = bf.build_skims(worked_example(), max_steps=0)[SCOPE].splitlines()
    assert zero == ["12 for _, p := range paths {", "... (6 steps total)"]


def ext(name, line, indent=0, **kw):
    return {"name": name, "line": line, "indent": indent, **kw}


@pytest.mark.parametrize("case, tables, expected", [
    ("assign only", {"defs": {"s": {"x": [{"line": 1, "rhs": "1"}, {"line": 2, "rhs": "y", "aug": True}]}}},
     "1 x = 1\n2 x += y"),
    ("empty defs key", {"defs": {"s": {}}, "flow": {"t": []}}, None),
    ("calls only, dedup", {"external_calls": {"s": [ext("f", 1), ext("f", 2), ext("g", 2), ext("g", 2)]}},
     "1 f()  [extrn]\n2 g()  [extrn]"),
    ("best tag on assignment", {"defs": {"s": {"x": [{"line": 1, "rhs": "a(b())"}]}},
                                "external_calls": {"s": [ext("b", 1, kind="unresolved", reason="opaque_receiver"),
                                                         ext("c", 1, kind="unresolved", reason="name_collision")]},
                                "edges": [{"caller": "s", "callee": "m::a#Function", "sites": [{"line": 1}]}]},
     "1 x = a(b())  [unrslvd: opaque_receiver]"),
    ("assignment absorbs later call", {"defs": {"s": {"x": [{"line": 1, "rhs": "f()"}]}},
                                       "external_calls": {"s": [ext("f", 1), ext("f", 2)]}},
     "1 x = f()  [extrn]"),
    ("substring texts dropped, equal kept", {"flow": {"s": [{"line": 1, "text": "if a"}, {"line": 1, "text": "if a and b"},
                                                           {"line": 2, "text": "t"}, {"line": 2, "text": "t"}]}},
     "1 if a and b\n2 t\n2 t"),
    ("reason missing or empty", {"external_calls": {"s": [ext("f", 1, kind="unresolved"),
                                                          ext("g", 2, kind="unresolved", reason="")]}},
     "1 f()  [unrslvd]\n2 g()  [unrslvd]"),
    ("indent base and cap", {"flow": {"s": [{"line": 1, "text": "a", "indent": 4}, {"line": 2, "text": "b", "indent": 44},
                                           {"line": 3, "text": "c", "indent": 5}]}},
     "1 a\n2                 b\n3  c"),
    ("first indent of a line counts", {"flow": {"s": [{"line": 1, "text": "a", "indent": 0}]},
                                       "external_calls": {"s": [ext("f", 2, 3), ext("g", 2, 9)]}},
     "1 a\n2    f()  [extrn]\n2    g()  [extrn]"),
    ("callee without ::", {"edges": [{"caller": "s", "callee": "nowhere", "sites": [{"line": 1, "args": "x"}]}]},
     "1 (x)  [rslvd]"),
])
def test_outline_cases(case, tables, expected):
    out = bf.build_skims(tables, max_steps=None)
    if expected is None:
        assert out == {"s": "", "t": ""}
    else:
        assert out["s"] == expected


def test_tier_order_on_one_call_line():
    tables = {"external_calls": {"s": [ext("u", 1, kind="unresolved", reason="untyped_local"), ext("e", 1)]},
              "edges": [{"caller": "s", "callee": "m::r#Function", "sites": [{"line": 1}]}]}
    cands = [{"caller": "s", "callee_name": "c", "sites": [{"line": 1}], "candidates": ["a::x", "b::y"]}]
    out = bf.build_skims(tables, candidate_edges=cands, max_steps=None)
    assert out["s"].splitlines() == ["1 u()  [unrslvd: untyped_local]", "1 e()  [extrn]", "1 r#Function()  [rslvd]",
                                     "1 c()  [cand: 2 -> a::x, b::y]"]


@pytest.mark.parametrize("ids, tag", [
    ([], "  [cand: 0]"), (None, "  [cand: 0]"), (["a", "b", "c"], "  [cand: 3 -> a, b, c]"),
    (["a", "b", "c", "d", "e"], "  [cand: 5 -> a, b, c, +2 more]"),
])
def test_candidate_tags(ids, tag):
    edge = {"caller": "s", "callee_name": "f", "sites": [{"line": 7}]}
    if ids is not None:
        edge["candidates"] = ids
    assert bf.build_skims({}, candidate_edges=[edge])["s"] == "7 f()" + tag


def test_scopes_without_steps_are_absent_and_input_unchanged():
    data = worked_example()
    before = repr(data)
    out = bf.build_skims(data, max_steps=None)
    assert list(out) == [SCOPE]
    assert repr(data) == before


@pytest.mark.parametrize("tables, err", [
    ({"defs": {"s": {"x": [{"rhs": "1"}]}}}, KeyError),
    ({"external_calls": {"s": [{"line": 1}]}}, KeyError),
    ({"edges": [{"caller": "a", "callee": "b"}]}, KeyError),
    ({"flow": {"s": [{"line": 1}]}}, KeyError),
    ({"defs": None}, TypeError),
])
def test_bad_tables_fail_whole_call(tables, err):
    with pytest.raises(err):
        bf.build_skims(tables)


@pytest.mark.parametrize("text, parts", [
    ("a, foo(x, y), [1, 2]", ["a", "foo(x, y)", "[1, 2]"]),
    ("", []), ("   \t\n", []),
    ("a,,b", ["a", "", "b"]), (",a", ["", "a"]), ("a,", ["a"]),
    ('f("a,b"), c', ['f("a,b")', "c"]), ("'x\"y', z", ["'x\"y'", "z"]),
    ('"a\\", b", c', ['"a\\", b"', "c"]),
    ('"open, x', ['"open, x']), ("(open, x", ["(open, x"]),
    ("a), b", ["a), b"]),
    ("Map<K, V>(), x", ["Map<K", "V>()", "x"]),
    ("`t,${a}`, é\u3000", ["`t,${a}`", "é"]),
    ("a\\, b", ["a\\", "b"]),
])
def test_split_top_level_args(text, parts):
    assert bf._split_top_level_args(text) == parts
