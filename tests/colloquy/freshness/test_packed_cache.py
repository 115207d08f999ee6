import copy
import json

import pytest

import colloquy
from fresh_helpers import Session, dumps

STATE_KEYS = ["meta", "frag", "post", "import_sig", "ancestry_raw", "instance_frag", "class_bases_prev", "sig2"]


def rich_cache():
    return {
        "results": {"/p/a.py": {"path": "a.py", "recv": ["x", "y"]}},
        "sig": {"/p/a.py": (10, 20), "/p/n.txt": (11, 3)},
        "unindexed": {"/p/n.txt": {"path": "n.txt", "reason": "no_grammar"}},
        "v2state": {
            "meta": {
                "/p/a.py": {
                    "def_names": {"fn:b", "cls:a"},
                    "member_names": set(),
                    "referenced": {"z", "y"},
                    "language": "python",
                    "extra": {"q", "p"},
                }
            },
            "frag": {
                "/p/a.py": {
                    "edges": {("a.py::f", "a.py::g"): [{"line": 3}], ("a.py::g", "b.py::h"): []},
                    "refs": {("a.py::<module>", "x", "read"): [1, 2]},
                    "external": {"a.py::f": [{"name": "print"}]},
                    "defs": {"a.py::<module>": {"X": [{"rhs": "1"}]}},
                    "flow": {"a.py::f": []},
                }
            },
            "post": {"/p/a.py": {"path": "a.py"}},
            "import_sig": {"/p/a.py": (("b.py",), ())},
            "ancestry_raw": {"/p/a.py": ({"a.py::A", "a.py::B"}, {"a.py::A": ("a.py", ["Base"])})},
            "instance_frag": {"/p/a.py": {"a.py::f": {"v": [[1, 2, "a.py::A"]]}}},
            "class_bases_prev": {"a.py::A": ("b.py::Base",)},
            "sig2": {"/p/a.py": (10, 20)},
        },
    }


def through_json(record):
    return json.loads(json.dumps(record))


def test_a_rich_cache_survives_pack_json_and_unpack():
    cache = rich_cache()
    before = copy.deepcopy(cache)
    packed = colloquy._pack_incremental_cache(cache)
    assert cache == before
    assert list(packed) == ["cache_version", "results", "sig", "unindexed", "v2state"]
    assert packed["cache_version"] == colloquy.INCREMENTAL_CACHE_VERSION == 3
    assert list(packed["v2state"]) == STATE_KEYS
    meta = packed["v2state"]["meta"]["/p/a.py"]
    assert meta["def_names"] == ["cls:a", "fn:b"] and meta["extra"] == ["p", "q"]
    assert packed["v2state"]["frag"]["/p/a.py"]["edges"][0] == ["a.py::f", "a.py::g", [{"line": 3}]]
    assert packed["v2state"]["ancestry_raw"]["/p/a.py"] == [["a.py::A", "a.py::B"], {"a.py::A": ["a.py", ["Base"]]}]

    back = colloquy._unpack_incremental_cache(through_json(packed))
    assert list(back) == ["results", "sig", "unindexed", "v2state"]
    assert list(back["v2state"]) == STATE_KEYS
    assert list(back["v2state"]["frag"]["/p/a.py"]) == ["edges", "refs", "external", "defs", "flow"]
    # Only the documented differences: lists inside pass-through tables and
    # sets in other meta members.
    want = copy.deepcopy(before)
    want["results"]["/p/a.py"]["recv"] = ["x", "y"]
    want["v2state"]["meta"]["/p/a.py"]["extra"] = ["p", "q"]
    assert back == want
    st = back["v2state"]
    assert type(back["sig"]["/p/a.py"]) is tuple and type(st["sig2"]["/p/a.py"]) is tuple
    assert type(st["meta"]["/p/a.py"]["def_names"]) is set
    assert st["import_sig"]["/p/a.py"] == (("b.py",), ())
    assert type(st["ancestry_raw"]["/p/a.py"][0]) is set
    assert st["ancestry_raw"]["/p/a.py"][1]["a.py::A"] == ("a.py", ["Base"])
    assert st["class_bases_prev"]["a.py::A"] == ("b.py::Base",)


def test_a_cache_without_fast_state_packs_empty_tables():
    packed = colloquy._pack_incremental_cache({"results": {}, "sig": {}, "unindexed": {}})
    assert packed["v2state"] == {k: {} for k in STATE_KEYS}
    back = colloquy._unpack_incremental_cache(through_json(packed))
    assert back == {"results": {}, "sig": {}, "unindexed": {}, "v2state": {k: {} for k in STATE_KEYS}}


def test_a_repeated_row_keeps_the_last():
    packed = through_json(colloquy._pack_incremental_cache(rich_cache()))
    frag = packed["v2state"]["frag"]["/p/a.py"]
    frag["refs"].append(["a.py::<module>", "x", "read", [9]])
    back = colloquy._unpack_incremental_cache(packed)
    assert back["v2state"]["frag"]["/p/a.py"]["refs"] == {("a.py::<module>", "x", "read"): [9]}


def damaged(change):
    packed = through_json(colloquy._pack_incremental_cache(rich_cache()))
    change(packed)
    return packed


def frag(p):
    return p["v2state"]["frag"]["/p/a.py"]


MISFITS = {
    "a list": [],
    "a string": "cache",
    "a number": 3,
    "None": None,
    "version 2": damaged(lambda p: p.__setitem__("cache_version", 2)),
    "no version": damaged(lambda p: p.pop("cache_version")),
    "no results": damaged(lambda p: p.pop("results")),
    "results a list": damaged(lambda p: p.__setitem__("results", [])),
    "sig value not a list": damaged(lambda p: p["sig"].__setitem__("/p/a.py", "10:20")),
    "no sig2": damaged(lambda p: p["v2state"].pop("sig2")),
    "meta a list": damaged(lambda p: p["v2state"].__setitem__("meta", [])),
    "def_names not a list": damaged(lambda p: p["v2state"]["meta"]["/p/a.py"].__setitem__("def_names", "x")),
    "fragment without flow": damaged(lambda p: frag(p).pop("flow")),
    "edges row of two": damaged(lambda p: frag(p)["edges"].append(["a", "b"])),
    "refs row of five": damaged(lambda p: frag(p)["refs"].append(["a", "b", "c", [1], 2])),
    "edges not a list": damaged(lambda p: frag(p).__setitem__("edges", {})),
    "unhashable edge key": damaged(lambda p: frag(p)["edges"].append([["a"], "b", []])),
    "ancestry entry of three": damaged(lambda p: p["v2state"]["ancestry_raw"]["/p/a.py"].append(1)),
    "ancestry base entry of one": damaged(
        lambda p: p["v2state"]["ancestry_raw"]["/p/a.py"][1].__setitem__("a.py::A", ["a.py"])
    ),
    "import_sig entry not a list": damaged(lambda p: p["v2state"]["import_sig"].__setitem__("/p/a.py", [7])),
    "class bases not a list": damaged(lambda p: p["v2state"]["class_bases_prev"].__setitem__("a.py::A", "x")),
}


@pytest.mark.parametrize("data", list(MISFITS.values()), ids=list(MISFITS))
def test_misfits_unpack_to_none(data):
    assert colloquy._unpack_incremental_cache(data) is None


def test_a_real_cache_restores_to_a_session_that_parses_nothing(project):
    s = Session()
    want = colloquy._incremental_analyze(s, project)
    back = colloquy._unpack_incremental_cache(through_json(colloquy._pack_incremental_cache(s._parse_cache)))
    assert back["results"] == s._parse_cache["results"]
    assert back["sig"] == s._parse_cache["sig"]
    assert back["v2state"] == s._parse_cache["v2state"]
    fresh = Session(_parse_cache=back)
    records = dict(back["results"])
    out = colloquy._incremental_analyze(fresh, project)
    assert all(fresh._parse_cache["results"][k] is v for k, v in records.items())
    assert dumps(out) == dumps(want)
