import os
import pathlib

import pytest

import cartograph2
import colloquy

ANTHROPIC_KEY = "sk-ant-fake-0123456789abcdef"
OTHER_KEY = "sk-other-fake-0123456789abcdef"
PROXY_TOKEN = "tok-proxy-fake-0123456789"

PROJECT = {
    "pkg/__init__.py": "",
    "pkg/core.py": "def helper(x):\n    return x + 1\n\n\ndef main():\n    return helper(1)\n",
    "README.md": "# demo\n",
}


def _listing_stand_in(self, path=""):
    # Top-level listing read from the source root, until the index has its own.
    root = pathlib.Path(self.source_root or ".") / path
    files, dirs = [], []
    for p in sorted(root.iterdir()):
        if p.is_dir():
            dirs.append({"name": p.name, "files": sum(1 for q in p.rglob("*") if q.is_file())})
        else:
            files.append(p.name)
    return {"path": path, "files": files, "dirs": dirs, "note": "caf\u00e9"}


@pytest.fixture(autouse=True)
def session_env(monkeypatch, tmp_path):
    """Fake keys, a local endpoint and a private data home; no setting leaks in."""
    for name in ("SORVO_ESCALATE_MODEL", "SORVO_ESCALATE_DRYRUN", "SORVO_DISABLE_TOOLS", "SORVO_PROMPT_EXTRA",
                 "SORVO_DEEPSEEK_EFFORT", "SORVO_SCOPE_CARDS"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("ANTHROPIC_API_KEY", ANTHROPIC_KEY)
    monkeypatch.setenv("ANTHROPIC_BASE_URL", "http://127.0.0.1:9")
    monkeypatch.setenv("NONANTHROPIC_API_KEY", OTHER_KEY)
    monkeypatch.setenv("SORVO_TOKEN", PROXY_TOKEN)
    monkeypatch.setenv("SORVO_HOME", str(tmp_path / "sorvo_home"))
    monkeypatch.setenv("SORVO_CACHE_KEY", "5a" * 32)
    if not hasattr(colloquy.CodeIndex, "list_files"):
        monkeypatch.setattr(colloquy.CodeIndex, "list_files", _listing_stand_in, raising=False)


def write_tree(root, files):
    for rel, text in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)
    return root


@pytest.fixture
def project(tmp_path):
    return write_tree(tmp_path / "proj", PROJECT)


@pytest.fixture
def make_session(project):
    """A session over the project's real map; keyword arguments pass through."""

    def make(model="sonnet", **kw):
        kw.setdefault("source_root", str(project))
        return colloquy.ChatSession(cartograph2.analyze_directory(str(project)), model, **kw)

    return make


def fake_loop(session, answers):
    """Replaces the session's turn loops by a scripted one: each answer is text,
    an exception to raise, or a callable run on the session."""
    calls = []

    def loop():
        calls.append({"messages": [dict(m) for m in session.messages], "answering": session.answering,
                      "model_id": session.model_id})
        step = answers.pop(0)
        if isinstance(step, BaseException):
            raise step
        if callable(step):
            return step(session)
        session.messages.append({"role": "assistant", "content": [{"type": "text", "text": step}]})
        return step

    session._ask_anthropic = loop
    session._ask_openai = loop
    return calls
