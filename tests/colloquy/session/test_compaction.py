import json
import os

import pytest

import colloquy
from fake_provider import claude, failure, gpt_reply, text
from loop_fixtures import *  # noqa: F401,F403

HIGH = 128_000


def size(messages):
    return sum(len(json.dumps(m, default=str)) for m in messages) // 4


def rnd(i, tokens, fmt="anthropic"):
    """One round: an assistant tool call and its result, about `tokens` in size."""
    body = "r" * max(tokens * 4 - 200, 0)
    if fmt == "openai":
        return [{"role": "assistant", "content": "", "tool_calls": [
                    {"id": f"c{i}", "type": "function", "function": {"name": "grep", "arguments": '{"pattern": "p"}'}}]},
                {"role": "tool", "tool_call_id": f"c{i}", "content": body}]
    return [{"role": "assistant", "content": [{"type": "tool_use", "id": f"t{i}", "name": "grep", "input": {"pattern": "p"}}]},
            {"role": "user", "content": [{"type": "tool_result", "tool_use_id": f"t{i}", "content": body}]}]


def history(*tokens, fmt="anthropic", question="the question"):
    msgs = [{"role": "system", "content": "sys"}] if fmt == "openai" else []
    msgs.append({"role": "user", "content": question})
    for i, t in enumerate(tokens):
        msgs += rnd(i, t, fmt)
    return msgs


def pad_to(msgs, tokens):
    """Grows the question so the history estimates exactly `tokens`, to the character."""
    q = next(m for m in msgs if m["role"] == "user")
    q["content"] += "q" * (tokens * 4 - sum(len(json.dumps(m, default=str)) for m in msgs))
    assert size(msgs) == tokens and size(msgs) * 4 == sum(len(json.dumps(m, default=str)) for m in msgs)
    return msgs


@pytest.fixture
def compacting(chat):
    def make(msgs, model="sonnet", log=("the question",), **fields):
        s = chat(model, edit=False)
        s.messages = msgs
        s.user_log = list(log)
        s._run_start = len(log) - 1
        for k, v in fields.items():
            setattr(s, k, v)
        return s

    return make


def pairs_intact(msgs):
    """Every tool call is answered right after its message, in both formats."""
    for i, m in enumerate(msgs):
        if m["role"] != "assistant":
            continue
        if isinstance(m["content"], list):
            ids = [b["id"] for b in m["content"] if isinstance(b, dict) and b.get("type") == "tool_use"]
            got = [b["tool_use_id"] for b in msgs[i + 1]["content"]] if ids else []
        else:
            ids = [c["id"] for c in m.get("tool_calls", [])]
            got = [r["tool_call_id"] for r in msgs[i + 1:i + 1 + len(ids)]]
        assert got == ids


def test_the_mark_is_exclusive(compacting, provider):
    s = compacting(pad_to(history(10_000, 10_000, 10_000, 10_000), HIGH))
    before = json.dumps(s.messages)
    s._compact_history()
    assert json.dumps(s.messages) == before and provider.requests == [] and s.transcript == ""

    s.messages[0]["content"] += "qqqq"
    provider.add(claude(text("  the summary  "), usage={"input_tokens": 900, "output_tokens": 70}))
    s._compact_history()
    (req,) = provider.bodies()
    assert req == {"max_tokens": 12000, "messages": req["messages"], "model": "claude-sonnet-5-5",
                   "output_config": {"effort": "medium"}, "thinking": {"type": "adaptive"}}
    prompt = req["messages"][0]["content"]
    assert req["messages"] == [{"role": "user", "content": prompt}]
    assert prompt.startswith(colloquy.COMPACTION_PROMPT + "\n\nUSER MESSAGES, verbatim -- the current task")
    assert "\n1. the question" in prompt and "\n\nTHE EARLIER CONVERSATION:\n\nUSER: the question" in prompt
    note = s.messages[0]
    assert list(note) == ["role", "content"] and note["role"] == "user"
    assert note["content"].startswith(
        "[CONVERSATION SUMMARY -- the earlier part of this session was compacted to save context. Re-fetch any code "
        "you need through the index; anything marked STALE must be re-read before you rely on it.]\n\nthe summary"
        "\n\nUSER MESSAGES, verbatim")
    assert [m["role"] for m in s.messages] == ["user"] + ["assistant", "user"] * 3
    pairs_intact(s.messages)
    assert s.transcript == "_(compacting earlier context...)_\n" and s._log_mark == 1
    assert s.usage["input_tokens"] == 900 and s.turn_output_tokens == 70


@pytest.mark.parametrize("rounds, kept", [
    ((40_000, 40_000, 20_000, 15_000, 15_000), 2),
    ((45_000, 45_000, 45_000), 1),
    ((1_000, 1_000, 1_000, 1_000, 130_000), 1),
    ((100_000, 10_000, 10_000, 10_000, 10_000), 3),
])
def test_the_tail_keeps_up_to_three_rounds_under_its_cap(compacting, provider, rounds, kept):
    s = compacting(history(*rounds))
    tail = json.dumps(s.messages[-2 * kept:])
    provider.add(claude(text("sum")))
    s._compact_history()
    assert len(s.messages) == 1 + 2 * kept and json.dumps(s.messages[1:]) == tail
    pairs_intact(s.messages)


def test_a_lone_round_folds_the_question_into_the_note(compacting, provider):
    s = compacting(history(140_000), keep_folded=True)
    question = s.messages[0]
    provider.add(claude(text("sum")))
    s._compact_history()
    assert s.messages[0]["content"].endswith("\n1. the question") and s.folded_messages == [question]
    # Still over the mark: the newest round is the only cutoff, so nothing before it is left to stub.
    assert s.messages[2]["content"][0]["content"].startswith("r")


def test_an_openai_history_keeps_its_system_message_first(compacting, provider):
    s = compacting(history(50_000, 50_000, 30_000, 30_000, fmt="openai"), model="gpt", _openai_native=False)
    provider.add(gpt_reply("", reasoning="  reasoned summary "))
    s._compact_history()
    assert [m["role"] for m in s.messages[:3]] == ["system", "user", "assistant"]
    assert "reasoned summary\n\nUSER MESSAGES" in s.messages[1]["content"]
    pairs_intact(s.messages)
    (req,) = provider.bodies()
    assert sorted(req) == ["max_tokens", "messages", "model"] and req["max_tokens"] == 12000


def test_a_second_compaction_of_just_the_note_stubs_instead(compacting, provider):
    s = compacting(history(50_000, 50_000, 30_000, 140_000))
    provider.add(claude(text("first summary")))
    s._compact_history()
    assert [m["role"] for m in s.messages] == ["user", "assistant", "user"] and size(s.messages) > HIGH
    stubbed = []
    s._stub_old_results = lambda cutoff: stubbed.append(cutoff)
    s._compact_history()
    assert stubbed == [1] and len(provider.requests) == 1


def test_a_second_compaction_folds_the_first_note_in(compacting, provider):
    s = compacting(history(50_000, 50_000, 30_000, 30_000), log=["q1"])
    provider.add(claude(text("first summary")))
    s._compact_history()
    s.user_log.append("q2")
    s._run_start = 1
    s.messages += [{"role": "user", "content": "q2"}] + rnd(8, 90_000) + rnd(9, 30_000)
    provider.add(claude(text("second summary")))
    s._compact_history()
    prompt = provider.bodies()[1]["messages"][0]["content"]
    assert "PREVIOUS SUMMARY (covers even earlier work):\n[CONVERSATION SUMMARY" in prompt
    users = prompt.split("THE EARLIER CONVERSATION")[0]
    assert "\n2. q2" in users and "1. q1" not in users
    assert s.messages[0]["content"].count("[CONVERSATION SUMMARY") == 1
    assert "second summary" in s.messages[0]["content"]


def test_still_over_the_mark_after_the_splice_stubs_from_the_newest_call(compacting, provider):
    s = compacting(history(50_000, 50_000, 20_000, 130_000))
    provider.add(claude(text("sum")))
    stubbed = []
    s._stub_old_results = lambda cutoff: stubbed.append(cutoff)
    s._compact_history()
    assert len(s.messages) == 3 and stubbed == [1]


@pytest.mark.parametrize("cause, error", [
    ("4xx", "BadRequestError: "),
    ("timeout", ("TimeoutError: " + "x" * 300)[:200]),
    ("empty", "empty summary"),
])
def test_a_failed_summary_drops_the_old_part_with_a_notice(compacting, provider, capsys, cause, error):
    s = compacting(history(50_000, 50_000, 30_000, 30_000))
    if cause == "4xx":
        provider.add(failure(400, "bad " + os.environ["ANTHROPIC_API_KEY"] + " " + "y" * 300))
    elif cause == "timeout":
        def timeout(transcript, users):
            raise TimeoutError("x" * 300)
        s._summarize = timeout
    else:
        provider.add(claude(text("   ")))
    s._compact_history()
    note = s.messages[0]["content"]
    assert note.startswith("[CONTEXT DROPPED -- the earlier part of this session could not be summarized (" + error)
    detail = note.split("(", 1)[1].split("), so it was dropped")[0]
    assert len(detail) <= 200 and os.environ["ANTHROPIC_API_KEY"] not in note
    assert " Re-fetch whatever you need.]\n\nUSER MESSAGES" in note
    err = capsys.readouterr().err
    assert f"sorvo: context compaction failed ({detail}); dropped 7 earlier message(s) and continuing\n" in err
    assert os.environ["ANTHROPIC_API_KEY"] not in err
    if cause == "4xx":
        assert "[redacted]" in detail
    assert s.transcript.endswith("_(compaction failed -- dropped earlier context, continuing)_\n")
    pairs_intact(s.messages)


def test_the_archive_sentence_names_the_returned_path(compacting, provider):
    s = compacting(history(50_000, 50_000, 30_000, 30_000))
    s._archive_compacted = lambda old, summary: "/arch/1.json"
    provider.add(claude(text("sum")))
    s._compact_history()
    assert s.messages[0]["content"].startswith(
        "[CONVERSATION SUMMARY -- the earlier part of this session was compacted to save context. The full text is "
        "archived at /arch/1.json. Re-fetch")


def test_without_an_assistant_message_nothing_is_folded(compacting, provider):
    s = compacting([{"role": "user", "content": "q" * 600_000}])
    s._compact_history()
    assert len(s.messages[0]["content"]) == 600_000 and provider.requests == []


class TestUserMessagesBlock:
    def block(self, compacting, log, run_start, log_mark=0):
        s = compacting([], log=log, _run_start=run_start, _log_mark=log_mark)
        return s._user_messages_block()

    def test_a_long_question_is_cut(self, compacting):
        got = self.block(compacting, ["a" * 9000], 0)
        assert got == ("\n\nUSER MESSAGES, verbatim -- the current task and everything since the last compaction "
                       "(earlier ones are folded into the summary):\n1. " + "a" * 8000 + " ...[1000 more chars]")

    def test_the_budget_keeps_the_newest(self, compacting):
        got = self.block(compacting, ["old"] + [chr(97 + i) * 3000 for i in range(11)], 5, log_mark=1)
        lines = got.split(":\n", 1)[1].split("\n")
        assert got.startswith("\n\nUSER MESSAGES, verbatim (5 earliest omitted for length) -- the current task")
        assert [line.split(". ")[0] for line in lines] == ["7", "8", "9", "10", "11", "12"]

    def test_nothing_since_the_start_is_empty(self, compacting):
        assert self.block(compacting, ["a", "b"], 2, log_mark=2) == ""
