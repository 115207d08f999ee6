import os
import pathlib

import cartograph2
import colloquy as c
import pytest

from conftest import Session
from tool_helpers import RecordingIndex as Recorder


@pytest.mark.parametrize("name, tool_input, method, args", [
    ("list_files", {}, "list_files", [""]),
    ("list_dependencies", {}, "list_dependencies", [None]),
    ("list_unlisted_files", {"x": 1}, "list_unlisted_files", []),
    ("list_unresolved_calls", {"path": "a.py"}, "list_unresolved_calls", ["a.py"]),
    ("list_unresolved_calls", {"name_or_id": "", "path": "a.py"}, "list_unresolved_calls", ["a.py"]),
    ("list_unresolved_calls", {}, "list_unresolved_calls", [None]),
    ("list_codeindex_unlisted", {"name_or_id": "f"}, "list_unresolved_calls", ["f"]),
    ("sorvo_grep", {"pattern": "x"}, "grep", ["x", None, 0, False]),
    ("sorvo_grep", {"pattern": "x", "context": "2", "multiline": True}, "grep", ["x", None, "2", True]),
])
def test_listing_forwards(name, tool_input, method, args):
    assert c.run_index_tool(Recorder(), name, tool_input) == {"called": method, "args": args}


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "proj"
    root.mkdir()
    (root / "a.py").write_text("def gone():\n    return 1\n")
    (root / "b.py").write_text("def kept():\n    return 2\n")
    return root


def index_of(root):
    return c.CodeIndex(cartograph2.analyze_directory(str(root)), source_root=pathlib.Path(root))


def test_shell_runs_the_full_runner_and_reindexes_after_tree_changes(project, monkeypatch):
    monkeypatch.setenv("ANTHROPIC_API_KEY", "sk-hidden")
    idx = index_of(project)
    s = Session(exec_config={"root": str(project)}, index=idx, turn_committed_write=False)
    out = c.run_index_tool(idx, "shell", {"command": "ls && false"}, s)
    assert out["exit_code"] == 1 and "a.py" in out["stdout"] and s.index is idx
    assert c.run_index_tool(idx, "shell", {"command": "env"}, s)["stdout"].count("sk-hidden") == 0
    for command in ("git status", "touch x; false"):
        c.run_index_tool(idx, "shell", {"command": command}, s)
        assert s.index is idx and not s.turn_committed_write
    out = c.run_index_tool(idx, "shell", {"command": "rm a.py"}, s)
    assert out["exit_code"] == 0 and s.turn_committed_write is True and s.index is not idx
    assert not [n for n in s.index.nodes if n.startswith("a.py")]
    assert any(n.startswith("b.py") for n in s.index.nodes)
    assert s.narrations


def test_restricted_shell_refuses_a_pipe_and_needs_a_root(project):
    idx = index_of(project)
    s = Session(on_fly_shell=True, index=idx)
    out = c.run_index_tool(idx, "shell", {"command": "cat a.py | head"}, s)
    assert out["refused"] is True and "error" in out and s.narrations == []
    assert c.run_index_tool(idx, "shell", {"command": "cat a.py"}, s)["exit_code"] == 0
    assert s.narrations[-1].startswith("```") or "$ cat a.py" in s.narrations[-1]
    rootless = c.CodeIndex(dict(cartograph2.analyze_directory(str(project)), root=""))
    s2 = Session(on_fly_shell=True, index=rootless)
    assert c.run_index_tool(rootless, "shell", {"command": "ls"}, s2) == {
        "error": "command execution isn't enabled in this session"}
    assert s2.narrations == []
    assert c.run_index_tool(idx, "shell", {}, s)["error"].startswith("KeyError: 'command'")
