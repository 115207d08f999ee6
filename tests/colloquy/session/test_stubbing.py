import copy
from types import SimpleNamespace as NS

import pytest
from anthropic.types import TextBlock, ToolUseBlock

import colloquy

S = colloquy.ChatSession
BIG = "x" * 100_000  # three of them top the low mark, two do not


def stub(head):
    return f"[context-evicted] {head} result dropped to save context -- re-call if you still need it"


def oa_call(id, name, args):
    return {"id": id, "type": "function", "function": {"name": name, "arguments": args}}


def openai_history(first=BIG, second=BIG):
    return [
        {"role": "system", "content": "sys"},
        {"role": "user", "content": "q"},
        {"role": "assistant", "content": "", "tool_calls": [oa_call("c1", "search_symbols", '{"query": "' + "q" * 80 + '"}')]},
        {"role": "tool", "tool_call_id": "c1", "content": first},
        {"role": "assistant", "content": "", "tool_calls": [oa_call("c2", "grep", "{broken")]},
        {"role": "tool", "tool_call_id": "c2", "content": second},
        {"role": "assistant", "content": "", "tool_calls": [oa_call("c3", "list_files", "{}")]},
        {"role": "tool", "tool_call_id": "c3", "content": BIG},
    ]


def run(messages, cutoff):
    s = NS(messages=messages)
    S._stub_old_results(s, cutoff)
    return s.messages


def contents(messages):
    return [m.get("content") if m["role"] == "tool" else None for m in messages]


@pytest.mark.parametrize("cutoff", [0, -3])
def test_nothing_before_the_cutoff_nothing_changes(cutoff):
    h = openai_history()
    assert run(copy.deepcopy(h), cutoff) == h


def test_under_the_low_mark_nothing_changes():
    h = openai_history("small", "small")
    h[-1]["content"] = "small"
    assert run(copy.deepcopy(h), 6) == h


def test_oldest_results_go_first_until_the_total_is_under_the_mark():
    got = run(openai_history(), 6)
    assert contents(got)[3] == stub("search_symbols(" + "q" * 50 + ")")
    assert contents(got)[5] == BIG and contents(got)[7] == BIG


def test_an_unparsable_argument_text_gives_the_bare_name_and_stubs_stay():
    h = openai_history(first=stub("old(x)"), second=BIG)
    h.insert(3, {"role": "tool", "tool_call_id": "c9", "content": BIG})
    got = run(h, 7)
    assert contents(got)[3] == stub("tool") and contents(got)[4] == stub("old(x)")
    assert contents(got)[6] == BIG  # under the mark after the first stub


def test_one_message_of_results_is_stubbed_whole_and_ids_stay():
    third = BIG[:10]
    h = [
        {"role": "user", "content": "q"},
        {"role": "assistant", "content": [
            TextBlock(type="text", text="hi"),
            ToolUseBlock(type="tool_use", id="a", name="read_source", input={"name_or_id": "pkg.core.helper"}),
            {"type": "tool_use", "id": "b", "name": "grep", "input": {"pattern": "p"}},
            {"type": "tool_use", "id": "c", "input": {}}]},
        {"role": "user", "content": [
            {"type": "tool_result", "tool_use_id": "a", "content": BIG},
            {"type": "tool_result", "tool_use_id": "b", "content": BIG},
            {"type": "tool_result", "tool_use_id": "c", "content": third},
            "odd", {"type": "text", "text": "note"}]},
        {"role": "assistant", "content": [TextBlock(type="text", text="more")]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "zz", "content": BIG}]},
    ]
    got = run(h, 3)
    blocks = got[2]["content"]
    assert [b["content"] for b in blocks[:3]] == [stub("read_source(pkg.core.helper)"), stub("grep(p)"), stub("?")]
    assert [b["tool_use_id"] for b in blocks[:3]] == ["a", "b", "c"]
    assert blocks[3:] == ["odd", {"type": "text", "text": "note"}]
    assert got[4]["content"][0]["content"] == BIG


def test_malformed_messages_are_skipped():
    h = ["not a message", {"role": "tool"}, {"role": "user", "content": "text"},
         {"role": "tool", "tool_call_id": "x", "content": BIG}, {"role": "tool", "tool_call_id": "y", "content": BIG},
         {"role": "tool", "tool_call_id": "z", "content": BIG}]
    got = run(h, 5)
    assert got[:3] == ["not a message", {"role": "tool", "content": stub("tool")}, {"role": "user", "content": "text"}]


MARK = {"type": "ephemeral"}


@pytest.mark.parametrize("before, after", [
    ([{"role": "user", "content": [{"type": "text", "text": "a", "cache_control": MARK}]},
      {"role": "assistant", "content": []},
      {"role": "user", "content": "new"}],
     [{"role": "user", "content": [{"type": "text", "text": "a"}]},
      {"role": "assistant", "content": []},
      {"role": "user", "content": [{"type": "text", "text": "new", "cache_control": MARK}]}]),
    ([{"role": "user", "content": [{"type": "text", "text": "a", "cache_control": MARK}]},
      {"role": "assistant", "content": []}],
     [{"role": "user", "content": [{"type": "text", "text": "a"}]}, {"role": "assistant", "content": []}]),
    ([{"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t", "content": "r", "cache_control": MARK},
                                   {"type": "text", "text": "later"}]}],
     [{"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t", "content": "r"},
                                   {"type": "text", "text": "later", "cache_control": MARK}]}]),
    ([{"role": "user", "content": []}], [{"role": "user", "content": []}]),
    ([{"role": "user", "content": ["odd"]}], [{"role": "user", "content": ["odd"]}]),
    ([], []),
])
def test_the_cache_breakpoint_sits_on_the_newest_user_message_only(before, after):
    s = NS(messages=copy.deepcopy(before))
    S._move_cache_breakpoint(s)
    assert s.messages == after
    last = s.messages[-1]["content"] if s.messages else None
    if last and isinstance(last[-1], dict) and "cache_control" in last[-1]:
        assert list(last[-1])[-1] == "cache_control"
