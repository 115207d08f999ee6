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
