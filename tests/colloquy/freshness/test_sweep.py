import hashlib
import os

import pytest

import _sorvo_testhooks as hooks
import cartograph2
import colloquy
from fresh_helpers import Session, bump, write_tree


def indexed(root):
    s = Session()
    colloquy._incremental_analyze(s, root)
    return s


def test_the_skip_set_is_the_default_list_and_the_data_directory():
    assert colloquy._LIVE_SCAN_SKIP_DIRS == frozenset(cartograph2.DEFAULT_SKIP_DIRS) | {".sorvo"}


@pytest.mark.parametrize("session", [Session(), Session(_parse_cache=None)], ids=["absent", "None"])
def test_no_parse_cache_counts_as_moved(project, session):
    assert colloquy._signatures_moved(session, str(project)) is True


def same_time(path, text):
    st = os.stat(path)
    path.write_text(text)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


CHANGES = [
    ("nothing", lambda r: None, False),
    ("new time, same size", lambda r: bump(r / "pkg/base.py"), True),
    ("one byte more, same time", lambda r: same_time(r / "pkg/base.py", (r / "pkg/base.py").read_text() + "#"), True),
    ("new file", lambda r: (r / "pkg/new.py").write_text("x = 1\n"), True),
    ("new non-source file", lambda r: (r / "notes.txt").write_text("x"), True),
    ("file in .sorvo", lambda r: write_tree(r, {".sorvo/state.json": "{}"}), False),
    ("file in a skipped directory", lambda r: write_tree(r, {"node_modules/other/x.js": "1"}), False),
    ("file in an ignored directory", lambda r: write_tree(r, {"generated/x.py": "x = 1\n"}), False),
    ("deleted file", lambda r: (r / "web/site.js").unlink(), True),
    ("deleted non-source file", lambda r: (r / "README.md").unlink(), True),
]


@pytest.mark.parametrize("name, change, moved", CHANGES, ids=[c[0] for c in CHANGES])
def test_the_sweep_sees_what_the_walk_sees(project, name, change, moved):
    (project / ".sorvoignore").write_text("generated\n")
    s = indexed(project)
    assert colloquy._signatures_moved(s, str(project)) is False
    change(project)
    assert colloquy._signatures_moved(s, str(project)) is moved
    colloquy._incremental_analyze(s, project)
    assert colloquy._signatures_moved(s, str(project)) is False


def test_a_file_vanishing_before_its_status(project):
    s = indexed(project)
    victim = str((project / "pkg/app.py").resolve())
    hooks.set_walk_probe(lambda p: os.unlink(p) if p == victim else None)
    try:
        assert colloquy._signatures_moved(s, str(project)) is True
        (project / "pkg/app.py").write_text("x = 1\n")
        assert colloquy._project_signature(str(project)) is None
    finally:
        hooks.set_walk_probe(None)


def test_the_signature_text(project):
    base = project.resolve()
    lines = []
    for p in cartograph2.iter_files(base, colloquy._LIVE_SCAN_SKIP_DIRS):
        st = os.stat(p)
        lines.append(f"{os.path.relpath(p, base)}:{st.st_mtime_ns}:{st.st_size}")
    want = hashlib.sha1("\n".join(lines).encode()).hexdigest()
    assert colloquy._project_signature(str(project)) == want


def test_an_empty_tree_signs_the_empty_text(tmp_path):
    (tmp_path / "empty").mkdir()
    assert colloquy._project_signature(str(tmp_path / "empty")) == hashlib.sha1(b"").hexdigest()


def test_the_signature_does_not_depend_on_how_the_root_is_named(project, tmp_path, monkeypatch):
    want = colloquy._project_signature(str(project))
    link = tmp_path / "link"
    link.symlink_to(project)
    monkeypatch.chdir(project.parent)
    assert colloquy._project_signature(str(link)) == want
    assert colloquy._project_signature("proj") == want
    assert colloquy._project_signature(str(project)) == want


@pytest.mark.parametrize(
    "change",
    [
        lambda r: (r / "README.md").rename(r / "READ.md"),
        lambda r: bump(r / "README.md"),
        lambda r: (r / "data/new.bin").write_bytes(b""),
    ],
    ids=["rename", "touch", "new empty file"],
)
def test_the_signature_moves_with_the_tree(project, change):
    before = colloquy._project_signature(str(project))
    change(project)
    assert colloquy._project_signature(str(project)) != before


def test_a_name_that_is_not_utf8_enters_as_its_bytes(tmp_path):
    root = tmp_path / "p"
    root.mkdir()
    name = os.fsdecode(b"caf\xe9.txt")
    (root / name).write_bytes(b"x")
    sig = colloquy._project_signature(str(root))
    st = os.stat(root / name)
    assert sig == hashlib.sha1(b"caf\xe9.txt:%d:%d" % (st.st_mtime_ns, st.st_size)).hexdigest()
    assert colloquy._project_signature(str(root)) == sig
    s = Session()
    colloquy._incremental_analyze(s, root)
    assert colloquy._signatures_moved(s, str(root)) is False
