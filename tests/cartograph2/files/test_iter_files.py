"""The project walk and the ignore file."""
import os

import pytest


def make(root, *paths, text="x\n"):
    for p in paths:
        f = root / p
        f.parent.mkdir(parents=True, exist_ok=True)
        f.write_text(text)


def walk(c2, target, skip_dirs=None):
    """The yielded paths, relative to the target and sorted (the walk itself does not sort)."""
    out = [os.path.relpath(p, target) for p in c2.iter_files(str(target), skip_dirs)]
    assert len(out) == len(set(out)), "a file was yielded twice"
    return sorted(out)


def test_walk_yields_every_file_below_the_target_once(c2, tmp_path):
    make(tmp_path, "a.py", "pkg/b.py", "pkg/deep/c.txt", ".hidden/d.py", ".env.local")
    paths = list(c2.iter_files(str(tmp_path), []))
    assert all(p.startswith(str(tmp_path) + os.sep) and isinstance(p, str) for p in paths)
    assert walk(c2, tmp_path, []) == [".env.local", ".hidden/d.py", "a.py", "pkg/b.py", "pkg/deep/c.txt"]


def test_default_and_given_skip_lists(c2, tmp_path):
    make(tmp_path, "src/a.py", "node_modules/x/i.js", ".git/HEAD", "Build/out.o", "src/vendor_notes.txt")
    assert walk(c2, tmp_path) == ["src/a.py", "src/vendor_notes.txt"]
    # an empty list means no default names; a given list replaces the default
    assert walk(c2, tmp_path, []) == [".git/HEAD", "Build/out.o", "node_modules/x/i.js", "src/a.py",
                                      "src/vendor_notes.txt"]
    assert walk(c2, tmp_path, ["SRC"]) == [".git/HEAD", "Build/out.o", "node_modules/x/i.js"]


def test_a_file_named_like_a_skip_entry_is_skipped(c2, tmp_path):
    make(tmp_path, "tools/build", "tools/run.sh")
    assert walk(c2, tmp_path, ["build"]) == ["tools/run.sh"]


def test_components_above_the_target_are_not_tested(c2, tmp_path):
    project = tmp_path / "build" / "proj"
    make(project, "main.py", "build/gen.py")
    assert walk(c2, project, ["build"]) == ["main.py"]


def test_ignore_file(c2, tmp_path):
    (tmp_path / ".sorvoignore").write_text(
        "\n# old copies\n   \nBackups\r\nthird_party # vendored\n  generated  \x0cspaced name\nsub/dir\n")
    make(tmp_path, "backups/old.py", "src/BACKUPS/x.py", "third_party/t.py", "generated/g.py",
         "spaced name/s.py", "sub/dir/d.py", "keep.py")
    assert c2.load_ignore(str(tmp_path)) == {"Backups", "third_party # vendored", "generated", "spaced name",
                                             "sub/dir"}
    assert walk(c2, tmp_path, []) == [".sorvoignore", "keep.py", "sub/dir/d.py", "third_party/t.py"]


def test_ignore_file_edge_cases(c2, tmp_path):
    assert c2.load_ignore(str(tmp_path)) == set()
    (tmp_path / ".sorvoignore").write_text("# only comments\n\n   # indented comment\n")
    assert c2.load_ignore(str(tmp_path)) == set()
    (tmp_path / ".sorvoignore").write_bytes("\ufeffold\nold\n".encode())
    assert c2.load_ignore(str(tmp_path)) == {"\ufeffold", "old"}
    (tmp_path / ".sorvoignore").unlink()
    (tmp_path / ".sorvoignore").mkdir()
    assert c2.load_ignore(str(tmp_path)) == set()
    assert c2.load_ignore(str(tmp_path / "missing")) == set()


def test_only_the_root_ignore_file_counts(c2, tmp_path):
    make(tmp_path, "sub/.sorvoignore", text="lib\n")
    make(tmp_path, "sub/lib/a.py")
    assert walk(c2, tmp_path, []) == ["sub/.sorvoignore", "sub/lib/a.py"]


def test_ignore_file_that_is_not_utf8_fails_the_walk_lazily(c2, tmp_path):
    make(tmp_path, "a.py")
    (tmp_path / ".sorvoignore").write_bytes(b"caf\xe9\n")
    with pytest.raises(UnicodeDecodeError):
        c2.load_ignore(str(tmp_path))
    it = c2.iter_files(str(tmp_path))
    with pytest.raises(UnicodeDecodeError):
        next(it)
    assert list(it) == []


def test_walk_is_lazy(c2, tmp_path):
    make(tmp_path, "a/x.py", "b/y.py")
    it = c2.iter_files(str(tmp_path), [])
    (tmp_path / ".sorvoignore").write_text("a\n")  # read at the first element, not at the call
    assert sorted(os.path.relpath(p, tmp_path) for p in it) == [".sorvoignore", "b/y.py"]


def test_file_target(c2, tmp_path):
    make(tmp_path, "build/gen.py")
    (tmp_path / "build" / ".sorvoignore").write_bytes(b"\xff")  # never read for a file target
    target = str(tmp_path / "build" / "gen.py")
    assert list(c2.iter_files(target, ["build", "gen.py"])) == [target]


def test_missing_target_yields_nothing(c2, tmp_path):
    assert list(c2.iter_files(str(tmp_path / "nope"))) == []


def test_links(c2, tmp_path):
    outside = tmp_path / "outside"
    make(outside, "credentials", "tree/secret.py")
    root = tmp_path / "proj"
    make(root, "src/a.py", "shared/b.py")
    (root / "creds").symlink_to(outside / "credentials")
    (root / "escape").symlink_to(outside / "tree", target_is_directory=True)
    (root / "src" / "b_link.py").symlink_to(root / "shared" / "b.py")
    (root / "src" / "loop").symlink_to(root, target_is_directory=True)
    (root / "src" / "hop").symlink_to(root / "creds")  # inside link to an outside link
    (root / "dangling").symlink_to(tmp_path / "gone")
    assert walk(c2, root, []) == ["shared/b.py", "src/a.py", "src/b_link.py"]


def test_link_to_a_file_inside_a_linked_root(c2, tmp_path):
    real = tmp_path / "real"
    make(real, "a.py")
    (real / "a_link.py").symlink_to(real / "a.py")
    alias = tmp_path / "alias"
    alias.symlink_to(real, target_is_directory=True)
    assert walk(c2, alias, []) == ["a.py", "a_link.py"]


def test_unlistable_directory_is_passed_over(c2, tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root lists every directory")
    make(tmp_path, "open/a.py", "closed/b.py")
    (tmp_path / "closed").chmod(0)
    try:
        assert walk(c2, tmp_path, []) == ["open/a.py"]
    finally:
        (tmp_path / "closed").chmod(0o755)


def test_target_joined_as_given(c2, tmp_path, monkeypatch):
    make(tmp_path, "pkg/a.py")
    monkeypatch.chdir(tmp_path)
    assert list(c2.iter_files("pkg", [])) == [os.path.join("pkg", "a.py")]
    assert list(c2.iter_files("pkg/", [])) == ["pkg/a.py"]
