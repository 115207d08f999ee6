import os
import random
import re
import subprocess
import sys

import pytest

import colloquy

ALIASES = {
    "call_tree": "call_hierarchy",
    "get_hierarchy": "type_hierarchy",
    "skim_source": "outline",
    "backflow": "trace_value_origin",
    "forwardflow": "trace_value_uses",
    "trace_path": "find_call_path",
    "profile": "symbol_overview",
}


def host_alias_text(s):
    return colloquy._TOOL_ALIAS_RE.sub(lambda m: colloquy.TOOL_ALIASES[m.group(1)], s)


def test_tables_and_pattern():
    assert list(colloquy.TOOL_ALIASES.items()) == list(ALIASES.items())
    assert colloquy._TOOL_ALIAS_BACK == {a: t for t, a in ALIASES.items()}
    assert colloquy._TOOL_ALIAS_RE.pattern == r"\b(" + "|".join(ALIASES) + r")\b"
    assert colloquy._TOOL_ALIAS_RE.flags == re.UNICODE
    assert colloquy.TOOL_ALIASES_ON is True


@pytest.mark.parametrize(
    "text, expected",
    [
        ("call profile and then backflow", "call symbol_overview and then trace_value_origin"),
        ("scope_profile profiles Profile PROFILE", "scope_profile profiles Profile PROFILE"),
        ("(profile). profile, `skim_source`", "(symbol_overview). symbol_overview, `outline`"),
        ("call_tree/trace_path\nforwardflow", "call_hierarchy/find_call_path\ntrace_value_uses"),
        # Letters and digits of any script are word characters; marks, dashes
        # and symbols are not.
        ("éprofile profileé профиль", "éprofile profileé профиль"),
        ("٣profile profile٣ 二profile", "٣profile profile٣ 二profile"),
        ("profile\u0301 —profile— «backflow»", "symbol_overview\u0301 —symbol_overview— «trace_value_origin»"),
        ("profile\u00a0backflow", "symbol_overview\u00a0trace_value_origin"),
        ("get_hierarchyget_hierarchy get_hierarchy_", "get_hierarchyget_hierarchy get_hierarchy_"),
        ("", ""),
        ("🙂profile🙂", "🙂symbol_overview🙂"),
        # lone surrogates come back as they were
        ("profile \ud800 backflow\udc80", "symbol_overview \ud800 trace_value_origin\udc80"),
    ],
)
def test_alias_text(text, expected):
    assert colloquy._alias_text(text) == expected
    assert host_alias_text(text) == expected


def test_alias_text_matches_host_re_on_random_text():
    rng = random.Random(7)
    pieces = list(ALIASES) + list(ALIASES.values()) + [" ", "_", "é", "٣", "\u0301", "x", "9", ".", "\n", "ß", "ǅ", "\ud800", "\udcff"]
    for _ in range(400):
        s = "".join(rng.choice(pieces) for _ in range(rng.randint(0, 12)))
        assert colloquy._alias_text(s) == host_alias_text(s), s


def test_alias_text_input_kinds():
    s = "nothing to map here"
    assert colloquy._alias_text(s) is s
    assert colloquy._alias_text(None) is None
    with pytest.raises(TypeError):
        colloquy._alias_text(12)


@pytest.mark.parametrize(
    "name, expected",
    [
        ("trace_value_uses", "forwardflow"),
        ("symbol_overview", "profile"),
        ("outline", "skim_source"),
        ("forwardflow", "forwardflow"),
        ("read_source", "read_source"),
        ("Outline", "Outline"),
        ("outline ", "outline "),
        ("", ""),
    ],
)
def test_canon_tool(name, expected):
    assert colloquy._canon_tool(name) == expected


def test_canon_tool_passes_other_names_through():
    for name in (None, 3, ("outline",)):
        assert colloquy._canon_tool(name) is name


PROFILE_SCHEMA = {
    "name": "profile",
    "description": "Overview of a symbol; see also call_tree and backflow.",
    "input_schema": {
        "type": "object",
        "properties": {
            "profile": {"type": "string", "description": "the symbol, as skim_source shows it"},
            "depth": {"type": "integer", "default": 2, "minimum": 0.5, "nullable": True, "x": None},
        },
        "required": ["profile", "depth"],
    },
}


def test_alias_schema_copies_and_rewrites():
    import copy

    before = copy.deepcopy(PROFILE_SCHEMA)
    out = colloquy._alias_schema(PROFILE_SCHEMA)
    assert PROFILE_SCHEMA == before
    assert out == {
        "name": "symbol_overview",
        "description": "Overview of a symbol; see also call_hierarchy and trace_value_origin.",
        "input_schema": {
            "type": "object",
            "properties": {
                "profile": {"type": "string", "description": "the symbol, as outline shows it"},
                "depth": {"type": "integer", "default": 2, "minimum": 0.5, "nullable": True, "x": None},
            },
            "required": ["symbol_overview", "depth"],
        },
    }
    assert list(out) == list(PROFILE_SCHEMA)
    assert out is not PROFILE_SCHEMA and out["input_schema"] is not PROFILE_SCHEMA["input_schema"]


@pytest.mark.parametrize(
    "obj, expected",
    [
        ({"name": "read_source", "description": "like profile"}, {"name": "read_source", "description": "like symbol_overview"}),
        # Every object's string name maps, the name text itself is not rewritten.
        ([{"a": {"name": "backflow"}}, {"name": "a profile"}], [{"a": {"name": "trace_value_origin"}}, {"name": "a profile"}]),
        ({"name": 3, "profile": "profile"}, {"name": 3, "profile": "symbol_overview"}),
        ({"name": ["profile"]}, {"name": ["symbol_overview"]}),
        ("profile", "symbol_overview"),
        ([], []),
    ],
)
def test_alias_schema_shapes(obj, expected):
    assert colloquy._alias_schema(obj) == expected


def test_alias_schema_keeps_other_values():
    for v in (1, 2.5, True, None, ("profile",), b"profile"):
        assert colloquy._alias_schema(v) is v
    # The name keeps its own object when it has no alias.
    name = "".join(["read", "_source"])
    assert colloquy._alias_schema({"name": name})["name"] is name


def test_alias_schema_deep_nesting_raises_recursion_error():
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(RecursionError):
        colloquy._alias_schema(deep)


SWITCH_PROBE = """
import os, colloquy as c
os.environ["SORVO_TOOL_ALIASES"] = "1" if not c.TOOL_ALIASES_ON else "0"
print(c.TOOL_ALIASES_ON, c._alias_text("run profile"), c._canon_tool("outline"),
      c._alias_schema({"name": "profile", "d": "profile"}))
"""


@pytest.mark.parametrize(
    "value, on",
    [(None, True), ("", True), ("1", True), ("no", True), ("00", True), ("0.", True),
     ("0", False), ("  0 ", False), ("\t0\n", False), ("\u20030\u2003", False)],
)
def test_switch_is_read_once_at_import(value, on):
    env = dict(os.environ)
    env.pop("SORVO_TOOL_ALIASES", None)
    if value is not None:
        env["SORVO_TOOL_ALIASES"] = value
    out = subprocess.run([sys.executable, "-c", SWITCH_PROBE], env=env, capture_output=True, text=True, check=True)
    if on:
        want = "True run symbol_overview skim_source {'name': 'symbol_overview', 'd': 'symbol_overview'}"
    else:
        want = "False run profile outline {'name': 'symbol_overview', 'd': 'profile'}"
    assert out.stdout.strip() == want
