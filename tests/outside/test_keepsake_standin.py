import os
import stat

import pytest

import keepsake


@pytest.fixture
def home(tmp_path, monkeypatch):
    h = tmp_path / "home"
    monkeypatch.setenv("SORVO_HOME", str(h))
    return h


def test_one_directory_for_every_spelling_of_a_root(tmp_path, home):
    root = tmp_path / "proj"
    (root / "sub").mkdir(parents=True)
    link = tmp_path / "link"
    link.symlink_to(root)
    forms = [root, str(root), str(root) + "/", str(root / "sub" / ".."), link, os.fsencode(str(root))]
    dirs = {keepsake.project_dir(f) for f in forms}
    assert len(dirs) == 1
    (d,) = dirs
    assert d.parent == home / "projects" and len(d.name) == 40
    assert not d.exists()


def test_ensure_makes_a_private_directory_and_reads_the_setting_per_call(tmp_path, home, monkeypatch):
    root = tmp_path / "proj"
    root.mkdir()
    d = keepsake.ensure_sorvo_dir(root)
    assert d.is_dir() and stat.S_IMODE(d.stat().st_mode) == 0o700
    assert keepsake.ensure_sorvo_dir(root) == d
    monkeypatch.setenv("SORVO_HOME", str(tmp_path / "other"))
    assert keepsake.project_dir(root).parent == tmp_path / "other" / "projects"


def test_memories_round_trip_through_files_in_the_data_directory(tmp_path, home):
    root = tmp_path / "proj"
    root.mkdir()
    assert keepsake.load_index(root) == ""
    saved = keepsake.remember(root, "Build Steps", "how to build", "run make", "convention")
    assert saved["saved"] == "Build Steps" and saved["replaced"] is False
    keepsake.remember(root, "flaky/../test", "", "retry once", None)
    assert keepsake.remember(root, "build steps", "how to build, again", "run ninja", "decision")["replaced"]
    assert keepsake.recall(str(root), "BUILD STEPS") == {
        "name": "build steps", "type": "decision", "description": "how to build, again", "body": "run ninja"}
    assert keepsake.recall(root, "flaky/../test")["type"] == "finding"
    assert keepsake.load_index(root) == "- build steps [decision]: how to build, again\n- flaky/../test [finding]"
    files = sorted(p.name for p in (keepsake.project_dir(root) / "memories").iterdir())
    assert files == ["build-steps.json", "flaky-test.json"]
    assert not list(root.iterdir())
    assert keepsake.forget(root, "flaky/../test") == {"forgotten": "flaky/../test"}
    assert keepsake.load_index(root) == "- build steps [decision]: how to build, again"


@pytest.mark.parametrize("call, error", [
    (lambda r: keepsake.remember(r, "x", "", "", "rumour"), "unknown memory type 'rumour'"),
    (lambda r: keepsake.remember(r, "--//--", "", "", "finding"), "a memory needs a name"),
    (lambda r: keepsake.recall(r, "nope"), "no memory named 'nope'"),
    (lambda r: keepsake.forget(r, "nope"), "no memory named 'nope'"),
    (lambda r: keepsake.recall(r, "!!!"), "no memory named '!!!'"),
])
def test_memory_errors_are_records(tmp_path, home, call, error):
    root = tmp_path / "proj"
    root.mkdir()
    result = call(root)
    assert list(result) == ["error"] and result["error"].startswith(error)
