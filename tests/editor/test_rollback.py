import os

import pytest

import editor


def _edit(stack, raw, path, text):
    """What the dispatcher does around one write: snapshot, push, write."""
    stack.append(editor.take_snapshot(raw, str(path)))
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def test_snapshot_records_and_keeps_the_map_by_reference(proj):
    raw = {"schema": 3, "files": {}}
    f = proj / "a.txt"
    f.write_bytes(b"one\r\ntwo\rthree\n")
    snap = editor.take_snapshot(raw, str(f))
    assert list(snap) == ["ts", "path", "text_before", "raw", "newline"]
    assert snap["raw"] is raw and snap["path"] == str(f)
    assert snap["text_before"] == "one\ntwo\nthree\n" and snap["newline"] == "\r\n"
    missing = editor.take_snapshot(raw, str(proj / "new.txt"))
    assert missing["text_before"] is None and missing["newline"] is None
    nameless = editor.take_snapshot(raw, None)
    assert nameless["path"] is None and nameless["text_before"] is None


def test_undo_order_restores_and_returns_the_oldest_map(proj):
    a, b = proj / "a.txt", proj / "b.txt"
    a.write_text("a0\n")
    b.write_text("b0\n")
    maps = [{"m": i} for i in range(4)]
    stack = []
    _edit(stack, maps[0], a, "a1\n")
    _edit(stack, maps[1], a, "a2\n")
    _edit(stack, maps[2], b, "b1\n")
    got = editor.rollback_steps(stack, 1)
    assert got == {"restored": [str(b)], "raw": maps[2]} and got["raw"] is maps[2]
    assert b.read_text() == "b0\n" and a.read_text() == "a2\n" and len(stack) == 2
    got = editor.rollback_steps(stack, 2)
    assert got["restored"] == [str(a), str(a)] and got["raw"] is maps[0]
    assert a.read_text() == "a0\n" and stack == []


def test_undoing_a_creation_deletes_the_file_and_keeps_new_directories(proj):
    stack = []
    new = proj / "x" / "y" / "new.txt"
    _edit(stack, {}, new, "fresh\n")
    assert editor.rollback_steps(stack, 1)["restored"] == [str(new) + " (deleted)"]
    assert not new.exists() and new.parent.is_dir()


def test_a_nameless_snapshot_counts_as_a_step(proj):
    f = proj / "a.txt"
    f.write_text("0\n")
    first, last = {"m": "first"}, {"m": "nameless"}
    stack = []
    _edit(stack, first, f, "1\n")
    stack.append(editor.take_snapshot(last, None))
    got = editor.rollback_steps(stack, 1)
    assert got["restored"] == [] and got["raw"] is last
    assert f.read_text() == "1\n"


@pytest.mark.parametrize("steps,size,message", [
    (0, 2, "steps must be >= 1"),
    (-3, 2, "steps must be >= 1"),
    (3, 2, "only 2 step(s) on the snapshot stack"),
    (1, 0, "only 0 step(s) on the snapshot stack"),
    (10**30, 1, "only 1 step(s) on the snapshot stack"),
    ("1", 1, "steps must be an integer"),
    (True, 1, "steps must be an integer"),
])
def test_refused_counts_leave_the_stack(proj, steps, size, message):
    stack = [editor.take_snapshot({}, None) for _ in range(size)]
    kept = list(stack)
    assert editor.rollback_steps(stack, steps) == {"error": message}
    assert stack == kept


def test_a_created_file_removed_meanwhile(proj):
    a = proj / "a.txt"
    a.write_text("a0\n")
    stack = [editor.take_snapshot({}, None)]
    _edit(stack, {}, a, "a1\n")
    new = proj / "new.txt"
    _edit(stack, {}, new, "n\n")
    new.unlink()
    got = editor.rollback_steps(stack, 2)
    assert got == {"error": f"could not delete {new}: [Errno 2] No such file or directory: '{new}'"}
    assert len(stack) == 2 and a.read_text() == "a1\n"


def test_crlf_files_come_back_byte_exact(proj):
    f = proj / "w.txt"
    original = b"one\r\ntwo\r\n\r\nlast"
    f.write_bytes(original)
    os.chmod(f, 0o640)
    stack = [editor.take_snapshot({}, str(f))]
    f.write_bytes(b"changed\n")
    editor.rollback_steps(stack, 1)
    assert f.read_bytes() == original
    assert os.stat(f).st_mode & 0o777 == 0o640


def test_restoring_through_a_link_keeps_the_link(proj):
    target = proj / "sub" / "real.txt"
    target.write_text("real0\n")
    link = proj / "link.txt"
    link.symlink_to(target)
    stack = []
    _edit(stack, {}, link, "real1\n")
    editor.rollback_steps(stack, 1, str(proj))
    assert link.is_symlink() and target.read_text() == "real0\n"


def test_confined_rollback_reports_the_ledger_steps_it_undid(proj, home):
    """Edit A, then edit B that the syntax gate undoes and records as an
    automatic revert; rolling back one step must mark A's ledger step, not
    the revert's."""
    root = str(proj)
    a, b = proj / "a.txt", proj / "b.txt"
    a.write_text("a0\n")
    b.write_text("b0\n")
    stack = []
    _edit(stack, {"m": 0}, a, "a1\n")
    stack[-1]["ledger_step"] = editor.ledger_append(root, {"tool": "edit", "path": "a.txt"})
    _edit(stack, {"m": 1}, b, "broken\n")
    gate = editor.rollback_steps(stack, 1, root)
    assert "ledger_steps" not in gate
    editor.ledger_append(root, {"tool": "edit", "path": "b.txt", "auto_reverted": True})
    undo = editor.rollback_steps(stack, 1, root)
    assert list(undo) == ["restored", "raw", "ledger_steps"] and undo["ledger_steps"] == [1]
    editor.ledger_mark_rolled_back(root, 1, steps=undo["ledger_steps"])
    assert [s.get("rolled_back", False) for s in editor.ledger_load(root)] == [True, False]
    assert a.read_text() == "a0\n" and b.read_text() == "b0\n"


def test_host_errors_reach_the_caller(proj):
    bad = proj / "latin1.txt"
    bad.write_bytes(b"caf\xe9\n")
    with pytest.raises(UnicodeDecodeError) as e:
        editor.take_snapshot({}, str(bad))
    assert str(e.value) == "'utf-8' codec can't decode byte 0xe9 in position 3: invalid continuation byte"
    with pytest.raises(IsADirectoryError):
        editor.take_snapshot({}, str(proj / "sub"))


@pytest.mark.parametrize("stack", [
    [{"path": None}],
    [["not", "a", "dict"]],
    [{"ts": 0, "path": "/x", "text_before": 5, "raw": {}}],
])
def test_malformed_snapshots_are_refused_before_popping(stack):
    kept = list(stack)
    assert editor.rollback_steps(stack, 1) == {"error": "snapshots must hold edit snapshots"}
    assert stack == kept
