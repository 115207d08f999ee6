"""Questions through the real client libraries against the scripted local provider."""
import json
import os

import anthropic
import openai
import pytest

pytest.importorskip("loop_fixtures", reason="the provider turn loops are not in this build")

import colloquy as c  # noqa: E402
import keepsake  # noqa: E402
from fake_provider import claude, failure, gpt, text  # noqa: E402
from loop_fixtures import *  # noqa: E402,F401,F403

from conftest import ANTHROPIC_KEY, PROXY_TOKEN  # noqa: E402


def first_text(message):
    content = message["content"]
    return content if isinstance(content, str) else content[0]["text"]


def test_kickoff_goes_to_the_model_once_then_comes_from_the_cache(chat, provider):
    s = chat()
    provider.add(claude(text("Welcome to the demo.")))
    assert s.ask(c.CHAT_KICKOFF) == "Welcome to the demo."
    assert len(provider.requests) == 1
    kept = json.dumps(s.messages, default=str)
    s._pending_run_notice = "pkg/core.py"
    assert s.ask(c.CHAT_KICKOFF) == "Welcome to the demo."
    assert len(provider.requests) == 1 and json.dumps(s.messages, default=str) == kept
    assert s._pending_run_notice == "pkg/core.py"
    other = chat(edit=False)
    provider.add(claude(text("Live welcome.")))
    assert other.ask(c.CHAT_KICKOFF) == "Live welcome."  # read-only sessions skip the cache
    assert len(provider.requests) == 2


def test_prefixes_reach_the_model_once(chat, provider):
    s = chat()
    s._pending_run_notice = "pkg/core.py"
    s._resume_context = "[RESUMED]\n\n"
    provider.add(claude(text("one")), claude(text("two")))
    s.ask("what runs?")
    s.ask("and now?")
    first, second = provider.bodies()
    sent = first_text(first["messages"][0])
    assert sent.startswith("[RESUMED]\n\n[RUNTIME: the user just ran pkg/core.py from the graph -- ")
    assert sent.endswith("don't say you have no runs.]\n\nwhat runs?")
    assert first_text(second["messages"][-1]) == "and now?"
    assert s.user_log == ["what runs?", "and now?"]


def test_anthropic_failure_then_merge_keeps_the_key_out(chat, provider):
    s = chat()
    provider.add(failure(400, "key " + ANTHROPIC_KEY + " refused"), claude(text("recovered")))
    with pytest.raises(anthropic.BadRequestError) as e:
        s.ask("first")
    assert ANTHROPIC_KEY not in str(e.value) and "[redacted]" in str(e.value)
    assert (s.answering, s.model_id) == (False, "claude-sonnet-5-5")
    assert s.ask("second") == "recovered"
    msgs = provider.bodies()[1]["messages"]
    # the failed question's text was already a block list (its cache marker): the next one joins as a block
    assert [m["role"] for m in msgs] == ["user"]
    assert [b["text"] for b in msgs[0]["content"]] == ["first", "second"]
    assert s.user_log == ["first", "second"]


def test_openai_failure_then_merge_keeps_the_token_out(chat, provider):
    s = chat("sorvo")
    provider.add(failure(400, "token " + PROXY_TOKEN + " refused"), gpt("fine"))
    with pytest.raises(openai.BadRequestError) as e:
        s.ask("a")
    assert PROXY_TOKEN not in str(e.value)
    assert s.ask("b") == "fine"
    msgs = provider.bodies()[1]["messages"]
    assert [m["role"] for m in msgs] == ["system", "user"] and msgs[1]["content"] == "a\n\nb"


def test_outside_edit_is_indexed_before_the_request(chat, provider, project):
    s = chat()
    provider.add(claude(text("a1")), claude(text("a2")))
    s.ask("q1")
    f = project / "pkg" / "extra.py"
    f.write_text("def brand_new():\n    return 3\n")
    s.ask("q2")
    assert s.turn_committed_write is True and s.index.search_symbols("brand_new")
    assert s.answering is False and s.live_activity == []


def test_no_key_in_resume_or_chat_files(chat, provider, project, tmp_path):
    s = chat()
    s.enable_resume()
    s.enable_chat_history(tmp_path / "chat.json")
    provider.add(claude(text("your key is " + ANTHROPIC_KEY)))
    answer = s.ask("print " + ANTHROPIC_KEY)
    s.record_exchange("print " + ANTHROPIC_KEY, answer)
    d = keepsake.project_dir(str(project)) / "session"
    for f in (d / "recent.json", tmp_path / "chat.json"):
        body = f.read_text()
        assert ANTHROPIC_KEY not in body and "[redacted]" in body
        assert oct(os.stat(f).st_mode & 0o777) == "0o600"
