import json
import os
import resource
import stat

import pytest

import cartograph2
import colloquy
import keepsake

from conftest import ANTHROPIC_KEY, fake_loop

HEAD = ("[RESUMED SESSION -- this continues an earlier Sorvo session in this repo. The code may have changed since, "
        "so re-fetch before relying on specifics.]\n\n")
TAIL = "\n\n[END OF RESUMED CONTEXT -- the user's new message follows.]\n\n"


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def test_saved_chat_keeps_the_last_60_entries(make_session, tmp_path):
    path = tmp_path / "chats" / "deep" / "chat.json"
    s = make_session()
    s.record_exchange("ignored", "<p>x</p>")  # off until enabled
    assert s.display_log == [] and not path.exists()
    s.enable_chat_history(path)
    for i in range(31):
        s.record_exchange("q%d" % i, "<p>caf\u00e9 %d</p>" % i)
    text = path.read_text(encoding="utf-8")
    saved = json.loads(text)
    assert len(saved) == 60 and saved[0] == {"role": "user", "content": "q1"}
    assert saved[-1] == {"role": "assistant", "content": "<p>caf\u00e9 30</p>"}
    assert text == json.dumps(saved) and text.isascii()
    assert mode(path) == 0o600
    t = make_session()
    t.enable_chat_history(path)
    assert t.display_log == saved


@pytest.mark.parametrize("content", [b'{"role": "user"}', b"[not json", b"\xff\xfe[]", None])
def test_saved_chat_that_is_not_an_array_reads_as_empty(make_session, tmp_path, content):
    path = tmp_path / "chat.json"
    if content is not None:
        path.write_bytes(content)
    s = make_session()
    s.enable_chat_history(str(path))
    assert s.display_log == [] and s.remember_chat and s.chat_history_path == str(path)


def test_chat_path_that_is_a_directory_is_read_as_empty_and_skipped(make_session, tmp_path):
    path = tmp_path / "chat.json"
    path.mkdir()
    s = make_session()
    s.enable_chat_history(path)
    s.record_exchange("q", "a")
    assert path.is_dir() and os.listdir(path) == [] and sorted(os.listdir(tmp_path)) == ["chat.json", "proj"]
    assert len(s.display_log) == 2


def test_failed_write_keeps_the_old_file(make_session, tmp_path):
    folder = tmp_path / "chats"
    folder.mkdir()
    path = folder / "chat.json"
    s = make_session()
    s.enable_chat_history(path)
    s.record_exchange("one", "1")
    before = path.read_bytes()
    # A file-size limit makes the next, longer write fail part way (the host
    # ignores SIGXFSZ, so the write reports EFBIG).
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (len(before) + 8, hard))
    try:
        s.record_exchange("two" * 100, "2")
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    assert path.read_bytes() == before
    assert len(s.display_log) == 4 and sorted(os.listdir(folder)) == ["chat.json"]


def resume_dir(project):
    return keepsake.project_dir(str(project)) / "session"


def test_resume_prefix_is_used_once(make_session, project):
    d = resume_dir(project)
    d.mkdir(parents=True)
    (d / "summary.md").write_text("  " + "S" * 30000 + "\n", encoding="utf-8")
    exchanges = [{"q": "q%d" % i, "a": "a%d" % i} for i in range(7)] + ["junk"]
    exchanges[6] = {"q": 5}
    (d / "recent.json").write_text(json.dumps(exchanges), encoding="utf-8")
    s = make_session()
    s.enable_resume()
    blocks = ["User: q%d\nSorvo: a%d" % (i, i) for i in (2, 3, 4, 5)] + ["User: 5\nSorvo: "]
    expected = (HEAD + "Summary of the earlier work (from its last context compaction):\n" + "S" * 24000 + "\n\n"
                + "The last exchanges:\n\n" + "\n\n".join(blocks) + TAIL)
    assert s._resume_context == expected
    calls = fake_loop(s, ["A" * 5000, "second"])
    s.ask("Q" * 5000)
    s.ask("again")
    assert calls[0]["messages"][-1]["content"] == expected + "Q" * 5000
    assert calls[1]["messages"][-1]["content"] == "again"
    recent = json.loads((d / "recent.json").read_text(encoding="utf-8"))
    assert len(recent) == 6 and recent[-2] == {"q": "Q" * 3000, "a": "A" * 3000}
    assert recent[-1] == {"q": "again", "a": "second"} and list(recent[-1]) == ["q", "a"]
    assert mode(d / "recent.json") == 0o600


@pytest.mark.parametrize("summary", [None, b"\xff\xfe not utf-8", b"   \n"])
def test_nothing_stored_sets_no_prefix_and_creates_nothing(make_session, project, summary):
    d = resume_dir(project)
    if summary is not None:
        d.mkdir(parents=True)
        (d / "summary.md").write_bytes(summary)
        (d / "recent.json").write_text('{"q": "not a list"}')
    s = make_session()
    s.enable_resume()
    assert s.resume_dir == d and s._resume_context is None
    assert d.exists() == (summary is not None)


def test_resume_without_a_project_root_stays_off(project):
    data = cartograph2.analyze_directory(str(project))
    data.pop("root", None)
    s = colloquy.ChatSession(data, "sonnet")
    s.enable_resume()
    assert s.resume_dir is None and s._session_dir() is None
    assert s._archive_compacted([{"role": "user", "content": "x"}], "sum") is None


def test_archives_never_replace_each_other(make_session, project):
    s = make_session()
    s.enable_resume()
    d = resume_dir(project)
    old = [{"role": "user", "content": "q"}, {"role": "assistant", "content": [object()]}]
    paths = [s._archive_compacted(old, "") for _ in range(3)]
    assert len(set(paths)) == 3 and all(os.path.dirname(p) == str(d / "compacted") for p in paths)
    for p in paths:
        name = os.path.basename(p)
        assert name[:16].endswith("Z") and name[8] == "T" and name.endswith(".json")
        assert json.loads(open(p).read())[0] == {"role": "user", "content": "q"}
        assert mode(p) == 0o600
    assert not (d / "summary.md").exists()  # an empty summary leaves it alone
    s._archive_compacted(old, "the summary")
    assert (d / "summary.md").read_text() == "the summary" and mode(d / "summary.md") == 0o600


def test_no_key_in_any_file(make_session, project, tmp_path):
    s = make_session()
    s.enable_resume()
    s.enable_chat_history(tmp_path / "chat.json")
    leak = "my key is " + ANTHROPIC_KEY
    fake_loop(s, [leak])
    answer = s.ask(leak)
    s.record_exchange(leak, answer)
    s._archive_compacted([{"role": "user", "content": leak}], leak)
    d = resume_dir(project)
    files = [tmp_path / "chat.json", d / "recent.json", d / "summary.md"] + list((d / "compacted").iterdir())
    for f in files:
        text = f.read_text()
        assert ANTHROPIC_KEY not in text and "[redacted]" in text, f
