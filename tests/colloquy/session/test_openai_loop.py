import json

import openai
import pytest

import colloquy

from fake_provider import call, failure, gpt
from loop_fixtures import *  # noqa: F401,F403
from loop_fixtures import needs_edit_tools

CONTINUE = ("(your response hit the output limit -- continue: keep the preamble short, and if you were writing a "
            "large file, split it into smaller edit_lines/create_file calls across turns instead of one big one)")


def test_a_deepseek_chat_round_trips_through_the_sdk(chat, provider):
    s = chat("sorvo", edit=False)
    assert s._deepseek
    provider.add(
        gpt({"reasoning_content": "  find "}, {"reasoning_content": "it  "}, "Searching.",
            call(1, "c-b", "get_definition", ""), call(0, "c-a", "search_symbols", '{"query": '),
            call(1, args='{"name_or_id": "helper"}'), call(0, args='"helper"}'), finish="tool_calls",
            usage={"prompt_tokens": 500, "completion_tokens": 80, "prompt_tokens_details": {"cached_tokens": 300},
                   "completion_tokens_details": {"reasoning_tokens": 20}}),
        gpt({"reasoning_content": "answer now"}, "It adds one."),
    )
    assert s.ask("what does helper do?") == "It adds one."
    first, second = provider.bodies()
    assert sorted(first) == ["messages", "model", "stream", "stream_options", "tool_choice", "tools"]
    assert first["model"] == "deepseek-flash" and first["tool_choice"] == "auto"
    assert first["stream"] is True and first["stream_options"] == {"include_usage": True}
    assert first["tools"] == s.tools_openai and first["messages"][0]["role"] == "system"

    assistant, reply_a, reply_b = second["messages"][2:5]
    assert assistant == {"role": "assistant", "content": "Searching.", "reasoning_content": "  find it  ",
                         "tool_calls": [
                             {"id": "c-a", "type": "function",
                              "function": {"name": "search_symbols", "arguments": '{"query": "helper"}'}},
                             {"id": "c-b", "type": "function",
                              "function": {"name": "get_definition", "arguments": '{"name_or_id": "helper"}'}}]}
    assert (reply_a["role"], reply_a["tool_call_id"], reply_b["tool_call_id"]) == ("tool", "c-a", "c-b")
    assert "pkg/core.py::helper#Function" in reply_a["content"] and "error" not in reply_b["content"]
    assert s.messages[-1] == {"role": "assistant", "content": "It adds one.", "reasoning_content": "answer now"}

    assert s.transcript == "find it\n>> search_symbols helper\n>> get_definition helper\n\nanswer now\n"
    assert s.latest_reasoning == "" and s.turn_live_estimate == 0
    assert [b["seq"] for b in s.live_narration] == [1]
    assert s.usage == {"input_tokens": 510, "output_tokens": 85, "cache_read_tokens": 300,
                       "cache_write_tokens": 0, "reasoning_tokens": 20}


@pytest.mark.parametrize("native, model, cap, effort, extra", [
    (True, "gpt-5.6-terra", None, "", {"reasoning_effort": "none"}),
    (False, "gpt-5.6-terra", None, "", {}),
    (True, "gpt-5.2", None, "", {}),
    (True, "gpt-5.6-terra", 900, "high", {"max_completion_tokens": 900, "reasoning_effort": "high"}),
    (False, "other", 900, "", {"max_tokens": 900}),
    (False, "other", 0, "", {}),
])
def test_request_parameters_follow_the_endpoint(chat, provider, native, model, cap, effort, extra):
    s = chat("gpt", edit=False, _openai_native=native, model_id=model, max_output_tokens=cap, _deepseek_effort=effort)
    provider.add(gpt("hi"))
    s.ask("go")
    body = provider.bodies()[0]
    fixed = {"messages", "model", "stream", "stream_options", "tool_choice", "tools"}
    assert {k: v for k, v in body.items() if k not in fixed} == extra
    assert "reasoning_content" not in s.messages[-1]


def test_a_cut_response_drops_its_calls_and_continues(chat, provider):
    s = chat("gpt", edit=False)
    provider.add(gpt("Half", call(0, "c1", "search_symbols", '{"query": "hel'), finish="length"), gpt("whole"))
    assert s.ask("go") == "whole"
    msgs = provider.bodies()[1]["messages"]
    assert msgs[2:] == [{"role": "assistant", "content": "Half"}, {"role": "user", "content": CONTINUE}]
    assert s.live_activity == []


def test_calls_without_a_name_or_id_are_dropped_and_bad_arguments_run_empty(chat, provider):
    s = chat("gpt", edit=False)
    provider.add(
        gpt(call(0, "c0", "search_symbols", "{broken"), call(1, "c1"), call(2, None, "list_files", "{}"),
            call(3, "c3", "list_files", ""), call(4, "c4", "search_symbols", "[1, 2]"), finish="tool_calls"),
        gpt("done"),
    )
    assert s.ask("go") == "done"
    msgs = provider.bodies()[1]["messages"]
    assistant = msgs[2]
    assert [(c["id"], c["function"]["arguments"]) for c in assistant["tool_calls"]] == [
        ("c0", "{broken"), ("c3", ""), ("c4", "[1, 2]")]
    assert [m["tool_call_id"] for m in msgs[3:]] == ["c0", "c3", "c4"]
    assert "query" in msgs[3]["content"]  # {} reaches the tool: it asks for its argument
    assert s.transcript == ">> search_symbols\n>> list_files\n>> search_symbols\n\n"


def test_reasoning_only_and_empty_replies(chat, provider):
    s = chat("sorvo", edit=False)
    provider.add(gpt({"reasoning_content": "\n  only thoughts \n"}, usage={"prompt_tokens": 7}))
    assert s.ask("go") == "only thoughts"
    assert s.usage["input_tokens"] == 7
    provider.add(gpt(usage={}))
    assert s.ask("again") == ""
    assert s.messages[-1] == {"role": "assistant", "content": ""}


def test_a_recheck_text_becomes_a_user_message_and_another_round(chat, provider):
    s = chat("gpt", edit=False)
    texts = ["fix this", None]
    s._commit_time_recheck = lambda: texts.pop(0)
    provider.add(gpt("first"), gpt("second"))
    assert s.ask("go") == "second"
    assert provider.bodies()[1]["messages"][-1] == {"role": "user", "content": "fix this"}


def test_a_stream_error_keeps_its_type(chat, provider):
    s = chat("gpt", edit=False)
    provider.add(failure(401, "no"))
    with pytest.raises(openai.AuthenticationError):
        s.ask("go")
    assert not s.answering


@needs_edit_tools
def test_edits_run_bottom_up_and_reply_in_model_order(chat, provider, project):
    s = chat("gpt")
    top = json.dumps({"path": "pkg/core.py", "start_line": 2, "end_line": 2,
                      "content": "    # one\n    # two\n    return x + 1\n"})
    bottom = json.dumps({"path": "pkg/core.py", "start_line": 6, "end_line": 6, "content": "    return helper(2)\n"})
    provider.add(gpt(call(0, "e1", "edit_lines", top), call(1, "e2", "edit_lines", bottom), finish="tool_calls"),
                 gpt("Edited."))
    assert s.ask("change it") == "Edited."
    assert (project / "pkg/core.py").read_text() == (
        "def helper(x):\n    # one\n    # two\n    return x + 1\n\n\ndef main():\n    return helper(2)\n")
    assert [m["tool_call_id"] for m in provider.bodies()[1]["messages"][3:5]] == ["e1", "e2"]


def test_live_status_while_the_stream_is_read(chat, provider):
    s = chat("sorvo", edit=False)
    seen = []
    real = s._tally_usage

    def snapshot(usage):  # runs after the last chunk, before the estimate is cleared
        seen.append((s.latest_reasoning, s.turn_live_estimate))
        real(usage)

    s._tally_usage = snapshot
    provider.add(gpt({"reasoning_content": "  think "}, {"reasoning_content": "more"}, "é" * 10, "x" * 4))
    assert s.ask("go") == "é" * 10 + "xxxx"
    assert seen == [("  think more", (8 + 4 + 14) // 5)]
    assert (s.latest_reasoning, s.turn_live_estimate, s.transcript) == ("", 0, "think more\n")


@pytest.mark.parametrize("host, native", [("api.openai.com", True), ("elsewhere.invalid", False)])
def test_the_native_endpoint_is_told_by_a_host_name_setting(make_session, monkeypatch, host, native):
    monkeypatch.setattr(colloquy, "OPENAI_NATIVE_HOST", host)
    assert make_session("gpt")._openai_native is native
    assert make_session("kimi")._openai_native is False
