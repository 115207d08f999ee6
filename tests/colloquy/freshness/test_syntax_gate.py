import pytest

import cartograph2
import colloquy
import editor
from fresh_helpers import Session

BROKEN = "line 1: '(' was never closed"
REVERTED = (
    "that edit made the file stop parsing, so it was reverted automatically -- the file and the map are back to "
    "their pre-edit state. Broken syntax never sticks."
)
RETRY = (
    "re-read the exact region with read_source (the pre-edit line numbers are valid again) and send a corrected, "
    "complete block."
)


def thrash(n):
    return (
        f"this is auto-revert #{n} in a row -- STOP editing blind. read_source the WHOLE enclosing symbol, check the "
        "bracket/indent structure that keeps breaking, and replace the entire block in one write instead of nudging "
        "single lines."
    )


@pytest.fixture
def workspace(project):
    raw = cartograph2.analyze_directory(str(project))
    index = colloquy.CodeIndex(raw, project)
    return project, Session(index=index, edit_snapshots=[]), raw


def broken_write(session, raw, path, text="x = (\n"):
    """Snapshot, then write: what the dispatcher does before calling the gate."""
    session.edit_snapshots.append(editor.take_snapshot(raw, str(path)))
    before = path.read_text() if path.exists() else None
    path.write_text(text)
    return before


def gate(session, root, target, tool_input, syntax=BROKEN, index=None):
    return colloquy._syntax_gate(
        session, index if index is not None else getattr(session, "index", None), str(root),
        session.edit_snapshots if session is not None else [], syntax, str(target), tool_input, None,
    )


EDIT = {"start_line": 1, "end_line": 2, "mode": "replace", "content": "x = (\ny = 2\n"}


def test_a_broken_write_is_undone_on_disk_in_the_index_and_in_the_ledger(workspace):
    root, s, raw = workspace
    target = root / "pkg/base.py"
    original = target.read_text()
    live = colloquy.CodeIndex(colloquy._incremental_analyze(None, root), root)
    markup = live.markup_cache
    s.index = live
    broken_write(s, raw, target)
    receipt = gate(s, root, target, EDIT)
    assert receipt == {
        "auto_reverted": True,
        "file": "base.py",
        "syntax_error": BROKEN,
        "what_happened": REVERTED,
        "addressed": "replace at line 1-2",
        "the_block_that_broke": ["1: x = (", "2: y = 2"],
        "retry": RETRY,
    }
    assert list(receipt) == list(receipt.keys())
    assert target.read_text() == original
    assert s.edit_snapshots == []
    assert s.index is not live and s.index.raw is raw and s.index.markup_cache is markup
    step = editor.ledger_load(str(root))[-1]
    assert list(step)[:4] == ["path", "mode", "auto_reverted", "syntax"]
    assert (step["path"], step["mode"], step["auto_reverted"], step["syntax"]) == (str(target), "replace", True, BROKEN)
    assert s._consecutive_reverts == 1


@pytest.mark.parametrize("verdict", ["ok", "", None])
def test_verdicts_that_let_the_write_stand(workspace, verdict):
    root, s, raw = workspace
    s._consecutive_reverts = 2
    target = root / "pkg/base.py"
    broken_write(s, raw, target, "x = 1\n")
    index = s.index
    assert gate(s, root, target, EDIT, syntax=verdict) is None
    assert s._consecutive_reverts == 0
    assert len(s.edit_snapshots) == 1 and s.index is index
    assert target.read_text() == "x = 1\n"
    assert editor.ledger_load(str(root)) == []


def test_reverts_in_a_row_escalate_the_advice(workspace):
    root, s, raw = workspace
    target = root / "pkg/base.py"
    texts = []
    for verdict in [BROKEN, BROKEN, BROKEN, BROKEN, "ok", BROKEN]:
        broken_write(s, raw, target)
        r = gate(s, root, target, EDIT, syntax=verdict)
        texts.append(None if r is None else r["retry"])
        if r is None:
            s.edit_snapshots.clear()
    assert texts == [RETRY, RETRY, thrash(3), thrash(4), None, RETRY]
    assert colloquy.REVERT_THRASH_CAP == 3


def test_without_a_session_every_revert_is_the_first(workspace):
    root, s, raw = workspace
    target = root / "pkg/base.py"
    stack = []
    for _ in range(3):
        stack.append(editor.take_snapshot(raw, str(target)))
        r = colloquy._syntax_gate(None, s.index, str(root), stack, BROKEN, str(target), EDIT, None)
        assert r["retry"] == RETRY and stack == []


LONG = "def f(x):\n    " + "y" * 100


@pytest.mark.parametrize(
    "tool_input, addressed, mode",
    [
        ({"start_line": 12, "content": "a\n"}, "replace at line 12", "replace"),
        ({"start_line": 12, "end_line": 15}, "replace at line 12-15", "replace"),
        ({"start_line": 40, "mode": "insert_after"}, "insert_after at line 40", "insert_after"),
        ({"start_line": None, "end_line": 3, "content": "x"}, "new file", "create"),
        ({"content": "x = (\n"}, "new file", "create"),
        ({"anchor": LONG, "mode": "insert_before"}, "anchor " + repr(LONG[:60]), "insert_before"),
        ({"anchor": "it's here"}, "anchor \"it's here\"", "replace"),
        ({"anchor": "", "start_line": 3}, "replace at line 3", "replace"),
    ],
)
def test_how_the_write_was_addressed(workspace, tool_input, addressed, mode):
    root, s, raw = workspace
    target = root / "pkg/base.py"
    broken_write(s, raw, target)
    r = gate(s, root, target, tool_input)
    assert r["addressed"] == addressed
    assert editor.ledger_load(str(root))[-1]["mode"] == mode


@pytest.mark.parametrize(
    "content, lines",
    [("a\nb\n", ["1: a", "2: b"]), ("", []), ("only", ["1: only"]), ("a\r\nb\rc", ["1: a", "2: b", "3: c"])],
)
def test_the_block_that_broke(workspace, content, lines):
    root, s, raw = workspace
    target = root / "pkg/base.py"
    broken_write(s, raw, target)
    assert gate(s, root, target, {"start_line": 1, "content": content})["the_block_that_broke"] == lines


def test_a_windows_target_names_its_last_component(workspace):
    root, s, raw = workspace
    target = root / "pkg/base.py"
    broken_write(s, raw, target)
    r = colloquy._syntax_gate(s, s.index, str(root), s.edit_snapshots, BROKEN, "C:\\proj\\pkg\\base.py", EDIT, None)
    assert r["file"] == "base.py"


def test_a_created_file_that_breaks_is_deleted(workspace):
    root, s, raw = workspace
    target = root / "pkg/fresh.py"
    broken_write(s, raw, target)
    r = gate(s, root, target, {"path": "pkg/fresh.py", "content": "def f(:\n"})
    assert not target.exists()
    assert r["addressed"] == "new file" and r["auto_reverted"] is True


def test_an_undo_that_fails_says_so_and_keeps_the_index(workspace):
    root, s, raw = workspace
    target = root / "pkg/base.py"
    target.write_text("x = (\n")
    index = s.index
    r = gate(s, root, target, EDIT)
    error = "only 0 step(s) on the snapshot stack"
    assert r["auto_reverted"] is False
    assert r["what_happened"] == (
        f"that edit made the file stop parsing, and reverting it failed ({error}) -- the file still holds that edit. "
        "Fix it with a corrected, complete block."
    )
    assert s.index is index and target.read_text() == "x = (\n"
    step = editor.ledger_load(str(root))[-1]
    assert list(step)[:5] == ["path", "mode", "auto_reverted", "syntax", "revert_error"]
    assert step["auto_reverted"] is False and step["revert_error"] == error
    assert s._consecutive_reverts == 1


def test_the_undo_is_confined_to_the_root(workspace, tmp_path):
    root, s, raw = workspace
    outside = tmp_path / "elsewhere.py"
    outside.write_text("x = 1\n")
    s.edit_snapshots.append(editor.take_snapshot(raw, str(outside)))
    outside.write_text("x = (\n")
    r = gate(s, root, outside, EDIT)
    assert r["auto_reverted"] is False and "outside the project root" in r["what_happened"]
    assert outside.read_text() == "x = (\n"
