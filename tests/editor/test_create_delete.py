import os
import stat

import pytest

import editor

from conftest import tree_bytes


def test_create_makes_missing_parents(proj):
    path = str(proj / "a" / "b" / "c" / "new.ts")
    got = editor.create_file(str(proj), path, "export const x = 1;\n")
    assert got == {"created": path, "syntax": "ok"}
    assert (proj / "a" / "b" / "c" / "new.ts").read_bytes() == b"export const x = 1;\n"


@pytest.mark.parametrize("name,content,syntax", [
    ("empty.py", "", "ok"),
    ("notes.txt", "no final line end", None),
    ("crlf.txt", "a\r\nb\n", None),
    ("bad.py", "def f(:\n", "SyntaxError: invalid syntax (line 1)"),
])
def test_create_writes_the_content_unchanged(proj, name, content, syntax):
    got = editor.create_file(str(proj), str(proj / name), content)
    assert got["syntax"] == syntax
    assert (proj / name).read_bytes() == content.encode()


def test_create_never_replaces(proj):
    before = tree_bytes(proj)
    for path in (proj / "sub" / "keep.txt", proj / "sub"):
        assert editor.create_file(str(proj), str(path), "x") == {
            "error": f"{path} already exists -- use edit_lines to change it"}
    assert tree_bytes(proj) == before


def test_create_through_a_file_where_a_directory_is_needed_raises(proj):
    (proj / "plain").write_text("p")
    with pytest.raises(NotADirectoryError):
        editor.create_file(str(proj), str(proj / "plain" / "deeper" / "x.txt"), "x")
    with pytest.raises(FileExistsError):
        editor.create_file(str(proj), str(proj / "plain" / "x.txt"), "x")
    assert (proj / "plain").read_text() == "p"


@pytest.mark.parametrize("rel", [
    "a/b/c/f.txt", "a//b///f.txt", "a/./b/f.txt", "a/b/./f.txt", "new/./f.txt", "x/../y/f.txt",
    "plain/f.txt", "plain/deeper/f.txt", "sub/../z/f.txt", "d/e/../../g/f.txt",
])
def test_parents_are_made_as_the_host_makes_them(tmp_path, rel):
    """create_file against os.makedirs and an exclusive open on a twin tree."""
    outcomes, trees = [], []
    for side in ("engine", "host"):
        root = tmp_path / side
        (root / "sub").mkdir(parents=True)
        (root / "plain").write_text("p")
        path = os.path.join(root, rel)
        try:
            if side == "engine":
                got = editor.create_file(str(root), path, "x")
                outcomes.append("error" if "error" in got else "made")
            else:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "x") as f:
                    f.write("x")
                outcomes.append("made")
        except OSError as e:
            outcomes.append((type(e), e.errno, e.filename[len(str(root)):]))
        trees.append({k[len(str(root)):]: v for k, v in tree_bytes(root).items()})
    assert outcomes[0] == outcomes[1]
    assert trees[0] == trees[1]


LIMITED_CHILD = r"""
import os, resource, sys
import editor
kind, root, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
if kind == "deep":
    try:
        editor.create_file(root, root + "/" + "d/" * n + "f.txt", "x")
    except OSError as e:
        print(e.errno == __import__("errno").ENAMETOOLONG)
else:
    print(editor._within_root(root, root + "/c/l0"),
          editor.resolve_target(root, "c/l0", []) == root + "/c/l0",
          editor.apply_block(root, root + "/c/l0", 1, None, "y\n"))
"""


def _limited(kind, root, n):
    """Runs the call in a child with a small native stack and 2 GiB of
    address space, so a fault shows as the child's death, not ours."""
    import resource
    import subprocess
    import sys

    def limits():
        resource.setrlimit(resource.RLIMIT_STACK, (2 << 20, 2 << 20))

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", LIMITED_CHILD, kind, str(root), str(n)], env=env,
                          preexec_fn=limits, capture_output=True, text=True, timeout=120)


def test_a_very_deep_path_fails_as_too_long_without_exhausting_memory(proj):
    run = _limited("deep", proj, 200000)
    assert (run.returncode, run.stdout) == (0, "True\n"), run.stderr[-2000:]


def test_a_long_chain_of_links_resolves_without_exhausting_the_stack(proj):
    n = 30000
    (proj / "c").mkdir()
    for i in range(n):
        os.symlink(f"l{i + 1}", proj / "c" / f"l{i}")
    (proj / "c" / f"l{n}").write_text("x\n")
    run = _limited("chain", proj, n)
    # The kernel follows at most 40 links, so the edit finds nothing there.
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.startswith("True True {'error': ") and "does not exist" in run.stdout


def test_create_with_a_surrogate_escaped_name(proj):
    name = os.fsdecode(b"caf\xe9.txt")
    path = os.path.join(proj, name)
    assert editor.create_file(str(proj), path, "x\n")["created"] == path
    assert os.path.exists(os.path.join(os.fsencode(proj), b"caf\xe9.txt"))
    assert editor.delete_file(str(proj), path) == {"deleted": path, "was": "file"}


def test_delete_a_file_and_a_tree(proj):
    (proj / "t" / "u").mkdir(parents=True)
    (proj / "t" / "u" / "f.txt").write_text("f")
    (proj / "t" / ".hidden").write_text("h")
    assert editor.delete_file(str(proj), str(proj / "sub" / "keep.txt")) == {
        "deleted": str(proj / "sub" / "keep.txt"), "was": "file"}
    assert editor.delete_file(str(proj), str(proj / "t")) == {"deleted": str(proj / "t"), "was": "directory"}
    assert not (proj / "t").exists() and not (proj / "sub" / "keep.txt").exists()
    missing = str(proj / "nope")
    assert editor.delete_file(str(proj), missing) == {"error": f"{missing} does not exist"}


def test_tree_removal_never_follows_a_link(proj, tmp_path):
    (proj / "t" / "inner").mkdir(parents=True)
    os.symlink(tmp_path / "outside", proj / "t" / "inner" / "out")
    os.symlink(tmp_path / "outside" / "x.txt", proj / "t" / "x_link")
    assert editor.delete_file(str(proj), str(proj / "t"))["was"] == "directory"
    assert not (proj / "t").exists()
    assert (tmp_path / "outside" / "x.txt").read_text() == "outside\n"


def test_links_inside_the_root(proj):
    os.symlink(proj / "sub", proj / "dir_link")
    os.symlink(proj / "sub" / "keep.txt", proj / "file_link")
    for spelling in ("dir_link", "dir_link/"):
        path = os.path.join(proj, spelling)
        assert editor.delete_file(str(proj), path) == {
            "error": f"could not delete {path}: Cannot call rmtree on a symbolic link"}
    assert (proj / "sub" / "keep.txt").exists() and (proj / "dir_link").is_symlink()
    assert editor.delete_file(str(proj), str(proj / "file_link")) == {
        "deleted": str(proj / "file_link"), "was": "file"}
    assert (proj / "sub" / "keep.txt").exists()


def test_the_root_is_never_deleted(proj):
    os.symlink(proj, proj / "self")
    before = tree_bytes(proj)
    for spelling in ("", ".", "sub/..", "self", "sub/../self/"):
        got = editor.delete_file(str(proj), os.path.join(proj, spelling))
        assert got == {"error": "refusing to delete the project root"}, spelling
    assert tree_bytes(proj) == before


@pytest.mark.skipif(os.geteuid() == 0, reason="root ignores permissions")
def test_a_failing_removal_names_the_entry(proj):
    (proj / "t" / "locked").mkdir(parents=True)
    (proj / "t" / "locked" / "f.txt").write_text("f")
    os.chmod(proj / "t" / "locked", stat.S_IRUSR | stat.S_IXUSR)
    try:
        got = editor.delete_file(str(proj), str(proj / "t"))
    finally:
        os.chmod(proj / "t" / "locked", 0o755)
    inner = proj / "t" / "locked" / "f.txt"
    assert got == {"error": f"could not delete {proj / 't'}: [Errno 13] Permission denied: '{inner}'"}
    assert inner.exists()


def test_a_created_file_rolled_back_is_gone_and_its_parents_stay(proj):
    path = proj / "new" / "dir" / "f.txt"
    stack = [editor.take_snapshot({}, str(path))]
    editor.create_file(str(proj), str(path), "x\n")
    assert editor.rollback_steps(stack, 1, str(proj))["restored"] == [str(path) + " (deleted)"]
    assert not path.exists() and path.parent.is_dir()


@pytest.mark.parametrize("call,message", [
    (lambda r: editor.create_file(r, r + "/x.txt", b"bytes"), "content must be a string"),
    (lambda r: editor.create_file(r, 7, "x"), "abs_path must be a string"),
    (lambda r: editor.delete_file(None, r + "/x"), "root must be a string"),
])
def test_bad_input(proj, call, message):
    assert call(str(proj)) == {"error": message}
