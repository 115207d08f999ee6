import difflib
import random

import pytest

import editor


def _expected(touched):
    chunks = []
    for path in sorted(touched):
        old = touched[path] or ""
        try:
            with open(path, encoding="utf-8") as f:
                new = f.read()
        except OSError:
            new = ""
        if old == new:
            continue
        name = path.replace("\\", "/").rsplit("/", 1)[-1]
        chunk = "\n".join(difflib.unified_diff(old.splitlines(), new.splitlines(), "a/" + name, "b/" + name,
                                               lineterm=""))
        if chunk:
            chunks.append(chunk)
    return "\n\n".join(chunks)


def _random_text(rng, n):
    words = ["x = 1", "", "pass", "return y", "}", "def f():", "    a += 1"]
    return "".join(rng.choice(words) + rng.choice(["\n", "\n", "\r\n", "\x0c"]) for _ in range(n))


def _random_edit(rng, text):
    lines = text.splitlines(keepends=True)
    for _ in range(rng.randint(1, 6)):
        i = rng.randint(0, len(lines))
        op = rng.randrange(3)
        if op == 0 and lines:
            del lines[min(i, len(lines) - 1)]
        elif op == 1:
            lines.insert(i, f"new {rng.randint(0, 99)}\n")
        elif lines:
            lines[min(i, len(lines) - 1)] = "changed\n"
    return "".join(lines)


@pytest.mark.parametrize("size", [0, 5, 40, 260])
def test_matches_difflib_on_random_edits(tmp_path, size):
    rng = random.Random(size)
    touched = {}
    for i in range(6):
        path = tmp_path / f"d{i % 2}" / f"f{i}.py"
        path.parent.mkdir(exist_ok=True)
        old = _random_text(rng, size)
        path.write_text(_random_edit(rng, old), newline="")
        touched[str(path)] = old
    got = editor.session_diff(touched)
    assert got == _expected(touched)
    if size:
        assert got.startswith("--- a/")


def test_shapes(tmp_path):
    long = "".join(f"line {i}\n" for i in range(30))
    cases = {
        "same.txt": ("a\nb\n", b"a\nb\n"),
        "ends.txt": ("a\nb", b"a\r\nb\r\n"),
        "created.txt": (None, b"n1\nn2\n"),
        "gone.txt": ("g1\ng2\n", None),
        "long.txt": (long, long.replace("line 15\n", "LINE 15\n").encode()),
    }
    touched = {}
    for name, (old, new) in cases.items():
        p = tmp_path / name
        if new is not None:
            p.write_bytes(new)
        touched[str(p)] = old
    got = editor.session_diff(touched)
    assert got == _expected(touched)
    chunks = got.split("\n\n")
    assert [c.splitlines()[0] for c in chunks] == ["--- a/created.txt", "--- a/gone.txt", "--- a/long.txt"]
    assert chunks[0].splitlines()[2] == "@@ -0,0 +1,2 @@"
    assert chunks[1].splitlines()[2] == "@@ -1,2 +0,0 @@"
    assert chunks[2].splitlines()[2:] == ["@@ -13,7 +13,7 @@", " line 12", " line 13", " line 14", "-line 15",
                                          "+LINE 15", " line 16", " line 17", " line 18"]
    assert editor.session_diff({}) == ""


def test_files_with_one_base_name_keep_path_order(tmp_path):
    touched = {}
    for d in ("b", "a"):
        p = tmp_path / d / "same.py"
        p.parent.mkdir()
        p.write_text(f"{d} new\n")
        touched[str(p)] = f"{d} old\n"
    got = editor.session_diff(touched)
    assert got == _expected(touched)
    assert got.count("--- a/same.py") == 2 and got.index("-a old") < got.index("-b old")


def test_a_file_that_is_not_utf8_raises(tmp_path):
    p = tmp_path / "bin.txt"
    p.write_bytes(b"\xff\xfe")
    with pytest.raises(UnicodeDecodeError):
        editor.session_diff({str(p): "x\n"})
