"""Forward data flow: who catches a function's return value and where it lands."""
import sys

import pytest

from flowmaps import build

LEAF = "not passed on, stored, or returned that static can follow"
UPS = "".join(f"def up{i}():\n" + "".join(f"    r{j} = mid()\n" for j in range(3)) for i in range(6))
SOURCE = '''
def load():
    return 1

def wrap(v, *rest, **kw):
    return 0

def ext_use():
    data = load()
    print(data)
    wrap(*data)
    wrap(k=data)
    wrap(data=5, v=data)
    wrap(data=5)

def alias():
    data = load()
    x = wrap(data)
    y = wrap(data, len(z))
    data = data + 1

class Keeper:
    def hold(self):
        data = load()
        self.kept = data

def inline_only():
    return load()

def mid():
    m = load()
    return m

def early():
    return m
''' + UPS
JS = '''
function load() { return 1; }
function apply(fn, xs) { return xs.map(fn); }
function main() {
  const data = load();
  const r = apply(x => x + 1, data);
  return r;
}
'''


@pytest.fixture(scope="module")
def ix(tmp_path_factory):
    return build(tmp_path_factory.mktemp("fwd"), {"f.py": SOURCE, "w.js": JS})


def sinks(ix, scope, name="data", line=0, depth=6):
    return ix._sinks_of_name(name, scope, line, depth, set(), ["v"])


def kinds(found):
    return [(f["kind"], f["detail"]) for f in found]


def test_consumers_catch_and_inline(ix):
    r = ix.forwardflow("f.py::load#Function")
    assert list(r) == ["target", "consumers", "sinks"]
    assert r["consumers"] == [
        {"in": "ext_use", "at": "f.py:8", "into": "data"}, {"in": "alias", "at": "f.py:16", "into": "data"},
        {"in": "hold", "at": "f.py:23", "into": "data"}, {"in": "inline_only", "at": "f.py:27", "inline": True},
        {"in": "mid", "at": "f.py:30", "into": "m"}]
    assert len(r["sinks"]) == 10
    assert r["sinks"][0] == {"kind": "into_param", "detail": "param * of f.py::wrap#Function",
                             "via": ["data = load(...) @ ext_use:8", "data -> wrap#Function(...) @ ext_use#Function:10"]}


def test_inline_only_and_no_callers(ix, tmp_path):
    one = build(tmp_path, {"g.py": "def load():\n    return 1\n\ndef use():\n    return load()\n"})
    assert one.forwardflow("load") == {
        "target": one._resolve_one("load"), "consumers": [{"in": "use", "at": "g.py:5", "inline": True}],
        "note": "return is only used inline at every caller (never caught in a variable)"}
    assert one.forwardflow("use") == {
        "target": one._resolve_one("use"),
        "note": "no proven callers -- the return goes nowhere the static graph sees (an entry point, or only "
                "dynamic/untraced callers)"}
    assert one.forwardflow("zzz") == {"error": "no symbol matching 'zzz'"}


def test_callers_without_sites(tmp_path):
    ix = build(tmp_path, {"g.py": "def load():\n    return 1\n\ndef use():\n    x = load()\n"})
    for sites in ix.edge_sites.values():
        sites.clear()
    r = ix.forwardflow("load")
    assert r["consumers"] == [] and "sinks" not in r and r["note"].startswith("return is only used inline")


def test_call_sinks(ix):
    assert kinds(sinks(ix, "f.py::ext_use#Function")) == [
        ("into_param", "param * of f.py::wrap#Function"), ("leaf", "*"),        # a spread lands on "*"
        ("into_param", "param k of f.py::wrap#Function"), ("leaf", "k"),        # a keyword names no parameter
        ("into_param", "param v of f.py::wrap#Function"), ("leaf", "v"),        # the first argument holding it
        ("into_call", "an argument to f.py::wrap#Function"),                     # only a keyword, other value
        ("into_external", "an argument to print(...)")]
    found = sinks(ix, "f.py::ext_use#Function")
    assert found[1] == {"kind": "leaf", "detail": "*", "note": LEAF,
                        "via": ["v", "data -> wrap#Function(...) @ ext_use#Function:10"]}
    assert found[-1]["via"] == ["v", "data -> print(...) @ line 9"]


def test_aliases_are_read_with_inner_groups_blanked(ix):
    found = sinks(ix, "f.py::alias#Function", line=16)
    assert kinds(found) == [
        ("into_param", "param v of f.py::wrap#Function"), ("leaf", "v"),
        ("into_param", "param v of f.py::wrap#Function"), ("leaf", "v"),
        ("assigned", "data = data + 1"), ("cycle", "data"),            # x = wrap(data) is no alias
        ("assigned", "y = wrap(data, len(z))"), ("leaf", "y")]
    assert found[4]["via"] == ["v", "data = data + 1 (line 19)"]
    assert found[5] == {"kind": "cycle", "detail": "data", "via": ["v", "data = data + 1 (line 19)"]}


def test_field_and_return_sinks(ix):
    assert sinks(ix, "f.py::Keeper#Class.hold#Method") == [
        {"kind": "into_field", "detail": "Keeper#Class.kept", "via": ["v", "Keeper#Class.kept = data"]}]
    # a return before the line is not looked at
    assert kinds(sinks(ix, "f.py::early#Function", "m", line=40)) == [("leaf", "m")]


def test_up_walk_visits_four_callers_two_sites(ix):
    found = sinks(ix, "f.py::mid#Function", "m")
    assert found[0] == {"kind": "returned", "detail": "returned by mid#Function", "via": ["v", "return m"]}
    ups = [f["via"][1] for f in found[1:]]
    assert ups == [f"return of mid#Function -> r{j} @ up{i}#Function:{36 + 4 * i + j}" for i in range(4) for j in range(2)]
    assert {f["kind"] for f in found[1:]} == {"leaf"}


def test_depth_and_seen(ix):
    assert sinks(ix, "f.py::alias#Function", depth=0) == [{"kind": "depth_cap", "detail": "data", "via": ["v"]}]
    assert ix._sinks_of_name("data", "f.py::alias#Function", 0, 0, {("f.py::alias#Function", "data")}, []) == [
        {"kind": "cycle", "detail": "data", "via": []}]
    assert sinks(ix, None) == [{"kind": "leaf", "detail": "data", "note": LEAF, "via": ["v"]}]


def test_six_hops_end_in_depth_cap(tmp_path):
    chain = "".join(f"def f{i}(p{i}):\n    f{i + 1}(p{i})\n\n" for i in range(7)) + "def f7(p7):\n    pass\n"
    ix = build(tmp_path, {"c.py": chain + "\ndef src():\n    return 1\n\ndef start():\n    v = src()\n    f0(v)\n"})
    r = ix.forwardflow("src")
    assert kinds(r["sinks"]) == [("into_param", f"param p{i} of c.py::f{i}#Function") for i in range(6)] + [
        ("depth_cap", "p5")]


def test_arrow_argument_is_positional(ix):
    r = ix.forwardflow("w.js::load#Function")
    assert r["sinks"][0]["detail"] == "param xs of w.js::apply#Function"


def test_receiver_at(ix):
    assert ix._receiver_at("f.py::alias#Function", "f.py::load#Function", 16) == "data"
    assert ix._receiver_at("f.py::alias#Function", "f.py::load#Function", 17) is None
    assert ix._receiver_at("f.py::inline_only#Function", "f.py::load#Function", 27) is None
    assert ix._receiver_at("nowhere", "f.py::load#Function", 16) is None


def test_an_unbounded_budget_meets_the_recursion_limit(tmp_path):
    chain = "".join(f"def f{i}(p{i}):\n    f{i + 1}(p{i})\n\n" for i in range(3000)) + "def f3000(p):\n    pass\n"
    ix = build(tmp_path, {"c.py": chain})
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(1000)
    try:
        with pytest.raises(RecursionError):
            ix._sinks_of_name("p0", "c.py::f0#Function", 0, 10 ** 9, set(), [])
        with pytest.raises(RecursionError):
            ix._origins_of_name("p2999", "c.py::f2999#Function", 0, 10 ** 9, set(), [])
    finally:
        sys.setrecursionlimit(limit)
    assert ix._sinks_of_name("p0", "c.py::f0#Function", 0, 3, set(), [])[-1]["kind"] == "depth_cap"


def test_bind_args_reads_an_arrow_as_positional():
    import colloquy
    assert list(colloquy._bind_args("x => x + 1, data, k = v", ["fn", "xs"], "javascript")) == [
        ("fn", "x => x + 1"), ("xs", "data"), ("k", "v")]
    assert list(colloquy._bind_args("x = > 1", ["a"])) == [("x", "> 1")]


def test_word_and_blanking_tests_match_re_on_random_texts():
    import random
    import re

    import colloquy
    rng = random.Random(5)
    alphabet = ["v", "v1", "_", "a", "é", "(", ")", " ", ".", ",", "*", "+", "vé", "1"]
    texts = ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, 8))) for _ in range(400)]
    data = {"edges": [], "files": [],
            "external_calls": {f"s{i}": [{"name": "g", "line": 5, "args": t}] for i, t in enumerate(texts)},
            "defs": {f"s{i}": {"alias": [{"line": 5, "rhs": t, "kind": "expr"}]} for i, t in enumerate(texts)}}
    ix = colloquy.CodeIndex(data)
    word = re.compile(r"\bv\b")
    for i, t in enumerate(texts):
        got = {f["kind"] for f in ix._sinks_of_name("v", f"s{i}", 0, 1, set(), [])}
        assert ("into_external" in got) == bool(word.search(t)), t
        assert ("assigned" in got) == bool(word.search(re.sub(r"\([^()]*\)", "()", t))), t
