import os

import colloquy as c
import editor
import pytest

from tool_helpers import Session, index_of, write_tree

CORE = (
    "LIMIT = 3\n\n\n"
    "def target(x):\n    return x\n\n\n"
    "def spare():\n    return 0\n"
    + "".join(f"\n\ndef c{i}():\n    return target({i})\n" for i in range(9))
)
SHAPES = (
    "class Base:\n    def run(self):\n        return 0\n\n\n"
    "class Sub(Base):\n    def run(self):\n        return 1\n"
    + "".join(f"\n\nclass H{i}:\n    def __init__(self):\n        self.b = Base()\n\n    def go(self):\n"
              "        return self.b.run()\n" for i in range(7))
)
NAVPANE = "def page():\n    return '<nav>'\n"


@pytest.fixture
def project(tmp_path):
    root = write_tree(tmp_path / "proj", {
        "pkg/__init__.py": "", "pkg/core.py": CORE, "pkg/shapes.py": SHAPES, "navpane.py": NAVPANE,
        "docs/deep/notes.py": "n = 1\n",
    })
    (tmp_path / "elsewhere.py").write_text("secret = 1\n")
    os.symlink(tmp_path / "elsewhere.py", root / "pkg" / "link_out.py")
    os.symlink(root, root / "pkg" / "root_link")
    return root


@pytest.fixture
def session(project):
    return Session(index=index_of(project), edit_config={"root": str(project)})


def run(session, name, tool_input):
    return c.run_index_tool(session.index, name, tool_input, session)


def ledger(root):
    return editor.ledger_load(str(root))


def entry_keys(step):
    return [k for k in step if k not in ("n", "ts")]


def test_an_edit_returns_the_full_receipt_and_updates_session_and_ledger(project, session):
    core = project / "pkg/core.py"
    old_index = session.index
    out = run(session, "edit_lines", {"path": "core.py", "start_line": 5, "end_line": 5, "content": "    return x * 2\n"})
    assert list(out) == ["applied", "lines_shifted", "replaced_lines_were", "ledger", "static_diff", "note", "syntax",
                         "touched_symbol", "callers_of_touched", "touched_symbol_now_spans"]
    assert out["applied"] == {"path": "core.py", "at_line": 5, "mode": "replace"}
    assert out["lines_shifted"] == "0 (nothing moved)" and out["replaced_lines_were"] == ["    return x"]
    assert out["ledger"] == "step #1 in rollback_ledger.json" and out["syntax"] == "ok"
    assert out["note"] == "map re-indexed; every tool now sees the post-edit code"
    assert out["touched_symbol"] == "core.py::target#Function"
    assert out["callers_of_touched"] == [f"core.py::c{i}#Function" for i in range(8)]
    assert out["touched_symbol_now_spans"] == [4, 5]
    assert core.read_text() == CORE.replace("    return x\n", "    return x * 2\n", 1)
    assert session.index is not old_index
    assert session.edited_originals == {str(core): CORE}
    assert session._touched_scopes == ["pkg/core.py::target#Function"]
    [snap] = session.edit_snapshots
    assert snap["undo_shift"] == "0 (nothing moved)" and snap["ledger_step"] == 1
    [step] = ledger(project)
    assert entry_keys(step) == ["path", "mode", "at", "removed", "put_in", "touched", "static_diff"]
    assert (step["path"], step["at"], step["put_in"], step["touched"]) == (
        str(core), 5, ["    return x * 2"], "pkg/core.py::target#Function")
    assert not session.turn_committed_write
    [bubble] = session.narrations
    assert "-    return x" in bubble and "+    return x * 2" in bubble


def test_an_insert_and_a_second_write_keep_the_first_touch(project, session):
    session.exec_config = {"root": str(project)}
    out = run(session, "edit_lines", {"path": "pkg/core.py", "start_line": 4, "mode": "insert_after",
                                      "content": "    # one\n    # two\n"})
    assert out["replaced_lines_were"] == "(pure insert, nothing removed)"
    assert out["lines_shifted"] == "+2 (every line below 4)"
    assert out["note"] == "map re-indexed; every tool now sees the post-edit code -- verify behavior with execute_from"
    assert ledger(project)[-1]["removed"] == []
    run(session, "edit_lines", {"path": "pkg/core.py", "anchor": "LIMIT = 3", "content": "LIMIT = 4"})
    assert session.edited_originals == {str(project / "pkg/core.py"): CORE}
    assert len(session.edit_snapshots) == 2


def test_module_lines_touch_the_module_node_and_dispatch_callers_are_cut(project, session):
    out = run(session, "edit_lines", {"path": "pkg/core.py", "start_line": 1, "content": "LIMIT = 4"})
    assert out["touched_symbol"] == "core.py::<module>"
    assert "possible_dispatch_callers_of_touched" not in out
    shapes = run(session, "edit_lines", {"path": "shapes.py", "start_line": 8, "content": "        return 2"})
    assert shapes["touched_symbol"] == "shapes.py::Sub#Class.run#Method"
    assert shapes["touched_symbol_now_spans"] == [7, 8]
    assert shapes["possible_dispatch_callers_of_touched"] == [f"shapes.py::H{i}#Class.go#Method" for i in range(6)]


@pytest.mark.parametrize("content, why", [
    ("", "if you meant to REMOVE it, fine."),
    ("def renamed():\n    return 0", "likely a RENAME -- new symbol(s) appeared: ['core.py::renamed#Function']. "
                                    "If so, all good; aim follow-ups at the new name."),
])
def test_a_symbol_that_no_longer_resolves_is_reported(project, session, content, why):
    out = run(session, "edit_lines", {"path": "pkg/core.py", "start_line": 8, "end_line": 9, "content": content})
    assert out["symbol_gone"].startswith("'core.py::spare#Function' no longer resolves after this edit. " + why)
    assert "touched_symbol_now_spans" not in out and out["callers_of_touched"] == "none recorded"


@pytest.mark.parametrize("setting, cards", [(None, False), ("true", False), ("1", True)])
def test_scope_cards_come_once_per_question_and_only_when_asked(project, session, monkeypatch, setting, cards):
    if setting is not None:
        monkeypatch.setenv("SORVO_SCOPE_CARDS", setting)
    first = run(session, "edit_lines", {"path": "pkg/core.py", "start_line": 5, "content": "    return x + 1"})
    second = run(session, "edit_lines", {"path": "pkg/core.py", "start_line": 5, "content": "    return x + 2"})
    keys = ["scope_profile", "scope_definition", "scope_note"]
    assert all(k in first for k in keys) is cards and not any(k in second for k in keys)
    if cards:
        assert list(first).index("scope_profile") == list(first).index("syntax") + 1
        assert first["scope_note"].startswith("attached because this is your FIRST edit this turn.")
        assert "both called on core.py::target#Function -- the scope you just changed." in first["scope_note"]
        assert first["scope_note"].endswith("Fixes that fail here usually fail by editing one site of a two-site fix.")
        assert len(str(first["scope_definition"])) < 3000
    fieldless = Session(index=session.index, edit_config=session.edit_config)
    del fieldless._scope_card_shown
    assert "scope_profile" not in run(fieldless, "edit_lines", {"path": "pkg/core.py", "start_line": 1,
                                                                "content": "LIMIT = 9"})


def test_a_syntax_break_is_undone_and_leaves_file_stack_and_first_touch(project, session):
    run(session, "edit_lines", {"path": "pkg/core.py", "start_line": 1, "content": "LIMIT = 5"})
    before = (project / "pkg/core.py").read_text()
    out = run(session, "edit_lines", {"path": "pkg/core.py", "start_line": 5, "content": "    return (x"})
    assert out["auto_reverted"] is True and out["file"] == "core.py"
    assert (project / "pkg/core.py").read_text() == before
    assert len(session.edit_snapshots) == 1
    assert session.edited_originals == {str(project / "pkg/core.py"): CORE}
    assert ledger(project)[-1]["auto_reverted"] is True


@pytest.mark.parametrize("tool_input, error", [
    ({"content": "x"}, "KeyError: 'path'"),
    ({"path": "pkg/core.py", "start_line": 1}, "KeyError: 'content'"),
    ({"path": "pkg/core.py", "start_line": 1, "content": 5}, "content must be a string"),
    ({"path": 7, "start_line": 1, "content": "x"}, "path_str must be a string"),
    ({"path": "../elsewhere.py", "start_line": 1, "content": "x"}, "is outside the project root"),
    ({"path": "pkg/link_out.py", "start_line": 1, "content": "x"}, "outside the project root"),
    ({"path": "pkg/core.py", "start_line": 1, "content": "x", "mode": None}, "mode"),
    ({"path": "pkg/core.py", "start_line": 999, "content": "x"}, ""),
])
def test_bad_edit_input_is_a_record_and_writes_nothing(project, tmp_path, session, tool_input, error):
    out = run(session, "edit_lines", tool_input)
    assert error in out["error"]
    assert (project / "pkg/core.py").read_text() == CORE and (tmp_path / "elsewhere.py").read_text() == "secret = 1\n"
    assert session.edit_snapshots == [] and session.edited_originals == {} and ledger(project) == []


@pytest.mark.parametrize("tool", ["edit_lines", "create_file", "rollback_edit", "delete_file"])
def test_writes_need_an_edit_configuration(project, tool):
    s = Session(index=index_of(project))
    del s.edit_snapshots
    assert run(s, tool, {"path": "pkg/core.py", "content": "x"}) == {"error": "editing isn't enabled -- relaunch with --edit"}
    assert not hasattr(s, "edit_snapshots")
    missing = Session(index=s.index, edit_config={"root": str(project)})
    del missing.edit_snapshots
    run(missing, tool, {})
    assert missing.edit_snapshots == []


def test_create_then_rollback_deletes_the_file_and_marks_its_step(project, session):
    body = "".join(f"v{i} = {i}\n" for i in range(25))
    out = run(session, "create_file", {"path": "newpkg/sub/mod.py", "content": body})
    target = project / "newpkg/sub/mod.py"
    assert list(out) == ["created", "ledger", "static_diff", "note", "syntax"]
    assert out["created"] == str(target) and target.read_text() == body and out["note"] == "map re-indexed"
    step = ledger(project)[-1]
    assert entry_keys(step) == ["path", "mode", "put_in", "static_diff"] and len(step["put_in"]) == 20
    assert session.edited_originals == {str(target): None}
    assert "newpkg/sub/mod.py" in list(session.index.imports_by_file)
    assert "+v24 = 24" in session.narrations[-1]
    assert run(session, "create_file", {"path": "newpkg/sub/mod.py", "content": "x"})["error"].endswith(
        "already exists -- use edit_lines to change it")
    back = run(session, "rollback_edit", {})
    assert back == {"rolled_back_steps": 1, "restored": ["mod.py (deleted)"],
                    "note": "files and map reverted to the pre-write snapshot; line numbers from before those edits "
                            "are valid again"}
    assert not target.exists() and ledger(project)[-1]["rolled_back"] is True
    assert "newpkg/sub/mod.py" not in list(session.index.imports_by_file)


@pytest.mark.parametrize("path, content", [(7, "x"), ("a.py", 7), ("../out.py", "x")])
def test_create_refuses_bad_input_before_writing(project, session, path, content):
    assert "error" in run(session, "create_file", {"path": path, "content": content})
    assert not (project / "a.py").exists() and not (project.parent / "out.py").exists()
    assert session.edit_snapshots == []


def test_two_writes_roll_back_newest_first_byte_for_byte(project, session):
    core = project / "pkg/core.py"
    raw_before = core.read_bytes()
    run(session, "edit_lines", {"path": "pkg/core.py", "start_line": 4, "mode": "insert_before", "content": "# a\n# b"})
    run(session, "edit_lines", {"path": "pkg/shapes.py", "start_line": 2, "end_line": 3, "content": "    pass"})
    out = run(session, "rollback_edit", {"steps": "2"})
    assert out["rolled_back_steps"] == 2 and out["restored"] == ["shapes.py", "core.py"]
    assert out["lines_shifted"] == ["shapes.py: +1 (every line below 2)", "core.py: -2 (every line below 5)"]
    assert core.read_bytes() == raw_before and (project / "pkg/shapes.py").read_text() == SHAPES
    assert [s.get("rolled_back") for s in ledger(project)] == [True, True]
    assert run(session, "rollback_edit", {}) == {"error": "nothing to roll back (no writes this session)"}


@pytest.mark.parametrize("steps, undone", [(0, 1), (None, 1), (5, 0)])
def test_rollback_step_counts(project, session, steps, undone):
    for n in (1, 2):
        run(session, "edit_lines", {"path": "pkg/core.py", "start_line": 1, "content": f"LIMIT = {n}"})
    out = run(session, "rollback_edit", {"steps": steps})
    assert len(session.edit_snapshots) == 2 - undone
    if not undone:
        assert out == {"error": "only 2 step(s) on the snapshot stack"}


def test_rollback_marks_exactly_the_steps_it_undid(project, session):
    run(session, "edit_lines", {"path": "pkg/core.py", "start_line": 1, "content": "LIMIT = 7"})
    run(session, "edit_lines", {"path": "pkg/core.py", "start_line": 5, "content": "    return (x"})
    run(session, "rollback_edit", {})
    steps = ledger(project)
    assert [s.get("auto_reverted", False) for s in steps] == [False, True]
    assert steps[0].get("rolled_back") is True and "rolled_back" not in steps[1]
    assert (project / "pkg/core.py").read_text() == CORE


def test_delete_removes_a_tree_and_re_indexes(project, session):
    out = run(session, "delete_file", {"path": "docs"})
    assert out == {"deleted": str(project / "docs"), "was": "directory"}
    assert not (project / "docs").exists() and session.turn_committed_write is True
    assert "docs/deep/notes.py" not in list(session.index.imports_by_file)
    assert run(session, "delete_file", {"path": "notes.py"})["error"].endswith("does not exist")
    assert run(session, "rollback_edit", {}) == {"error": "nothing to roll back (no writes this session)"}


@pytest.mark.parametrize("path", ["", ".", "ROOT", "pkg/..", "pkg/root_link", "pkg/root_link/"])
def test_delete_refuses_the_project_root(project, session, path):
    out = run(session, "delete_file", {"path": str(project) if path == "ROOT" else path})
    assert out == {"error": "refusing to delete the project root"}
    assert (project / "pkg/core.py").exists() and session.turn_committed_write is False


def boom(*args):
    raise OSError(28, "No space left on device")


@pytest.mark.parametrize("tool, tool_input, keys", [
    ("edit_lines", {"path": "pkg/core.py", "start_line": 1, "content": "LIMIT = 8"},
     ["applied", "lines_shifted", "replaced_lines_were", "error"]),
    ("create_file", {"path": "fresh.py", "content": "y = 2\n"}, ["created", "error"]),
])
def test_a_failure_after_the_write_says_the_write_stands(project, session, monkeypatch, tool, tool_input, keys):
    monkeypatch.setattr(c, "_incremental_analyze", boom)
    out = run(session, tool, tool_input)
    assert list(out) == keys
    assert out["error"] == ("OSError: [Errno 28] No space left on device -- the write WAS applied and stays on disk; "
                            "do not repeat it")
    assert len(session.edit_snapshots) == 1 and len(session.edited_originals) == 1
    assert "ledger_step" not in session.edit_snapshots[0]
    monkeypatch.undo()
    back = run(session, "rollback_edit", {})
    assert back["rolled_back_steps"] == 1
    assert (project / "pkg/core.py").read_text() == CORE and not (project / "fresh.py").exists()


def test_a_failure_after_a_rollback_says_the_rollback_stands(project, session, monkeypatch):
    run(session, "edit_lines", {"path": "pkg/core.py", "start_line": 1, "content": "LIMIT = 8"})
    monkeypatch.setattr(editor, "ledger_mark_rolled_back", boom)
    out = run(session, "rollback_edit", {})
    assert list(out) == ["rolled_back_steps", "restored", "error"]
    assert out["error"].endswith(" -- the rollback WAS applied; do not repeat it")
    assert (project / "pkg/core.py").read_text() == CORE and session.edit_snapshots == []


def test_the_restart_heads_up_only_in_the_agent_modules_own_directory(project, session, monkeypatch):
    edit = {"path": "navpane.py", "start_line": 2, "content": "    return '<nav/>'"}
    assert "heads_up" not in run(session, "edit_lines", edit)
    monkeypatch.setattr(c, "__file__", str(project / "colloquy.so"))
    out = run(session, "edit_lines", edit)
    assert out["heads_up"].startswith("this file builds the page the user is LOOKING AT")
    assert "heads_up" not in run(session, "edit_lines", {"path": "pkg/core.py", "start_line": 1, "content": "LIMIT = 1"})
