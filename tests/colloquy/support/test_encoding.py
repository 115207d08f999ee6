import json
import math
import random

import pytest
import toon_format

import colloquy

CUT_NOTE = ("\n...[result truncated at 48000 chars -- too large for context. Narrow the query: on a big repo prefer "
            "search_symbols or get_definition on a specific area over broad listings.]")


@pytest.fixture
def no_toon(monkeypatch):
    def boom(value):
        raise RuntimeError("encoder down")
    monkeypatch.setattr(toon_format, "encode", boom)


class TestSourceFormat:
    @pytest.mark.parametrize("result,want", [
        ({"path": "é.py", "start_line": 3, "source": "x = 'é'\n"},
         '{"path": "\\u00e9.py", "start_line": 3}\n--- source ---\nx = \'é\'\n'),
        ({"source": "", "skim": "def f(): ...", "members": ["f"]},
         '{"source": "", "members": ["f"]}\n--- skim ---\ndef f(): ...'),
        ({"skim": "s\n", "source": "a\tb"}, '{"skim": "s\\n"}\n--- source ---\na\tb'),
        ({"source": "𝄞"}, "{}\n--- source ---\n𝄞"),
    ])
    def test_head_then_raw_text(self, result, want):
        before = dict(result)
        assert colloquy._format_source_result(result) == want
        assert colloquy._safe_json("read_source", result) == want
        assert result == before

    @pytest.mark.parametrize("obj,exc,msg", [
        (["source"], TypeError, "not a dict"),
        ("source", TypeError, "not a dict"),
        ({"error": "no match"}, ValueError, "no source/skim text to protect -- let json.dumps handle it"),
        ({"source": "", "skim": None}, ValueError, "no source/skim text to protect -- let json.dumps handle it"),
        ({"source": 0, "skim": []}, ValueError, "no source/skim text to protect -- let json.dumps handle it"),
        ({"source": ["a"]}, TypeError, None),
        ({"source": 5}, TypeError, None),
    ])
    def test_errors(self, obj, exc, msg):
        with pytest.raises(exc) as e:
            colloquy._format_source_result(obj)
        if msg:
            assert str(e.value) == msg

    @pytest.mark.parametrize("name,result", [
        ("read_source", {"error": "no symbol named 'x'", "candidates": ["é"]}),
        ("skim_source", {"members": ["a", "b"], "source": ""}),
        ("read_source", {"ambiguous": [{"id": "a.py::f"}, {"id": "b.py::f"}]}),
        ("skim_source", {"source": ["not", "text"]}),
    ])
    def test_source_tools_fall_back_to_json_never_toon(self, name, result):
        assert colloquy._safe_json(name, result) == json.dumps(result)


class TestToon:
    @pytest.mark.parametrize("result", [
        {"results": [{"id": "a.py::f", "line": 3}, {"id": "b.py::g", "line": 9}], "note": "two hits"},
        {"error": "x"}, [1, 2, 3], "plain", 42, {"nested": {"a": [None, True, 1.5]}},
    ])
    def test_other_tools_use_the_encoder(self, result):
        assert colloquy._safe_json("search_symbols", result) == toon_format.encode(result)

    def test_failing_encoder_means_json(self, no_toon):
        r = {"a": [1, "é"], "b": None}
        assert colloquy._safe_json("search_symbols", r) == json.dumps(r)

    @pytest.mark.parametrize("reply", [None, b"bytes", 12, ""])
    def test_encoder_without_text_means_json(self, monkeypatch, reply):
        monkeypatch.setattr(toon_format, "encode", lambda v: reply)
        assert colloquy._safe_json("list_files", {"k": 1}) == '{"k": 1}'


class Unprintable:
    def __str__(self):
        raise RuntimeError("no str")

    def __repr__(self):
        raise RuntimeError("no repr")


class TestNeverRaises:
    def test_value_without_json_form(self, no_toon):
        r = {"ids": {1, 2}, "err": ValueError("x")}
        assert json.loads(colloquy._safe_json("x", r)) == {"result": str(r)}

    def test_cyclic(self, no_toon):
        r = {"a": 1}
        r["self"] = r
        assert json.loads(colloquy._safe_json("x", r)) == {"result": str(r)}

    @pytest.mark.parametrize("name", ["list_files", "read_source"])
    def test_deep_nesting(self, name):
        deep = []
        for _ in range(100000):
            deep = [deep]
        out = json.loads(colloquy._safe_json(name, {"deep": deep}))
        assert list(out) == ["result"] and isinstance(out["result"], str)

    def test_failing_text_form(self, no_toon):
        out = json.loads(colloquy._safe_json("x", {"v": Unprintable()}))
        assert list(out) == ["result"] and "dict" in out["result"]

    @pytest.mark.parametrize("name", [None, 12, "", "read_sourcé"])
    def test_any_name(self, name):
        assert isinstance(colloquy._safe_json(name, {"a": 1}), str)


def random_value(rng, depth=0):
    kind = rng.randrange(9 if depth < 4 else 6)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.choice([0, -1, 7, 2 ** 63, -(2 ** 70), 10 ** 30])
    if kind == 2:
        return rng.choice([0.1, -2.5e-300, 1e22, 1.0, float("nan"), float("inf"), -float("inf"), 123456.789])
    if kind in (3, 4, 5):
        return "".join(rng.choice("aZ \"\\\n\r\t\b\f\x00\x1f\x7fé€𝄞\u2028") for _ in range(rng.randint(0, 6)))
    if kind == 6:
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 3))]
    if kind == 7:
        return tuple(random_value(rng, depth + 1) for _ in range(rng.randint(0, 3)))
    keys = [rng.choice(["k", "é", "", 1, 2.5, True, None, "𝄞"]) for _ in range(rng.randint(0, 4))]
    return {k: random_value(rng, depth + 1) for k in keys}


def test_plain_json_is_the_host_json(no_toon):
    rng = random.Random(11)
    for _ in range(2000):
        v = {"v": random_value(rng)}
        assert colloquy._safe_json("any", v) == json.dumps(v)


class TestCut:
    # '{}' + '\n--- skim ---\n' is 16 characters ahead of the text
    @pytest.mark.parametrize("extra,cut", [(0, False), (1, True)])
    def test_at_the_limit(self, extra, cut):
        r = {"skim": "é" * (48000 - 16 + extra)}
        text = colloquy._safe_json("skim_source", r)
        full = colloquy._format_source_result(r)
        assert text == (full[:48000] + CUT_NOTE if cut else full)
        assert len(full) == 48000 + extra

    def test_read_source_is_never_cut(self):
        r = {"source": "x" * 100000}
        assert colloquy._safe_json("read_source", r) == colloquy._format_source_result(r)
        assert colloquy._safe_json("read_source", {"error": "e" * 60000}) == json.dumps({"error": "e" * 60000})

    def test_other_results_are_cut(self):
        r = {"files": ["f" * 100 for _ in range(1000)]}
        text = colloquy._safe_json("list_files", r)
        assert text == toon_format.encode(r)[:48000] + CUT_NOTE

    def test_constants(self):
        assert colloquy.TOOL_RESULT_MAX_CHARS == 48000
        assert colloquy.TOON_EXCLUDED_TOOLS == {"read_source", "skim_source"}
        assert colloquy._SOURCE_TEXT_KEYS == ("source", "skim")


@pytest.mark.parametrize("v,want", [
    (True, None), (False, None), (12, 12), (-0, 0), ("395", 395), (" -12 ", -12), ("\t007\n", 7), ("-0", 0),
    ("--5", None), ("+5", None), ("", None), ("  ", None), ("1 2", None), ("1_000", None), ("1.0", None),
    ("-", None), (3.5, None), (3.0, None), (None, None), ([1], None), ({"a": 1}, None),
    ("9" * 40, int("9" * 40)), ("٣", 3), (2 ** 80, 2 ** 80),
])
def test_as_int(v, want):
    got = colloquy._as_int(v)
    assert got == want and type(got) is type(want)


def test_as_int_keeps_the_integer_object():
    big = 2 ** 100
    assert colloquy._as_int(big) is big
