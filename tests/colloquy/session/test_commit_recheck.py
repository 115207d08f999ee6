import json
from types import SimpleNamespace as NS

import pytest

import colloquy
import editor
from fake_provider import claude, text, tool_use
from loop_fixtures import *  # noqa: F401,F403

CLEAN = "def helper(x):\n    return x + 2\n\n\ndef main():\n    return helper(1)\n"
BROKEN = "def helper(x):\n    return y + 1\n\n\ndef main():\n    return helper(1)\n"
HELPER, MAIN = "pkg/core.py::helper#Function", "pkg/core.py::main#Function"
OPENING = "Hold on -- your edits don't compile yet."


@pytest.fixture
def edited(chat, project):
    """A session whose question wrote pkg/core.py (as the write tools record it)."""

    def make(new_text, scopes=(HELPER,), **fields):
        s = chat(**fields)
        core = project / "pkg/core.py"
        s.edited_originals = {str(core): core.read_text()}
        core.write_text(new_text)
        s._commit_rechecks, s._commit_cards_shown, s._touched_scopes = 0, False, list(scopes)
        s.turn_committed_write = False
        return s

    return make


def test_failing_edits_get_three_fix_forward_messages_then_the_answer(chat, provider, project, monkeypatch):
    s = chat()
    core = project / "pkg/core.py"

    def write_broken(index, name, tool_input, session=None):
        session.edited_originals[str(core)] = core.read_text()
        core.write_text(BROKEN)
        return {"ok": True}

    monkeypatch.setattr(colloquy, "run_index_tool", write_broken)
    provider.add(claude(tool_use("w", "edit_lines", {})), *[claude(text(f"answer {i}")) for i in range(4)])
    assert s.ask("change it") == "answer 3"
    bodies = provider.bodies()
    assert len(bodies) == 5
    fixes = [b["messages"][-1]["content"][0]["text"] for b in bodies[2:]]
    assert all(f.startswith(OPENING) for f in fixes)
    assert "\n  - core.py: python error: undefined name 'y' (line 2)\n\n" in fixes[0]
    assert fixes[0].endswith("Do not revert your fix -- fix it.")
    assert s._commit_rechecks == 3
    assert core.read_text() == BROKEN


def test_nothing_written_means_no_check(monkeypatch):
    monkeypatch.setattr(editor, "commit_time_check", lambda touched: pytest.fail("checked"))
    for fields in ({}, {"edited_originals": {}}, {"edited_originals": None}):
        assert colloquy.ChatSession._commit_time_recheck(NS(**fields)) is None


def test_clean_edits_end_the_question_and_mark_the_write(edited):
    s = edited(CLEAN)
    assert s._commit_time_recheck() is None
    assert s.turn_committed_write is True and s._commit_rechecks == 0


def test_the_cap_stops_checking(edited):
    s = edited(BROKEN)
    s._commit_rechecks = 3
    assert s._commit_time_recheck() is None and s.turn_committed_write is False


class TestScopeCards:
    def test_clean_edits_get_the_cards_once(self, edited, monkeypatch):
        monkeypatch.setenv("SORVO_SCOPE_CARDS", "1")
        s = edited(CLEAN, scopes=[HELPER, MAIN])
        message = s._commit_time_recheck()
        opening, rest = message.split("\n", 1)
        assert opening == colloquy._alias_text(
            "Your edits compile. Before you answer -- this is your profile tool's output for each scope you changed "
            "this turn (a tool you can call yourself on any symbol, any time):")
        assert "symbol_overview" in opening
        cards, closing = rest.split("\n\n", 1)
        assert [json.loads(c)["scope"] for c in cards.split("\n")] == [HELPER, MAIN]
        assert json.loads(cards.split("\n")[0])["profile"] == colloquy._clip_card(s.index.profile(HELPER))
        assert closing.startswith("Verify the fix is COMPLETE against it:")
        assert closing.endswith("If something is missing, edit now; if it is complete, give your answer.")
        assert s._commit_time_recheck() is None and s.turn_committed_write is True

    def test_failing_edits_carry_the_cards_on_the_first_message_only(self, edited, monkeypatch):
        monkeypatch.setenv("SORVO_SCOPE_CARDS", "1")
        s = edited(BROKEN)
        first, second = s._commit_time_recheck(), s._commit_time_recheck()
        marker = "\n\nWhile you are at it, the blast radius of what you changed -- check the fix's shape against it too:\n"
        assert first.startswith(OPENING) and marker in first and HELPER in first.split(marker)[1]
        assert second.startswith(OPENING) and marker not in second

    @pytest.mark.parametrize("value", ["true", "yes", " 1", None])
    def test_only_exactly_one_switches_them_on(self, edited, monkeypatch, value):
        if value is None:
            monkeypatch.delenv("SORVO_SCOPE_CARDS", raising=False)
        else:
            monkeypatch.setenv("SORVO_SCOPE_CARDS", value)
        assert edited(CLEAN)._commit_time_recheck() is None

    def test_at_most_three_cards_each_cut_to_length(self, monkeypatch):
        monkeypatch.setenv("SORVO_SCOPE_CARDS", "1")
        profiles = {"a": {"x": 1}, "b": {"q": '"' * 3000}, "c": {"y": "caf\u00e9"}, "d": {}}
        s = NS(_commit_cards_shown=False, _touched_scopes=list("abcd"), index=NS(profile=profiles.__getitem__))
        lines = colloquy.ChatSession._commit_scope_cards(s).split("\n")
        assert [line[:12] for line in lines] == ['{"scope": "a', '{"scope": "b', '{"scope": "c']
        assert len(lines[1]) == 2600 and lines[2] == '{"scope": "c", "profile": {"y": "caf\\u00e9"}}'
        assert s._commit_cards_shown is True
        assert colloquy.ChatSession._commit_scope_cards(s) is None

    @pytest.mark.parametrize("fields", [{"_touched_scopes": []}, {"_touched_scopes": None}, {}])
    def test_no_scopes_no_cards(self, monkeypatch, fields):
        monkeypatch.setenv("SORVO_SCOPE_CARDS", "1")
        s = NS(_commit_cards_shown=False, **fields)
        assert colloquy.ChatSession._commit_scope_cards(s) is None

    def test_an_absent_flag_reads_as_shown(self, monkeypatch):
        monkeypatch.setenv("SORVO_SCOPE_CARDS", "1")
        assert colloquy.ChatSession._commit_scope_cards(NS(_touched_scopes=["a"])) is None
