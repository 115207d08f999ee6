import os
import subprocess
import sys

import pytest

import colloquy


def tool(name="t", **over):
    t = {"name": name, "description": f"{name} does things", "input_schema": {"type": "object", "properties": {}}}
    t.update(over)
    return t


class TestToolsToOpenAI:
    def test_shape_order_and_schema_identity(self):
        tools = [tool("a"), tool("b")]
        out = colloquy._anthropic_tools_to_openai(tools)
        assert [o["function"]["name"] for o in out] == ["a", "b"]
        assert list(out[0]) == ["type", "function"] and out[0]["type"] == "function"
        assert list(out[0]["function"]) == ["name", "description", "parameters"]
        assert out[0]["function"]["description"] == "a does things"
        assert out[1]["function"]["parameters"] is tools[1]["input_schema"]

    def test_empty_list(self):
        assert colloquy._anthropic_tools_to_openai([]) == []

    @pytest.mark.parametrize("missing", ["name", "description", "input_schema"])
    def test_missing_key_fails_whole_conversion(self, missing):
        bad = tool("b")
        del bad[missing]
        with pytest.raises(KeyError) as e:
            colloquy._anthropic_tools_to_openai([tool("a"), bad])
        assert e.value.args == (missing,)


class TestModelTable:
    def test_aliases_in_order_with_triples(self):
        models = colloquy.OPENAI_MODELS
        assert len(models) == 21
        assert list(models)[:3] == ["groq", "groq-oss", "kimi"] and list(models)[-1] == "qwen-plus-direct"
        assert models["sorvo"][0] == models["deepseek"][0] == "deepseek-flash"
        for entry in models.values():
            assert isinstance(entry, tuple) and len(entry) == 3 and all(isinstance(x, str) for x in entry)
        assert not {"sonnet", "haiku", "opus"} & set(models)

    @pytest.mark.parametrize("alias,path", [
        ("groq", "/openai/v1"), ("kimi", "/v1"), ("deepseek-pro", "/v1"), ("gpt52", "/v1"),
        ("gemini", "/api/v1"), ("devstral", "/api/v1"), ("qwen-plus-direct", "/compatible-mode/v1"),
    ])
    def test_base_url_paths(self, alias, path):
        url = colloquy.OPENAI_MODELS[alias][1]
        assert url.startswith("https://") and url.endswith(path)

    def proxy_entry(self, env):
        code = "import colloquy; print(repr(colloquy.OPENAI_MODELS['sorvo']))"
        out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
        return eval(out.stdout)

    def test_proxy_default_never_resolves(self):
        env = {k: v for k, v in os.environ.items() if k != "SORVO_PROXY_URL"}
        model, url, key = self.proxy_entry(env)
        host = url.split("://", 1)[1].split("/", 1)[0]
        assert host.endswith(".invalid") and url.endswith("/v1") and key == "SORVO_TOKEN"

    def test_proxy_url_taken_verbatim_at_load(self):
        model, url, key = self.proxy_entry(dict(os.environ, SORVO_PROXY_URL=" http://127.0.0.1:9/x "))
        assert url == " http://127.0.0.1:9/x "


class TestKeyEnvFor:
    @pytest.mark.parametrize("alias,want", [
        ("opus", "ANTHROPIC_API_KEY"), ("sonnet", "ANTHROPIC_API_KEY"), ("haiku", "ANTHROPIC_API_KEY"),
        ("no-such-model", "ANTHROPIC_API_KEY"), ("", "ANTHROPIC_API_KEY"), ("GROQ", "ANTHROPIC_API_KEY"),
        ("groq", "NONANTHROPIC_API_KEY"), ("qwen-plus-direct", "NONANTHROPIC_API_KEY"), ("sorvo", "SORVO_TOKEN"),
    ])
    def test_table(self, alias, want):
        assert colloquy.key_env_for(alias) == want

    def test_follows_the_table(self):
        for alias, (_, _, key) in colloquy.OPENAI_MODELS.items():
            assert colloquy.key_env_for(alias) == key


class TestKeyArg:
    @pytest.mark.parametrize("tool_input,want", [
        ({"name_or_id": "", "path": "src/a.py"}, "src/a.py"),
        ({"command": "x" * 80}, "x" * 50),
        ({"command": "é" * 60}, "é" * 50),
        ({"names": ["a", "b"]}, "['a', 'b']"),
        ({"name_or_id": 0, "from_name_or_id": False, "query": None, "pattern": [], "topic": {}, "command": "ls"}, "ls"),
        ({"path": 12}, "12"),
        ({"query": True}, "True"),
        ({"query": {"k": 1}}, "{'k': 1}"),
        ({"other": "x"}, ""),
        ("name_or_id", ""),
        (None, ""),
    ])
    def test_first_non_empty_field(self, tool_input, want):
        assert colloquy._key_arg(tool_input) == want

    def test_field_order(self):
        assert colloquy._KEY_ARG_FIELDS == ("name_or_id", "from_name_or_id", "path", "query", "pattern", "command",
                                            "topic", "names")
        assert colloquy._key_arg({"names": ["n"], "path": "p", "name_or_id": "id"}) == "id"
