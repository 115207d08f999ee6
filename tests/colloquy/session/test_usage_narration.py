from types import SimpleNamespace as NS

import pytest

import colloquy

S = colloquy.ChatSession
ZERO = {"input_tokens": 0, "output_tokens": 0, "cache_read_tokens": 0, "cache_write_tokens": 0, "reasoning_tokens": 0}


def tally(usage, start=None):
    s = NS(usage=dict(start or ZERO), turn_output_tokens=2)
    S._tally_usage(s, usage)
    return list(s.usage.values()), s.turn_output_tokens


@pytest.mark.parametrize("usage, counts", [
    (NS(input_tokens=120, output_tokens=30, cache_read_input_tokens=400, cache_creation_input_tokens=0),
     [120, 30, 400, 0, 0]),
    (NS(prompt_tokens=500, completion_tokens=80, prompt_tokens_details=NS(cached_tokens=300),
        completion_tokens_details=NS(reasoning_tokens=20)), [500, 80, 300, 0, 20]),
    (NS(input_tokens=0, prompt_tokens=9, cache_read_input_tokens=0, prompt_cache_hit_tokens=64), [9, 0, 64, 0, 0]),
    (NS(completion_tokens_details={}, output_tokens_details=NS(thinking_tokens=12)), [0, 0, 0, 0, 12]),
    (NS(prompt_tokens_details={"cached_tokens": 5, "cache_write_tokens": 6}), [0, 0, 5, 6, 0]),
    (NS(cache_creation_input_tokens=7, prompt_tokens_details=NS(cache_write_tokens=6)), [0, 0, 0, 7, 0]),
    (NS(input_tokens=None, output_tokens="12", prompt_tokens_details=None), [0, 0, 0, 0, 0]),
    (None, [0, 0, 0, 0, 0]),
])
def test_usage_of_either_shape_adds_what_it_has(usage, counts):
    got, turn = tally(usage)
    assert got == counts and turn == 2 + counts[1]


def test_usage_adds_to_what_is_there_in_key_order():
    got, _ = tally(NS(input_tokens=1, output_tokens=2), {**ZERO, "input_tokens": 10, "reasoning_tokens": 3})
    assert got == [11, 2, 0, 0, 3]


def test_narration_renders_links_and_numbers_bubbles(make_session):
    s = make_session()
    s._record_narration(" \n\t ")
    s._record_narration(None)
    assert s.live_narration == [] and s._narration_seq == 0
    s._record_narration("  Calling `helper` **now**  ")
    s._record_narration("second")
    assert [b["seq"] for b in s.live_narration] == [1, 2]
    assert list(s.live_narration[0]) == ["seq", "html"]
    first = s.live_narration[0]["html"]
    assert "<strong>now</strong>" in first and "helper" in first
    assert first == s.index.linkify(colloquy.md_to_html("Calling `helper` **now**"))


@pytest.mark.parametrize("call, line", [
    ({"name": "read_source", "arguments": '{"name_or_id": "pkg/core.py::helper#Function"}'},
     ">> read_source pkg/core.py::helper#Function"),
    ({"name": "list_unlisted_files", "arguments": "{}"}, ">> list_unlisted_files"),
    ({"name": "grep", "arguments": "[1]"}, ">> grep"),
    ({"name": "grep", "arguments": "{broken"}, ">> grep"),
    ({"name": "grep", "arguments": ""}, ">> grep"),
    ({"name": "grep", "arguments": None}, ">> grep"),
    ({"name": "x", "arguments": '{"path": "a.py", "query": "q"}'}, ">> x q"),
    ({"name": "x", "arguments": '{"name_or_id": "", "path": "a.py"}'}, ">> x a.py"),
    ({"name": "set_selection", "arguments": '{"names": ["a", "b"]}'}, ">> set_selection ['a', 'b']"),
    ({"name": "", "arguments": '{"query": "q"}'}, ">> ? q"),
    ({"name": "update_plan", "arguments": '{"steps": []}'}, ""),
    ({"name": "x", "arguments": '{"query": "' + "q" * 300 + '"}'}, ">> x " + "q" * 300),
])
def test_transcript_lines(call, line):
    assert S._transcript_tool_line(NS(), call) == line


class TestPlanNudge:
    EDIT = [{"id": "1", "name": "edit_lines", "arguments": "{}"}]

    def test_switched_off_by_default(self):
        assert colloquy.PLAN_NUDGE_ENABLED is False
        s = NS(_plan_nudged=False, plan=[])
        assert S._plan_nudge_message(s, self.EDIT) is None and s._plan_nudged is False

    def test_the_text(self):
        text = colloquy.PLAN_NUDGE
        assert text.startswith("(system) Heads up before you continue:") and "update_plan" in text
        assert text.endswith("(A true one-shot needs no plan.)")
        assert colloquy.PLAN_NUDGE_TOOLS == {"create_file", "edit_lines"}

    @pytest.mark.parametrize("calls, plan, fires", [
        (EDIT, [], True),
        ([{"id": "1", "name": "create_file"}], [], True),
        ([{"id": "1", "name": "shell"}, {"id": "2", "name": "delete_file"}], [], False),
        (EDIT, [{"step": "a", "status": "pending"}], False),
    ])
    def test_when_switched_on_it_fires_once(self, monkeypatch, calls, plan, fires):
        monkeypatch.setattr(colloquy, "PLAN_NUDGE_ENABLED", True)
        s = NS(_plan_nudged=False, plan=plan)
        got = S._plan_nudge_message(s, calls)
        assert got == ({"role": "user", "content": colloquy.PLAN_NUDGE} if fires else None)
        assert S._plan_nudge_message(s, calls) is None
