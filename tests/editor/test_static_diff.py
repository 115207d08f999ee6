import random

import pytest

import editor

NOTE = {"note": "no structural change (edit was within existing bodies)"}


def emap(edges=(), symbols=(), defs=None):
    """An enriched map with the three keys the diff reads; defs rows are
    {scope: {name: [rhs, ...]}}, an rhs of None making an entry without one."""
    return {
        "schema": 3,
        "edges": [{"caller": a, "callee": b, "line": 1} for a, b in edges],
        "symbols": {s: {"kind": "function"} for s in symbols},
        "defs": {
            scope: {name: [{"line": 1} if r is None else {"line": 1, "rhs": r} for r in rhs]
                    for name, rhs in names.items()}
            for scope, names in (defs or {}).items()
        },
    }


APP = "src/app.js"
MOD = APP + "::<module>"
BASE_SYMS = [MOD, APP + "::main", APP + "::helper"]


@pytest.mark.parametrize(
    "before, after, cap, expected",
    [
        pytest.param(emap([(APP + "::main", APP + "::helper")], BASE_SYMS),
                     emap([(APP + "::main", APP + "::helper")], BASE_SYMS), 10, NOTE, id="identical"),
        pytest.param(emap([], BASE_SYMS),
                     emap([(APP + "::main", APP + "::helper"), (APP + "::main", APP + "::helper")], BASE_SYMS),
                     10, {"edges_added": ["app.js::main -> app.js::helper"]}, id="call added in a body"),
        pytest.param(
            emap([(APP + "::main", APP + "::helper")], BASE_SYMS),
            emap([(APP + "::main", APP + "::assist")], [MOD, APP + "::main", APP + "::assist"]), 10,
            {"edges_added": ["app.js::main -> app.js::assist"],
             "edges_removed": ["app.js::main -> app.js::helper"],
             "symbols_added": ["app.js::assist"], "symbols_removed": ["app.js::helper"]},
            id="rename"),
        pytest.param(emap(defs={MOD: {"TIMEOUT": ["30"]}}), emap(defs={MOD: {"TIMEOUT": ["60"]}}), 10,
                     {"values_changed": ["app.js::TIMEOUT: '30' -> '60'"]}, id="module value"),
        pytest.param(emap(defs={MOD: {"GREETING": ["'hi'"]}}), emap(defs={MOD: {"GREETING": ['"hi"']}}), 10,
                     {"values_changed": ["app.js::GREETING: \"'hi'\" -> '\"hi\"'"]}, id="quoted forms"),
        pytest.param(emap(defs={MOD: {"TIMEOUT": ["30"]}}), emap(defs={MOD: {"TIMEOUT": ["30", "45"]}}), 10,
                     {"values_changed": ["app.js::TIMEOUT: '30' -> '45'"]}, id="last assignment counts"),
        pytest.param(emap(defs={MOD: {"NAME": [None]}}), emap(defs={MOD: {"NAME": ["x"]}}), 10,
                     {"values_changed": ["app.js::NAME: '' -> 'x'"]}, id="entry without rhs"),
        pytest.param(emap(defs={MOD: {"LATER": []}}), emap(defs={MOD: {"LATER": ["1"]}}), 10,
                     {"constants_added": ["app.js::LATER"]}, id="empty entry list"),
        pytest.param(
            emap(defs={"web/site.css::css::.menu": {"display": ["block"], "color": ["red"]}}),
            emap(defs={"web/site.css::css::.menu": {"color": ["red"]}}), 10,
            {"constants_removed": ["site.css::css::.menu::display"]}, id="css declaration removed"),
        pytest.param(emap(defs={APP + "::main": {"n": ["1"]}, APP + "::Box": {"size": ["2"]}}),
                     emap(defs={APP + "::main": {"n": ["2"]}, APP + "::Box": {"width": ["2"]}}), 10, NOTE,
                     id="locals and fields are not tabulated"),
        pytest.param(emap(symbols=[MOD]), emap(symbols=[MOD] + [f"{APP}::f{i:02d}" for i in range(15, 0, -1)]),
                     10, {"symbols_added": [f"app.js::f{i:02d}" for i in range(1, 11)]}, id="default cap"),
        pytest.param(emap([("a.py::f", "a.py::g")], ["a.py::f"], {"a.py::<module>": {"X": ["1"], "Y": ["1"]}}),
                     emap([("a.py::f", "a.py::h")], ["a.py::h"], {"a.py::<module>": {"X": ["2"], "Z": ["1"]}}),
                     0, {"edges_added": [], "edges_removed": [], "symbols_added": [], "symbols_removed": [],
                         "values_changed": [], "constants_added": [], "constants_removed": []}, id="cap 0"),
        pytest.param(emap(symbols=["a/util.js::<module>", "b/util.js::<module>"]),
                     emap(symbols=["a/util.js::<module>", "b/util.js::<module>", "a/util.js::pick",
                                   "b/util.js::pick"]),
                     10, {"symbols_added": ["util.js::pick", "util.js::pick"]}, id="same short id twice"),
        pytest.param(emap(defs={"web/a.css::css::a[href='/docs/x']": {"color": ["red"]}}),
                     emap(defs={"web/a.css::css::a[href='/docs/x']": {"color": ["blue"]}}), 10,
                     {"values_changed": ["x']::color: 'red' -> 'blue'"]}, id="slash inside a selector"),
        pytest.param(emap(symbols=BASE_SYMS),
                     emap(symbols=BASE_SYMS + ["src\\lib\\new.js::<module>", "src\\lib\\new.js::make"]), 10,
                     {"symbols_added": ["new.js::<module>", "new.js::make"]}, id="new file, backslash ids"),
        pytest.param(emap(symbols=["A.java::A.run(int)"]), emap(symbols=["A.java::A.run(int,String)"]), 10,
                     {"symbols_added": ["A.java::A.run(int,String)"], "symbols_removed": ["A.java::A.run(int)"]},
                     id="signature tag"),
        pytest.param({"edges": None, "symbols": None, "defs": None}, {}, 10, NOTE, id="None and absent keys"),
    ],
)
def test_static_diff(before, after, cap, expected):
    snapshot = repr(before), repr(after)
    got = editor.static_diff(before, after, cap)
    assert got == expected
    assert list(got) == list(expected)
    assert (repr(before), repr(after)) == snapshot


def test_keys_order_and_sorting():
    before = emap(
        [("z/b.py::f", "z/b.py::g"), ("a/c.py::f", "a/c.py::g")],
        ["z/b.py::<module>", "zz.py::old", "a.py::old"],
        {"b.py::<module>": {"X": ["1"], "GONE": ["1"], "W": ["é"]}},
    )
    after = emap(
        [("z/b.py::f", "z/b.py::h"), ("a/c.py::f", "a/c.py::h"), ("a/c.py::f", "a/c.py::e")],
        ["z/b.py::<module>", "y.py::Ä", "y.py::B", "y.py::a"],
        {"b.py::<module>": {"X": ["2"], "W": ["e"], "NEW": ["1"], "AAA": ["0"]}},
    )
    got = editor.static_diff(before, after)
    assert list(got) == ["edges_added", "edges_removed", "symbols_added", "symbols_removed", "values_changed",
                         "constants_added", "constants_removed"]
    # Edges sort by full ids, so a/c.py comes before z/b.py although both print shortened.
    assert got["edges_added"] == ["c.py::f -> c.py::e", "c.py::f -> c.py::h", "b.py::f -> b.py::h"]
    assert got["edges_removed"] == ["c.py::f -> c.py::g", "b.py::f -> b.py::g"]
    assert got["symbols_added"] == ["y.py::B", "y.py::a", "y.py::Ä"]
    assert got["symbols_removed"] == ["a.py::old", "zz.py::old"]
    assert got["values_changed"] == ["b.py::W: 'é' -> 'e'", "b.py::X: '1' -> '2'"]
    assert got["constants_added"] == ["b.py::AAA", "b.py::NEW"]
    assert got["constants_removed"] == ["b.py::GONE"]


def test_note_is_a_fresh_record():
    first = editor.static_diff({}, {})
    first["edges_added"] = ["x"]
    assert editor.static_diff({}, {}) == NOTE


@pytest.mark.parametrize(
    "before, names",
    [
        ({"edges": {"a": 1}}, "before['edges']"),
        ({"edges": [{"callee": "x"}]}, "caller"),
        ({"edges": [{"caller": "x"}]}, "callee"),
        ({"edges": ["a -> b"]}, "before['edges'][0]"),
        ({"edges": [{"caller": 1, "callee": "x"}]}, "caller"),
        ({"symbols": ["a.py::f"]}, "before['symbols']"),
        ({"defs": ["a.py::<module>"]}, "before['defs']"),
        ({"defs": {"a.py::<module>": ["X"]}}, "before['defs']['a.py::<module>']"),
        ({"defs": {"a.py::<module>": {"X": "1"}}}, "['X']"),
        ({"defs": {"a.py::<module>": {"X": ["1"]}}}, "['X'][0]"),
        ({"defs": {"a.py::<module>": {"X": [{"rhs": 5}]}}}, "rhs"),
        ([], "before"),
        (None, "before"),
    ],
)
def test_wrong_shapes_give_an_error_naming_the_key(before, names):
    got = editor.static_diff(before, {})
    assert list(got) == ["error"]
    assert names in got["error"]
    assert list(editor.static_diff({}, before)) == ["error"]


def random_text(rng):
    pools = [
        "abc'\"\\",
        "\t\n\r\x00\x07\x1b\x7f",
        "\x80\x9f\xa0\xad\xe9\xff",
        "\u0378\u2028\u200b\ufeff\uffff\u4e2d\u00e9",
        "\U0001f600\U000e0001\U0010ffff\U0001d400",
    ]
    return "".join(rng.choice(rng.choice(pools)) for _ in range(rng.randrange(0, 12)))


def test_values_are_quoted_as_the_host_does():
    rng = random.Random(2026)
    for _ in range(400):
        old, new = random_text(rng), random_text(rng)
        if old == new:
            continue
        got = editor.static_diff(emap(defs={"m.py::<module>": {"V": [old]}}),
                                 emap(defs={"m.py::<module>": {"V": [new]}}))
        assert got == {"values_changed": [f"m.py::V: {old!r} -> {new!r}"]}


@pytest.mark.parametrize("cap", [-2, 0, 3, True, 10**30, -10**30])
def test_cap_cuts_as_a_slice_does(cap):
    ids = sorted(f"src/f{i}.py::g" for i in range(5))
    got = editor.static_diff({}, emap(symbols={i: {} for i in ids}), cap)
    assert got == {"symbols_added": [i.rsplit("/", 1)[1] for i in ids][:cap]}


def test_a_cap_that_is_no_integer_is_refused():
    assert editor.static_diff({}, {}, "3") == {"error": "static_diff: cap must be an integer"}
