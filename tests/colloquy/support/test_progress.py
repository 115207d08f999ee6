import math

import pytest

import colloquy
from conftest import FakeSession


def tool(properties=None, required=None, **extra):
    schema = {"type": "object"}
    if properties is not None:
        schema["properties"] = properties
    if required is not None:
        schema["required"] = required
    return {"name": "t", "description": "d", "input_schema": schema, **extra}


class TestWithProgressField:
    def test_adds_the_argument_to_copies(self):
        q = {"type": "string"}
        t = tool({"query": q}, ["query"])
        out = colloquy._with_progress_field([t])
        props = out[0]["input_schema"]["properties"]
        assert list(props) == ["query", "progress"] and props["query"] is q
        assert props["progress"] is colloquy.PROGRESS_FIELD
        assert out[0]["input_schema"]["required"] == ["query", "progress"]
        assert list(out[0]["input_schema"]) == ["type", "properties", "required"]
        assert t == tool({"query": q}, ["query"])

    def test_twice_adds_once(self):
        tools = [tool({"q": {}}, ["q"])]
        once = colloquy._with_progress_field(tools)
        twice = colloquy._with_progress_field(once)
        assert twice[0] is once[0]
        again = colloquy._with_progress_field(tools)
        assert again[0]["input_schema"]["required"] == ["q", "progress"]

    @pytest.mark.parametrize("required", [None, ["progress"], []])
    def test_existing_property_returns_the_record_itself(self, required):
        t = tool({"progress": {"type": "integer"}}, required)
        assert colloquy._with_progress_field([t])[0] is t

    def test_required_already_named(self):
        out = colloquy._with_progress_field([tool({"a": {}}, ["progress", "a"])])
        assert out[0]["input_schema"]["required"] == ["progress", "a"]
        assert list(out[0]["input_schema"]["properties"]) == ["a", "progress"]

    def test_no_schema(self):
        out = colloquy._with_progress_field([{"name": "bare", "description": "d"}])
        assert out == [{"name": "bare", "description": "d",
                        "input_schema": {"properties": {"progress": colloquy.PROGRESS_FIELD}, "required": ["progress"]}}]

    def test_field(self):
        f = colloquy.PROGRESS_FIELD
        assert list(f) == ["type", "description"] and f["type"] == "integer"
        assert f["description"].startswith("REQUIRED on every call: how far through the user's request you are, 0-100.")
        assert f["description"].endswith("reads it as a hang.")


@pytest.mark.parametrize("values,after", [
    ([40, 30, 55.9], [40, 40, 55]),
    ([100, 101], [100, 100]),
    ([50, 0], [50, 50]),
    ([0], [0]),
    ([101, -1, 100.5, float("nan"), float("inf")], [0, 0, 0, 0, 0]),
    ([True, False, "40", None, [50], 2 ** 80], [0, 0, 0, 0, 0, 0]),
    ([99.99], [99]),
])
def test_note_progress(values, after):
    s = FakeSession()
    seen = []
    for v in values:
        colloquy._note_progress(s, {"progress": v})
        seen.append(s.progress)
        assert type(s.progress) is int
    assert seen == after


@pytest.mark.parametrize("tool_input", [None, [("progress", 50)], "progress", {}, {"other": 50}])
def test_ignored_inputs(tool_input):
    s = FakeSession()
    colloquy._note_progress(s, tool_input)
    assert s.progress == 0


def test_no_session():
    assert colloquy._note_progress(None, {"progress": 50}) is None
