import os

import pytest


@pytest.fixture
def proj(tmp_path):
    """A project root with one subdirectory, beside an outside directory and a
    sibling whose name begins with the root's name."""
    root = tmp_path / "proj"
    (root / "sub").mkdir(parents=True)
    (root / "sub" / "keep.txt").write_text("keep\n")
    (tmp_path / "outside").mkdir()
    (tmp_path / "outside" / "x.txt").write_text("outside\n")
    (tmp_path / "proj2").mkdir()
    (tmp_path / "proj2" / "x.txt").write_text("sibling\n")
    return root


@pytest.fixture
def home(tmp_path, monkeypatch):
    h = tmp_path / "sorvo-home"
    monkeypatch.setenv("SORVO_HOME", str(h))
    return h


def tree_bytes(top):
    """Every file under top with its bytes, links by their target."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            p = os.path.join(dirpath, name)
            if os.path.islink(p):
                out[p] = ("link", os.readlink(p))
            elif os.path.isfile(p):
                with open(p, "rb") as f:
                    out[p] = f.read()
    return out
