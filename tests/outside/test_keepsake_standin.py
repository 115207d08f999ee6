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
