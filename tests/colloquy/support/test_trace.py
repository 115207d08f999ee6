import json
import re

import pytest

import colloquy


class Session:
    pass


def session_with(**attrs):
    s = Session()
    for k, v in attrs.items():
        setattr(s, k, v)
    return s


@pytest.fixture
def trace(tmp_path, monkeypatch):
    path = tmp_path / "trace.jsonl"
    monkeypatch.setenv("SORVO_TOOL_TRACE", str(path))
    return path


def lines(path):
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]


@pytest.mark.parametrize("value", [None, ""])
def test_off_writes_nothing(tmp_path, monkeypatch, value):
    monkeypatch.chdir(tmp_path)
    if value is None:
        monkeypatch.delenv("SORVO_TOOL_TRACE", raising=False)
    else:
        monkeypatch.setenv("SORVO_TOOL_TRACE", value)
    colloquy._trace_tool("list_files", {}, {}, None)
    assert list(tmp_path.iterdir()) == []


def test_line_shape(trace):
    s = session_with(model_id="m-1")
    colloquy._trace_tool("edit_lines", {"path": "é.py", "start_line": 4, "content": "x" * 120}, {"ok": 1}, s)
    raw = trace.read_bytes().decode("utf-8")
    assert raw.endswith("}\n") and raw.count("\n") == 1 and "é.py" in raw
    assert re.match(r'\{"ts": [0-9.]+, "model": "m-1", "sid": \d+, "tool": "edit_lines", "args": \{"path": "é.py", '
                    r'"start_line": 4, "content": "<120 chars>"\}, "ok": true\}\n$', raw)
    line = lines(trace)[0]
    assert list(line) == ["ts", "model", "sid", "tool", "args", "ok"]
    assert line["sid"] == id(s) and round(line["ts"], 3) == line["ts"]


@pytest.mark.parametrize("session,model", [
    (None, None),
    (session_with(model_id="claude-x"), "claude-x"),
    (session_with(model="chosen", model_id="claude-x"), "chosen"),
    (session_with(model=None, model_id="claude-x"), "claude-x"),
    (session_with(), None),
])
def test_model_field(trace, session, model):
    colloquy._trace_tool("t", {}, {}, session)
    line = lines(trace)[0]
    assert line["model"] == model
    assert (line["sid"] is None) == (session is None)


@pytest.mark.parametrize("result,ok", [
    ({"error": "x"}, False), ({"refused": True, "error": "no"}, False), ({"ambiguous": []}, True),
    ({"note": "fine"}, True), (["error"], True), ("error", True), (None, True),
])
def test_ok_flag(trace, result, ok):
    colloquy._trace_tool("t", {}, result, None)
    assert lines(trace)[0]["ok"] is ok


def test_args_kept_whole_but_text_content(trace):
    args = {"content": ["a", "b"], "pattern": "p" * 5000, "n": 2 ** 70, "when": {1}, "f": 1.5}
    colloquy._trace_tool("t", args, {}, None)
    assert lines(trace)[0]["args"] == {"content": ["a", "b"], "pattern": "p" * 5000, "n": 2 ** 70, "when": "{1}",
                                       "f": 1.5}


def test_keys_written_as_the_host_json_writes_them(trace):
    args = {1: "a", True: "b", None: "c", 2.5: "d"}
    colloquy._trace_tool("t", args, {}, None)
    want = json.dumps(args, ensure_ascii=False, default=str)
    assert trace.read_text(encoding="utf-8").split('"args": ', 1)[1] == want + ', "ok": true}\n'
    colloquy._trace_tool("t", {(1, 2): "no key form"}, {}, None)
    assert len(lines(trace)) == 1


def test_lines_accumulate_and_follow_the_variable(trace, tmp_path, monkeypatch):
    colloquy._trace_tool("a", {}, {}, None)
    monkeypatch.setenv("SORVO_TOOL_TRACE", "")
    colloquy._trace_tool("b", {}, {}, None)
    monkeypatch.setenv("SORVO_TOOL_TRACE", str(trace))
    colloquy._trace_tool("c", {}, {}, None)
    assert [line["tool"] for line in lines(trace)] == ["a", "c"]


def test_failures_are_swallowed(tmp_path, monkeypatch):
    path = tmp_path / "missing" / "trace.jsonl"
    monkeypatch.setenv("SORVO_TOOL_TRACE", str(path))
    assert colloquy._trace_tool("t", {}, {}, None) is None
    assert not path.parent.exists()
    path.parent.mkdir()
    colloquy._trace_tool("t", "not a record", {}, None)
    assert not path.exists()
    colloquy._trace_tool("t", {"k": 1}, {}, None)
    assert lines(path)[0]["args"] == {"k": 1}
