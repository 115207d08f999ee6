import os

import pytest

import editor

FIVE = "1\n2\n3\n4\n5\n"
END_6 = "end_line 6 is out of range (start 5, file has 5 lines)"
START_6 = "start_line 6 is out of range (file has 5 lines)"
NOT_FOUND = ("anchor not found in the file's current text -- re-read the region (it may have changed) "
             "or address by line number")

# (id, start, end, content, mode, anchor, expected: (new text, replaced, at) or an error text)
FIVE_CASES = [
    ("replace two", 3, 4, "a\nb\n", "replace", None, ("1\n2\na\nb\n5\n", ["3", "4"], 3)),
    ("replace one by default", 2, None, "x", "replace", None, ("1\nx\n3\n4\n5\n", ["2"], 2)),
    ("empty content deletes", 2, 3, "", "replace", None, ("1\n4\n5\n", ["2", "3"], 2)),
    ("end below start", 3, 2, "x", "replace", None, "end_line 2 is out of range (start 3, file has 5 lines)"),
    ("end past n", 5, 6, "x", "replace", None, END_6),
    ("before n + 1", 6, None, "x\n", "insert_before", None, ("1\n2\n3\n4\n5\nx\n", [], 6)),
    ("after n", 5, 99, "x", "insert_after", None, ("1\n2\n3\n4\n5\nx\n", [], 5)),
    ("after n + 1", 6, None, "x", "insert_after", None, START_6),
    ("before first", 1, None, "x\ny", "insert_before", None, ("x\ny\n1\n2\n3\n4\n5\n", [], 1)),
    ("line 0", 0, None, "x", "replace", None, "start_line 0 is out of range (file has 5 lines)"),
    ("negative", -2, None, "x", "insert_before", None, "start_line -2 is out of range (file has 5 lines)"),
    ("huge start", 10**30, None, "x", "replace", None,
     "start_line 1000000000000000000000000000000 is out of range (file has 5 lines)"),
    ("huge end", 1, 2**70, "x", "replace", None,
     f"end_line {2**70} is out of range (start 1, file has 5 lines)"),
    ("anchor across lines", None, None, "X\n", "replace", "3\n4", ("1\n2\nX\n5\n", ["3", "4"], 3)),
    ("anchor ending in LF", None, None, "X\n", "replace", "4\n", ("1\n2\n3\nX\n", ["4", "5"], 4)),
    ("anchor at the final LF", None, None, "X\n", "replace", "5\n", END_6),
    ("after anchor's last line", None, None, "X", "insert_after", "2\n3", ("1\n2\n3\nX\n4\n5\n", [], 3)),
    ("after anchor at final LF", None, None, "X", "insert_after", "5\n", START_6),
    ("before anchor", None, 5, "X", "insert_before", "3", ("1\n2\nX\n3\n4\n5\n", [], 3)),
    ("anchor beats start", 1, 1, "X", "replace", "4", ("1\n2\n3\nX\n5\n", ["4"], 4)),
    ("anchor twice", None, None, "X", "replace", "\n",
     "anchor occurs 5 times -- include more surrounding text so it matches exactly once"),
    ("anchor missing", 99, None, "X", "replace", "zz", NOT_FOUND),
    ("empty anchor is absent", 2, None, "X", "replace", "", ("1\nX\n3\n4\n5\n", ["2"], 2)),
    ("nothing addresses", None, None, "X", "replace", "", "give either start_line or anchor"),
    ("mode before anchor", None, None, "X", "append", "zz",
     "unknown mode 'append' (replace | insert_before | insert_after)"),
]


def _run(proj, text, start, end, content, mode, anchor, name="f.txt"):
    f = proj / name
    f.write_bytes(text.encode())
    got = editor.apply_block(str(proj), str(f), start, end, content, mode, anchor)
    return f, got


def _check(f, got, text, expected):
    if isinstance(expected, str):
        assert got == {"error": expected}
        assert f.read_bytes() == text.encode()
    else:
        new, replaced, at = expected
        assert got == {"replaced": replaced, "at": at, "syntax": None}
        assert f.read_bytes() == new.encode()


@pytest.mark.parametrize("row,start,end,content,mode,anchor,expected", FIVE_CASES, ids=[c[0] for c in FIVE_CASES])
def test_five_line_file(proj, row, start, end, content, mode, anchor, expected):
    f, got = _run(proj, FIVE, start, end, content, mode, anchor)
    _check(f, got, FIVE, expected)


OTHER_CASES = [
    ("empty: before 1", "", 1, None, "x", "insert_before", None, ("x\n", [], 1)),
    ("empty: replace 1", "", 1, None, "x", "replace", None, "start_line 1 is out of range (file has 0 lines)"),
    ("empty: after 1", "", 1, None, "x", "insert_after", None, "start_line 1 is out of range (file has 0 lines)"),
    ("form feed splits a line", "a\x0cb\nc\n", 2, None, "X", "replace", None, ("a\x0cX\nc\n", ["b"], 2)),
    ("form feed stays in replaced", "a\x0cb\nc\n", 1, None, "X", "replace", None, ("X\nb\nc\n", ["a\x0c"], 1)),
    ("anchors count LF only", "a\x0cb\nc\n", None, None, "X\n", "replace", "c", ("a\x0cX\nc\n", ["b"], 2)),
    ("no overlap", "aaa\nb\n", None, None, "X", "replace", "aa", ("X\nb\n", ["aaa"], 1)),
    ("after an unended last line", "a\nb", 2, None, "c", "insert_after", None, ("a\nb\nc\n", [], 2)),
    ("before n + 1 of an unended line", "a\nb", 3, None, "c\nd", "insert_before", None, ("a\nb\nc\nd\n", [], 3)),
    ("empty block keeps an unended line", "a\nb", 2, None, "", "insert_after", None, ("a\nb", [], 2)),
    ("replace an unended last line", "a\nb", 2, None, "c", "replace", None, ("a\nc\n", ["b"], 2)),
    ("universal newlines", "a\rb\r\nc\n", 2, None, "X", "replace", None, ("a\nX\nc\n", ["b"], 2)),
    ("content line ends kept", "a\nb\n", 1, None, "x\x0by\u2028", "replace", None,
     ("x\x0by\u2028\nb\n", ["a"], 1)),
    ("BOM stays in line 1", "\ufeffa\nb\n", 2, None, "B", "replace", None, ("\ufeffa\nB\n", ["b"], 2)),
    ("BOM is line 1's text", "\ufeffa\nb\n", 1, None, "A", "replace", None, ("A\nb\n", ["\ufeffa"], 1)),
]


@pytest.mark.parametrize("row,text,start,end,content,mode,anchor,expected", OTHER_CASES,
                         ids=[c[0] for c in OTHER_CASES])
def test_other_shapes(proj, row, text, start, end, content, mode, anchor, expected):
    f, got = _run(proj, text, start, end, content, mode, anchor)
    _check(f, got, text, expected)


@pytest.mark.parametrize("before,start,content,mode,after", [
    (b"a\r\nb\r\n", 1, "x\r\ny", "replace", b"x\r\ny\r\nb\r\n"),
    (b"a\r\nb", 2, "c", "insert_after", b"a\r\nb\r\nc\r\n"),
    (b"a\r\nb\nc\r\n", 2, "B", "replace", b"a\r\nB\r\nc\r\n"),
    (b"a\nb\r\n", 1, "x", "replace", b"x\nb\n"),
    (b"a\nb\n", 1, "x\r\n", "replace", b"x\r\nb\n"),
])
def test_crlf_files_keep_crlf(proj, before, start, content, mode, after):
    f = proj / "w.txt"
    f.write_bytes(before)
    editor.apply_block(str(proj), str(f), start, None, content, mode)
    assert f.read_bytes() == after


def test_python_verdicts_against_the_text_before(proj):
    f = proj / "m.py"
    f.write_bytes("\ufeffx = 1\ny = 2\n".encode())
    assert editor.apply_block(str(proj), str(f), 2, None, "y = 3\n")["syntax"] == "ok"
    assert f.read_bytes() == "\ufeffx = 1\ny = 3\n".encode()
    got = editor.apply_block(str(proj), str(f), 2, None, "def (:\n")
    assert got["syntax"].startswith("SyntaxError: ") and got["syntax"].endswith("(line 2)")
    js = proj / "a.js"
    js.write_text("let a = 1;\n")
    assert editor.apply_block(str(proj), str(js), 1, None, "let a = (;\n")["syntax"].startswith("javascript ")


def test_mode_bits_and_links_survive(proj):
    target = proj / "sub" / "real.txt"
    target.write_text("1\n2\n")
    os.chmod(target, 0o604)
    link = proj / "link.txt"
    link.symlink_to("sub/real.txt")
    editor.apply_block(str(proj), str(link), 1, None, "one")
    assert link.is_symlink() and target.read_text() == "one\n2\n"
    assert os.stat(target).st_mode & 0o777 == 0o604
    assert sorted(os.listdir(proj / "sub")) == ["keep.txt", "real.txt"]


def test_missing_file_reported_before_the_mode(proj):
    path = str(proj / "none.txt")
    assert editor.apply_block(str(proj), path, 1, None, "x", "bogus") == {
        "error": f"{path} does not exist (create_file makes new files)"}


def test_host_errors_leave_the_file(proj):
    bad = proj / "latin1.txt"
    bad.write_bytes(b"ok\ncaf\xe9\n")
    with pytest.raises(UnicodeDecodeError, match="position 6"):
        editor.apply_block(str(proj), str(bad), 1, None, "x")
    assert bad.read_bytes() == b"ok\ncaf\xe9\n"
    with pytest.raises(IsADirectoryError, match=r"\[Errno 21\] Is a directory"):
        editor.apply_block(str(proj), str(proj / "sub"), 1, None, "x")


def test_a_directory_refusing_the_temporary_file_gets_an_in_place_write(proj):
    if os.geteuid() == 0:
        pytest.skip("root ignores permissions")
    d = proj / "ro"
    d.mkdir()
    f = d / "f.txt"
    f.write_text("a\n")
    os.chmod(d, 0o555)
    try:
        editor.apply_block(str(proj), str(f), 1, None, "b")
        assert f.read_text() == "b\n" and os.listdir(d) == ["f.txt"]
    finally:
        os.chmod(d, 0o755)


@pytest.mark.parametrize("args,message", [
    (("3", None, "x", "replace", None), "start_line must be an integer or null"),
    ((1, 2.0, "x", "replace", None), "end_line must be an integer or null"),
    ((True, None, "x", "replace", None), "start_line must be an integer or null"),
    ((1, None, None, "replace", None), "content must be a string"),
    ((1, None, "x", None, None), "mode must be a string"),
    ((1, None, "x", "replace", 5), "anchor must be a string"),
])
def test_bad_input(proj, args, message):
    f = proj / "f.txt"
    f.write_text(FIVE)
    assert editor.apply_block(str(proj), str(f), *args) == {"error": message}
    assert f.read_text() == FIVE
