import difflib
import json
import random
import string

import colloquy as c
import pytest

from conftest import Session, load_probe
from tool_helpers import RecordingIndex as Index


@pytest.mark.parametrize("given, seen", [
    ({"start_line": "395", "end_line": " 400 "}, {"start_line": 395, "end_line": 400}),
    ({"start_line": "-5"}, {"start_line": -5}),
    ({"start_line": "abc", "end_line": True, "offset": 2.5}, {"start_line": "abc", "end_line": True, "offset": 2.5}),
    ({"steps": "3", "index": "7"}, {"steps": 3, "index": 7}),
    ({"steps": [{"step": "a", "status": "done"}]}, {"steps": [{"step": "a", "status": "done"}]}),
    ({"start_line": "99999999999999999999999"}, {"start_line": 99999999999999999999999}),
])
def test_integer_coercion_changes_the_callers_record(given, seen):
    c.run_index_tool(Index(), "read_source", given)
    assert given == seen


def test_forwards_receive_coerced_values_and_defaults():
    idx = Index()
    assert c.run_index_tool(idx, "read_source", {"name_or_id": "f", "start_line": "3"}) == {
        "called": "read_source", "args": ["f", 3, None]}
    assert c.run_index_tool(idx, "skim_source", {"name_or_id": "f", "offset": ""})["args"] == ["f", 0]
    assert c.run_index_tool(idx, "call_tree", {"name_or_id": "f"})["args"] == ["f", "forward", False]
    assert c.run_index_tool(idx, "external_calls", {})["args"] == [None]


def test_an_error_becomes_a_record_and_the_trace_still_runs(tmp_path, monkeypatch):
    trace = tmp_path / "trace.jsonl"
    monkeypatch.setenv("SORVO_TOOL_TRACE", str(trace))
    s = Session()
    out = c.run_index_tool(Index(), "sorvo_grep", {"progress": 40}, s)
    assert out == {"error": "KeyError: 'pattern' -- the tool call failed; check the input shape and retry"}
    line = json.loads(trace.read_text().splitlines()[-1])
    assert line["tool"] == "sorvo_grep" and line["ok"] is False
    assert s.progress == 40 and s.live_activity
    for bad in ([1, 2], None, "text"):
        assert c.run_index_tool(Index(), "sorvo_grep", bad, s)["error"].endswith(
            " -- the tool call failed; check the input shape and retry")
    c.run_index_tool(Index(), "shell", {"command": "ls"})
    last = json.loads(trace.read_text().splitlines()[-1])
    assert last["tool"] == "shell" and last["sid"] is None and last["ok"] is False


def test_interrupts_pass_through():
    class Stop(Session):
        def escalate(self, reason):
            raise KeyboardInterrupt

    class Boom(Session):
        def escalate(self, reason):
            raise ValueError("nope")

    with pytest.raises(KeyboardInterrupt):
        c.run_index_tool(Index(), "upgrade_to_pro", {}, Stop())
    assert c.run_index_tool(Index(), "upgrade_to_pro", {}, Boom()) == {
        "error": "ValueError: nope -- the tool call failed; check the input shape and retry"}


@pytest.mark.parametrize("name, hint", [
    ("list_file", " -- did you mean list_files?"),
    ("grep", ""),
    ("", ""),
    ("get_definitoin", " -- did you mean get_definition?"),
    ("remembr", ""),
])
def test_unknown_tools(name, hint):
    assert c.run_index_tool(Index(), name, {}) == {"error": "unknown tool " + name + hint}


def test_close_match_follows_aliasing():
    probe = 'print(json.dumps(c.run_index_tool(None, "outlin", {})))'
    assert load_probe(probe) == {"error": "unknown tool outlin -- did you mean outline?"}
    assert load_probe(probe, SORVO_TOOL_ALIASES="0") == {"error": "unknown tool outlin"}


def test_close_match_agrees_with_difflib_on_random_names():
    names = [t["name"] for t in c.CHAT_TOOLS + c.EDIT_TOOLS + c.EXEC_TOOLS]
    if c.TOOL_ALIASES_ON:
        names = [c.TOOL_ALIASES.get(n, n) for n in names]
    rng = random.Random(7)
    for _ in range(400):
        base = rng.choice(names)
        word = list(base)
        for _ in range(rng.randint(0, 4)):
            op = rng.randint(0, 2)
            pos = rng.randrange(len(word) + 1)
            if op == 0:
                word.insert(pos, rng.choice(string.ascii_lowercase + "_"))
            elif word and op == 1:
                del word[min(pos, len(word) - 1)]
            elif word:
                word[min(pos, len(word) - 1)] = rng.choice(string.ascii_lowercase)
        word = "".join(word)
        if word in names or word in ("list_codeindex_unlisted", "external_calls") or not word:
            continue
        want = difflib.get_close_matches(word, names, n=1, cutoff=0.6)
        got = c.run_index_tool(None, word, {})
        if got.get("error", "").startswith("unknown tool"):
            assert got["error"] == "unknown tool " + word + (f" -- did you mean {want[0]}?" if want else "")


def test_legacy_names_dispatch():
    idx = Index()
    assert c.run_index_tool(idx, "list_codeindex_unlisted", {"path": "a.py"})["called"] == "list_unresolved_calls"
    assert c.run_index_tool(idx, "external_calls", {"name_or_id": "f"}) == {
        "called": "list_external_calls", "args": ["f"]}


def offered(*names):
    return [{"name": c.TOOL_ALIASES.get(n, n) if c.TOOL_ALIASES_ON else n, "description": "", "input_schema": {}}
            for n in names]


@pytest.mark.parametrize("fields, name, want", [
    ({"tools": offered("read_reference")}, "shell", "command execution isn't enabled in this session"),
    ({"tools": offered("read_reference"), "exec_config": {"root": "/"}}, "shell", "tool shell isn't offered in this session"),
    ({"tools": offered("read_reference")}, "edit_lines", "editing isn't enabled -- relaunch with --edit"),
    ({"tools": offered("read_reference"), "edit_config": {"root": "/"}}, "create_file", "tool create_file isn't offered in this session"),
    ({"tools": offered("read_reference")}, "execute_generated_testcase", "execution isn't enabled in this session"),
    ({"tools": offered("read_reference")}, "upgrade_to_pro", "escalation not enabled for this session"),
    ({"tools": offered("read_reference"), "_escalate_alias": "opus"}, "upgrade_to_pro", "tool upgrade_to_pro isn't offered in this session"),
    ({"tools": offered("read_reference")}, "set_selection", "tool set_selection isn't offered in this session"),
    ({"tools": offered("read_reference")}, "recall", "no project root -- memory needs a repo on disk"),
    ({"tools": offered("list_files")}, "list_codeindex_unlisted", "tool list_codeindex_unlisted isn't offered in this session"),
])
def test_a_tool_not_offered_does_not_run(fields, name, want):
    assert c.run_index_tool(Index(), name, {"command": "ls", "names": ["x"]}, Session(**fields)) == {"error": want}


def test_offered_set_lets_through_what_always_runs_and_what_was_offered():
    s = Session(tools=offered("call_tree", "list_unresolved_calls"))
    assert c.run_index_tool(Index(), "update_plan", {"steps": []}, s)["plan"] == []
    assert c.run_index_tool(Index(), "call_tree", {"name_or_id": "f"}, s)["called"] == "call_tree"
    assert c.run_index_tool(Index(), "list_codeindex_unlisted", {}, s)["called"] == "list_unresolved_calls"
    assert c.run_index_tool(Index(), "nope", {}, s) == {"error": "unknown tool nope"}
    assert c.run_index_tool(Index(), "shell", {"command": "ls"}, Session()) == {
        "error": "command execution isn't enabled in this session"}
