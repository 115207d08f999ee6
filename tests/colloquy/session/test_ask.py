import copy
import os

import pytest

import colloquy as c

from conftest import ANTHROPIC_KEY, OTHER_KEY, fake_loop

NOTICE = ("[RUNTIME: the user just ran pkg/core.py from the graph -- a fresh execution is recorded "
          "(lastExecutionParsedIR.json). If they ask about runtime/observed/traced values or what actually ran, call "
          "check_last_execution to read it; don't say you have no runs.]\n\n")

RESET = {"pending_selection": [], "_turn_runtime": None, "latest_reasoning": "", "plan": [], "_plan_nudged": False,
         "transcript": "", "live_activity": [], "_activity_seq": 0, "progress": 0, "live_narration": [],
         "_narration_seq": 0, "turn_output_tokens": 0, "turn_live_estimate": 0, "edited_originals": {},
         "_commit_rechecks": 0, "_scope_card_shown": False, "_commit_cards_shown": False, "_touched_scopes": []}


def dirty(s):
    for name in RESET:
        setattr(s, name, ["stale"] if isinstance(RESET[name], list) else "stale")


def test_question_resets_live_state_with_fresh_values(make_session):
    s = make_session()
    dirty(s)
    held = s.live_activity
    seen = {}

    def loop(sess):
        seen.update({k: copy.copy(getattr(sess, k)) for k in list(RESET) + ["answering", "turn_committed_write"]})
        sess.plan.append({"step": "x", "status": "done"})
        return "answer"

    fake_loop(s, [loop])
    assert s.ask("q") == "answer"
    assert seen == dict(RESET, answering=True, turn_committed_write=False)
    assert held == ["stale"]  # a poll holding the old list keeps what it had
    assert s.answering is False and s.plan == [{"step": "x", "status": "done"}]
    assert s.messages[0] == {"role": "user", "content": "q"} and s.user_log == ["q"] and s._run_start == 0


def test_both_prefixes_go_to_the_model_once(make_session):
    s = make_session()
    s._pending_run_notice = "pkg/core.py"
    s._resume_context = "RESUMED:"
    calls = fake_loop(s, ["a1", "a2"])
    s.ask("the question")
    s.ask("next")
    assert calls[0]["messages"][0]["content"] == "RESUMED:" + NOTICE + "the question"
    assert calls[1]["messages"][-1] == {"role": "user", "content": "next"}
    assert s.user_log == ["the question", "next"] and s._run_start == 1
    assert s._pending_run_notice is None and s._resume_context is None


def test_failure_then_merge_and_no_key_in_the_error(make_session):
    s = make_session()
    fake_loop(s, [ValueError("bad request for key " + ANTHROPIC_KEY), "fine"])
    with pytest.raises(ValueError) as e:
        s.ask("first")
    assert ANTHROPIC_KEY not in str(e.value) and "[redacted]" in str(e.value)
    assert s.answering is False
    assert s.ask("second") == "fine"
    assert s.messages[0] == {"role": "user", "content": "first\n\nsecond"}
    assert [m["role"] for m in s.messages] == ["user", "assistant"]
    assert s.user_log == ["first", "second"]


def test_openai_session_appends_after_its_system_message(make_session):
    s = make_session("deepseek")
    fake_loop(s, [RuntimeError("proxy said " + OTHER_KEY), "ok"])
    with pytest.raises(RuntimeError) as e:
        s.ask("a")
    assert OTHER_KEY not in str(e.value)
    s.ask("b")
    assert [m["role"] for m in s.messages] == ["system", "user", "assistant"]
    assert s.messages[1]["content"] == "a\n\nb"


@pytest.mark.parametrize("question", [None, 5, b"bytes", ["q"]])
def test_non_text_question_changes_nothing(make_session, question):
    s = make_session()
    s._pending_run_notice = "x"
    fake_loop(s, ["never"])
    with pytest.raises(TypeError):
        s.ask(question)
    assert s.messages == [] and s.user_log == [] and s._pending_run_notice == "x" and not s.answering


def test_outside_edits_are_swept_in_before_the_model_runs(make_session, project):
    s = make_session(edit_config={"root": str(project)})
    seen = []

    def loop(sess):
        seen.append((sess.turn_committed_write, sess.index))
        return "a"

    fake_loop(s, [loop, loop, loop])
    first_index = s.index
    s.ask("q1")  # no parse cache yet: counts as changed
    assert seen[0][0] is True and seen[0][1] is not first_index
    s.ask("q2")
    assert seen[1] == (False, seen[0][1])
    f = project / "pkg" / "core.py"
    st = os.stat(f)
    f.write_text(f.read_text() + "\n\ndef added():\n    return 2\n")
    os.utime(f, ns=(st.st_atime_ns, st.st_mtime_ns + 2_000_000_000))
    s.ask("q3")
    assert seen[2][0] is True and seen[2][1] is not seen[1][1]
    assert s.index.search_symbols("added")


def test_read_only_session_never_sweeps(make_session, monkeypatch):
    s = make_session()
    monkeypatch.setattr(c, "_signatures_moved", lambda *a: pytest.fail("swept"))
    fake_loop(s, ["a"])
    s.ask("q")
    assert s.turn_committed_write is False


@pytest.fixture
def kickoff_session(make_session, project, monkeypatch):
    monkeypatch.setenv("SORVO_ESCALATE_MODEL", "opus")
    return make_session(edit_config={"root": str(project)})


def test_kickoff_miss_stores_under_the_base_model_then_hits(kickoff_session, project):
    s = kickoff_session

    def escalating(sess):
        sess.escalate("big repo")
        sess.pending_selection = ["pkg/core.py::main"]
        return "welcome"

    calls = fake_loop(s, [escalating])
    assert s.ask(c.CHAT_KICKOFF) == "welcome"
    assert len(calls) == 1
    sig = c._project_signature(str(project))
    assert c._load_orientation_cache(str(project), "claude-sonnet-5-5", sig) == "welcome"

    s._pending_run_notice = "pkg/core.py"
    s._resume_context = "R"
    before = [dict(m) for m in s.messages]
    s.plan = ["stale"]
    s.progress = 40
    s.user_log.append("kept")
    assert s.ask(c.CHAT_KICKOFF) == "welcome"  # served: no loop call left in the script
    assert s.messages == before and s.user_log[-1] == "kept" and s.plan == [] and s.progress == 0
    assert s._pending_run_notice == "pkg/core.py" and s._resume_context == "R" and s.answering is False


@pytest.mark.parametrize("question, context", [(c.CHAT_KICKOFF, {"file": "pkg/core.py"}),
                                               (c.CHAT_KICKOFF[:-1], None)])
def test_kickoff_gate_misses(kickoff_session, project, question, context):
    s = kickoff_session
    sig = c._project_signature(str(project))
    c._save_orientation_cache(str(project), "claude-sonnet-5-5", sig, "cached", [])
    fake_loop(s, ["from the model"])
    assert s.ask(question, context) == "from the model"
    assert c._load_orientation_cache(str(project), "claude-sonnet-5-5", sig) == "cached"


def test_kickoff_in_a_read_only_session_skips_the_cache(make_session, project):
    sig = c._project_signature(str(project))
    c._save_orientation_cache(str(project), "claude-sonnet-5-5", sig, "cached", [])
    s = make_session()
    fake_loop(s, ["live"])
    assert s.ask(c.CHAT_KICKOFF) == "live"


def test_transcript_is_cleaned_of_keys(make_session):
    s = make_session()

    def loop(sess):
        sess.transcript = ">> shell echo " + ANTHROPIC_KEY
        return "a"

    fake_loop(s, [loop])
    s.ask("q")
    assert s.transcript == ">> shell echo [redacted]"
