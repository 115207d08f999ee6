"""Live source reads: windows, the line model, the raw-file fallback, the root
confinement and the project file list."""
import os
import random

import pytest

import cartograph2
import colloquy
from flowmaps import build

CAP = colloquy.TOOL_RESULT_MAX_CHARS
SPAN = "(symbol spans 100-299)"


def big_function():
    head = "".join(f"# line {i}\n" for i in range(1, 100))
    return head + "def big(a):\n" + "".join(f"    x{i} = {i}\n" for i in range(101, 300)) + "\ndef small():\n    pass\n"


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("read") / "proj"
    ix = build(root, {"src/app.py": big_function(), "README.md": "# Readme\n",
                      "docs/guide.md": "".join(f"g{i}\n" for i in range(1, 101)),
                      "node_modules/dep.js": "x\n", "vendor/skip.txt": "x\n", ".sorvoignore": "# c\nvendor\n"})
    (root.parent / "secret.txt").write_text("outside\n")
    os.symlink(root.parent / "secret.txt", root / "link_out.txt")
    os.symlink(root / "README.md", root / "link_in.txt")
    return root, ix


def lines(a, b):
    return "\n".join(f"    x{i} = {i}" if i > 100 else "def big(a):" for i in range(a, b + 1))


@pytest.mark.parametrize("window, shown, note", [
    ((150, 160), (150, 160), None),
    ((90, 160), (100, 160), "window clamped to the symbol's span; showing lines 100-160 " + SPAN),
    ((250, 400), (250, 299), "window clamped to the symbol's span; showing lines 250-299 " + SPAN),
    ((400, 420), (100, 299), "requested window [400, 420] is outside the symbol's span (100-299); showing the whole symbol"),
    ((160, 150), (100, 299), "ignored window [160, 150] (start after end); showing the whole symbol, lines 100-299"),
    ((150, None), (150, 299), None),
    ((100, 299), (100, 299), None),
    ((None, 50), (100, 299), "ignored window [100, 50] (start after end); showing the whole symbol, lines 100-299"),
    ((350, None), (100, 299), "ignored window [350, 299] (start after end); showing the whole symbol, lines 100-299"),
    ((None, None), (100, 299), None),
])
def test_window_rules(tree, window, shown, note):
    _, ix = tree
    r = ix.read_source("big", *window)
    brief = ix._resolve_one("big")
    assert list(r) == list(brief) + ["start_line", "end_line"] + (["window_note"] if note else []) + ["source"]
    assert (r["start_line"], r["end_line"]) == shown and r.get("window_note") == note
    assert r["source"] == lines(*shown)


def test_module_reads_the_whole_current_file(tree):
    _, ix = tree
    r = ix.read_source("src/app.py")
    assert (r["start_line"], r["end_line"]) == (1, 302) and r["source"].startswith("# line 1\n")


@pytest.mark.parametrize("cap, cut", [(300, 300), (None, None), (0, 0), (-5, 0), (10 ** 6, None)])
def test_character_cap(tree, cap, cut):
    _, ix = tree
    whole = ix.read_source("big", 150, 200)["source"]
    r = ix.read_source("big", 150, 200, max_chars=cap)
    if cut is None:
        assert r["source"] == whole and "truncated" not in r
    else:
        assert r["source"] == whole[:cut] and list(r)[-1] == "truncated"
        assert r["truncated"] == (f"showing the first {cut} characters of a {len(whole)}-character span -- narrow "
                                  "the line window (or read a smaller symbol) for the rest")
    assert "truncated" not in ix.read_source("big", 150, 200, max_chars=len(whole))


@pytest.mark.parametrize("args, kw, what, shown", [
    (("5",), {}, "start_line", "'5'"), ((1, 2.0), {}, "end_line", "2.0"),
    ((), {"max_chars": "9"}, "max_chars", "'9'"), ((True,), {}, "start_line", "True"),
])
def test_bounds_must_be_whole_numbers(tree, args, kw, what, shown):
    _, ix = tree
    assert ix.read_source("big", *args, **kw) == {"error": f"{what} must be a whole number or null, got {shown}"}


def test_line_model(tmp_path):
    raw = b"\xef\xbb\xbfa\r\nb\x0cc\rd\x1ce\n\xff\xfef\xe2\x80\xa8g\n"
    root = tmp_path / "p"
    root.mkdir()
    (root / "data.bin").write_bytes(raw)
    ix = colloquy.CodeIndex({"edges": [], "files": []}, str(root))
    r = ix.read_source("data.bin")
    want = raw.decode("utf-8", "replace").splitlines()
    assert r["source"] == "\n".join(want) and r["end_line"] == len(want) == 7
    assert r["source"].startswith("\ufeffa\nb\nc\nd\ne\n\ufffd\ufffdf")


def test_line_model_matches_the_host_on_random_bytes(tmp_path):
    rng = random.Random(7)
    pieces = [b"a", b"\xc3\xa9", b"\r", b"\n", b"\r\n", b"\x0b", b"\x0c", b"\x1d", b"\xc2\x85", b"\xe2\x80\xa9",
              b"\xff", b"\xe2\x80", b" ", b"\xf0\x9f\x98\x80"]
    ix = colloquy.CodeIndex({"edges": [], "files": []}, str(tmp_path))
    for i in range(200):
        raw = b"".join(rng.choice(pieces) for _ in range(rng.randint(0, 12)))
        (tmp_path / f"r{i}.dat").write_bytes(raw)
        want = raw.decode("utf-8", "replace").splitlines()
        r = ix.read_source(f"r{i}.dat")
        assert r["source"] == "\n".join(want) and r["end_line"] == len(want), raw


@pytest.mark.parametrize("name, rel", [("README.md", "README.md"), ("\\docs\\guide.md", "docs/guide.md"),
                                       ("  /docs/guide.md ", "docs/guide.md"), ("./src/app.py", "./src/app.py"),
                                       ("link_in.txt", "link_in.txt")])
def test_raw_file_fallback(tree, name, rel):
    _, ix = tree
    r = ix.read_source(name, max_chars=5)
    # the raw form is capped like a symbol's slice
    assert list(r) == ["id", "path", "start_line", "end_line", "kind", "not_indexed", "note", "source", "truncated"]
    assert len(r["source"]) == 5
    assert r["id"] == r["path"] == rel and r["kind"] == "file" and r["not_indexed"] is True
    assert r["note"] == "read as a raw file -- not in the code map (no symbols/edges for it)"


@pytest.mark.parametrize("window, shown, source, note", [
    ((90, 200), (90, 100), "\n".join(f"g{i}" for i in range(90, 101)), None),
    ((150, None), (1, 100), None, "ignored window [150, 100] (start after end); showing the whole file"),
    ((150, 200), (150, 100), "", None),
    ((0, 5), (1, 5), "g1\ng2\ng3\ng4\ng5", None),
])
def test_raw_windows(tree, window, shown, source, note):
    _, ix = tree
    r = ix._read_raw_file("docs/guide.md", *window)
    assert (r["start_line"], r["end_line"]) == shown and r.get("window_note") == note
    if source is not None:
        assert r["source"] == source
    if note:
        assert list(r)[-2:] == ["window_note", "source"]


@pytest.mark.parametrize("name", ["../secret.txt", "src/../../secret.txt", "link_out.txt", "docs", "missing.md",
                                  "/etc/hostname", " / ", "a\x00b", "src/app.py\x00.md"])
def test_raw_refusals(tree, name):
    _, ix = tree
    assert ix._read_raw_file(name) is None
    assert ix.read_source(name) == {"error": f"no symbol or file matching {name!r}"}


def test_no_root_never_reads_raw(tree, monkeypatch):
    root, _ = tree
    monkeypatch.chdir(root)
    bare = colloquy.CodeIndex({"edges": [], "files": []})
    assert bare._read_raw_file("README.md") is None
    assert bare.read_source("README.md") == {"error": "no symbol or file matching 'README.md'"}


def test_symbol_files_are_confined_to_the_root(tree, tmp_path, monkeypatch):
    root, ix = tree
    outside = root.parent / "evil.py"
    outside.write_text("def evil():\n    pass\n")
    data = cartograph2.analyze_directory(str(root))
    data["files"].append({"path": str(outside), "language": "python", "line_count": 2, "imports": [],
                          "structure": [{"name": "evil", "qualified_name": "evil#Function", "type": "Function",
                                         "start_line": 1, "end_line": 2, "children": []}]})
    data["files"].append({"path": "../evil.py", "language": "python", "line_count": 2, "imports": [],
                          "structure": [{"name": "evil2", "qualified_name": "evil2#Function", "type": "Function",
                                         "start_line": 1, "end_line": 2, "children": []}]})
    ix2 = colloquy.CodeIndex(data, str(root))
    for name, path in [("evil", str(outside)), ("evil2", str(root / "../evil.py"))]:
        r = ix2.read_source(name)
        assert r == {**ix2._resolve_one(name), "error": f"source file not available at {path} (outside the project root)"}
    # without a root the working directory confines the read
    ix3 = colloquy.CodeIndex({**data, "root": ""})
    monkeypatch.chdir(root)
    assert ix3.read_source("big")["source"].startswith("def big(a):")
    assert ix3.read_source("evil2")["error"] == "source file not available at ../evil.py (outside the project root)"


def test_missing_file_and_directory(tmp_path):
    ix = build(tmp_path / "p", {"a.py": "def f():\n    pass\n", "b.py": "def g():\n    pass\n"})
    (tmp_path / "p" / "a.py").unlink()
    (tmp_path / "p" / "b.py").unlink()
    (tmp_path / "p" / "b.py").mkdir()
    for name, path in [("f", "a.py"), ("g", "b.py")]:
        assert ix.read_source(name) == {**ix._resolve_one(name),
                                        "error": f"source file not available at {tmp_path / 'p' / path}"}


def test_default_cap_applies_to_both_forms(tmp_path):
    big = "".join(f"v{i} = '{'x' * 90}'\n" for i in range(800))
    ix = build(tmp_path / "p", {"m.py": big, "notes.txt": big})
    for name in ("m.py", "notes.txt"):
        r = ix.read_source(name)
        whole = len(big) - 1
        assert len(r["source"]) == CAP and list(r)[-1] == "truncated"
        assert r["truncated"].startswith(f"showing the first {CAP} characters of a {whole}-character span")


class TestRepoFiles:
    def test_listing_skips_and_caches(self, tree):
        root, ix = tree
        assert not hasattr(ix, "_all_files_cache")
        files = ix._all_repo_files()
        assert sorted(files) == [".sorvoignore", "README.md", "docs/guide.md", "link_in.txt", "src/app.py"]
        assert ix._all_repo_files() is files and ix._all_files_cache is files
        (root / "later.txt").write_text("x")
        assert "later.txt" not in ix._all_repo_files()
        ix._all_files_cache = None
        assert "later.txt" in ix._all_repo_files()
        (root / "later.txt").unlink()

    def test_no_root_gives_a_cached_empty_list(self):
        ix = colloquy.CodeIndex({"edges": [], "files": []})
        files = ix._all_repo_files()
        assert files == [] and ix._all_files_cache is files and ix._all_repo_files() is files

    def test_undecodable_ignore_file_raises_and_caches_nothing(self, tmp_path):
        (tmp_path / ".sorvoignore").write_bytes(b"\xff\xfe\n")
        ix = colloquy.CodeIndex({"edges": [], "files": []}, str(tmp_path))
        with pytest.raises(UnicodeDecodeError):
            ix._all_repo_files()
        assert not hasattr(ix, "_all_files_cache")

    def test_a_walk_that_meets_an_error_is_not_cached(self, tmp_path):
        (tmp_path / "top.txt").write_text("x")
        fd = os.open(tmp_path, os.O_RDONLY)
        try:
            for _ in range(20):  # deeper than the longest path the system takes
                os.mkdir("d" * 250, dir_fd=fd)
                nxt = os.open("d" * 250, os.O_RDONLY, dir_fd=fd)
                os.close(fd)
                fd = nxt
        finally:
            os.close(fd)
        ix = colloquy.CodeIndex({"edges": [], "files": []}, str(tmp_path))
        assert ix._all_repo_files() == ["top.txt"]
        assert not hasattr(ix, "_all_files_cache")
