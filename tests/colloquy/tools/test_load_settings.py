import colloquy as c
import pytest

from conftest import load_probe

PROBE = """
print(json.dumps([c.TOOL_ALIASES_ON, c.PACE_ENABLED, c.ANTHROPIC_EFFORT, c.OPENAI_MODELS["sorvo"][1]]))
"""


@pytest.mark.parametrize("env, aliases, pace, effort", [
    ({}, True, True, "medium"),
    ({"SORVO_TOOL_ALIASES": " 0 "}, False, True, "medium"),
    ({"SORVO_TOOL_ALIASES": "00"}, True, True, "medium"),
    ({"SORVO_TOOL_ALIASES": "off"}, True, True, "medium"),
    ({"SORVO_PACE": " 0"}, True, True, "medium"),
    ({"SORVO_PACE": "0"}, True, False, "medium"),
    ({"SORVO_EFFORT": "high"}, True, True, "high"),
    ({"SORVO_EFFORT": " low "}, True, True, " low "),
    ({"SORVO_EFFORT": ""}, True, True, "medium"),
    ({"SORVO_EFFORT": "   "}, True, True, "medium"),
])
def test_load_time_settings(env, aliases, pace, effort):
    got = load_probe(PROBE, **env)
    assert got[:3] == [aliases, pace, effort]


def test_proxy_url_is_taken_as_set_and_defaults_to_a_reserved_domain():
    assert load_probe(PROBE, SORVO_PROXY_URL=" http://x:1/v1 ")[3] == " http://x:1/v1 "
    default = load_probe(PROBE)[3]
    assert default.endswith(".invalid/v1")


def test_import_needs_no_provider_sdk_but_needs_keepsake_types(tmp_path):
    blocker = tmp_path / "sitecustomize.py"
    blocker.write_text(
        "import sys\n"
        "class B:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        "        if name.split('.')[0] in ('anthropic', 'openai'):\n"
        "            raise ImportError('blocked ' + name)\n"
        "sys.meta_path.insert(0, B())\n")
    import os
    pp = str(tmp_path) + os.pathsep + os.environ.get("PYTHONPATH", "")
    assert load_probe("print(json.dumps(len(c.CHAT_MODELS)))", PYTHONPATH=pp) == 24
    fake = tmp_path / "nokeep"
    fake.mkdir()
    (fake / "keepsake.py").write_text("def project_dir(root): pass\n")
    with pytest.raises(AssertionError, match="TYPES"):
        load_probe("print(1)", PYTHONPATH=str(fake) + os.pathsep + os.environ.get("PYTHONPATH", ""))


def test_model_table():
    assert list(c.CLAUDE_MODELS) == ["sonnet", "haiku", "opus"]
    assert list(c.CHAT_MODELS)[:3] == ["sonnet", "haiku", "opus"] and list(c.CHAT_MODELS)[-1] == "qwen-plus-direct"
    assert len(c.CHAT_MODELS) == 24
    assert c.CHAT_MODELS["sorvo"] == c.CHAT_MODELS["deepseek"] == "deepseek-flash"
    assert all(c.CHAT_MODELS[a] == e[0] for a, e in c.OPENAI_MODELS.items())
    keys = {e[2] for a, e in c.OPENAI_MODELS.items() if a != "sorvo"}
    assert keys == {"NONANTHROPIC_API_KEY"} and c.OPENAI_MODELS["sorvo"][2] == "SORVO_TOKEN"
    paths = {"groq": "/openai/v1", "gemini": "/api/v1", "qwen-flash-direct": "/compatible-mode/v1", "gpt": "/v1"}
    assert all(c.OPENAI_MODELS[a][1].endswith(p) for a, p in paths.items())
    assert c.CLAUDE_MAX_TOKENS == 128000 and c.ANTHROPIC_THINKING == {"type": "adaptive"}
