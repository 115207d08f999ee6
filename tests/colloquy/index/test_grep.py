"""Regex search over the project's code and web files."""
import os
import re

import cartograph2
import colloquy
import pytest

from code_map_kit import code_map, file

NO_ROOT = {"error": "no source root available for a raw text search"}


def write(root, files):
    for rel, content in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            p.write_bytes(content)
        else:
            p.write_text(content, encoding="utf-8", newline="")


@pytest.fixture(scope="module")
def empty_map(tmp_path_factory):
    return cartograph2.analyze_directory(os.fspath(tmp_path_factory.mktemp("empty")))


def raw_index(root, files, empty_map):
    """An index whose map holds no file: the universe is every file under root."""
    write(root, files)
    return colloquy.CodeIndex(empty_map, os.fspath(root))


def compiled_index(root, files):
    write(root, files)
    return colloquy.CodeIndex(cartograph2.analyze_directory(os.fspath(root)), os.fspath(root))


def paths(result):
    return [m["path"] for m in result["matches"]]


# ---------------------------------------------------------------- universe


@pytest.fixture(scope="module")
def universe(tmp_path_factory):
    root = tmp_path_factory.mktemp("universe")
    ix = compiled_index(root, {
        "src/app.py": "needle = 1\n",
        "src/app.js": "var needle;\n",
        "src/application/x.js": "var needle;\n",
        "SRC/app.js": "var needle;\n",
        "gen/code.py": "needle = 2\n",
    })
    # Written after the compile: the map holds gen/code.py but not these.
    write(root, {
        ".sorvoignore": "# generated\n  GeN  \n",
        "late.html": "<p>needle</p>\n",
        "gen/page.html": "<p>needle</p>\n",
        "Build/page.html": "<p>needle</p>\n",
        "notes.txt": "needle\n",
    })
    return root, ix


def test_universe_is_map_files_then_unskipped_web_files(universe):
    root, ix = universe
    r = ix.grep("needle")
    code = [f["path"] for f in ix.files_meta]
    assert "gen/code.py" in code
    assert paths(r) == code + ["late.html"]
    # The web scan saw the skipped pages; the search did not read them.
    assert {"gen/page.html", "Build/page.html"} <= set(ix.markup()["files"])
    assert r["count"] == len(code) + 1 and "note" not in r


def test_path_filter_is_a_case_sensitive_substring(universe, monkeypatch):
    _, ix = universe
    assert sorted(paths(ix.grep("needle", path="src/app"))) == ["src/app.js", "src/app.py", "src/application/x.js"]
    assert paths(ix.grep("needle", path="")) == paths(ix.grep("needle", path=None))
    monkeypatch.setattr(colloquy, "GREP_TIME_LIMIT_S", 0)
    r = ix.grep("needle", path="src/app")
    assert r == {"matches": [], "count": 0, "timed_out": True,
                 "note": "stopped after 0s having searched 0 of 3 files (0 matches so far) -- pass `path` to narrow "
                         "it, or simplify the pattern"}


def test_map_without_files_searches_web_files_first_then_the_rest(universe, empty_map):
    root, _ = universe
    ix = colloquy.CodeIndex(empty_map, os.fspath(root))
    found = paths(ix.grep("needle"))
    web = [p for p in ix.markup()["files"] if p.split("/")[0].lower() not in {"gen", "build"}]
    rest = [p for p in ix._all_repo_files() if p not in web]
    assert found[:len(web)] == web
    assert sorted(found[len(web):]) == sorted(p for p in rest if p != ".sorvoignore")
    assert "notes.txt" in found and "gen/code.py" not in found and "gen/page.html" not in found


def test_no_root_answers_the_error_without_compiling(empty_map):
    ix = colloquy.CodeIndex(dict(empty_map, root=""))
    assert ix.source_root is None
    for pattern in ("foo", "foo(", 5):
        assert ix.grep(pattern) == NO_ROOT


# ---------------------------------------------------------------- spans

SPANS = [
    # (content, pattern, multiline, [(line, end_line or None, text)])
    ("foo foo foo\nbar\n", "foo", False, [(1, None, "foo foo foo")]),
    ("a foo foo\n", "foo", True, [(1, None, "a foo foo"), (1, None, "a foo foo")]),
    ("x\ny\nz foo\nw\n", r"foo\n", True, [(3, None, "z foo")]),
    ("a\nb\n  start\nmid\nend  \nq\n", r"start.*end", True, [(3, 5, "start\nmid\nend")]),
    ("foo\nfoo\n", r"\Afoo", True, [(1, None, "foo")]),
    ("foo\nfoo\n", r"^foo", False, [(1, None, "foo"), (2, None, "foo")]),
    ("a\nb\n", "", False, [(1, None, "a"), (2, None, "b")]),
    ("ab\nc\n", "", True, [(1, None, "ab")] * 3 + [(2, None, "c")] * 2 + [(3, None, "")]),
    # Every boundary the line split knows counts, not LF alone.
    ("a\fb\nfoo\n", "foo", True, [(3, None, "foo")]),
    ("a\u2028b\x85c\nfoo\n", "foo", True, [(4, None, "foo")]),
    ("a\fb\nfoo\n", "foo", False, [(3, None, "foo")]),
    # CR LF and lone CR read as LF.
    ("a\r\nb\rfoo\r\n", "foo", True, [(3, None, "foo")]),
    # Each line is its own subject in line mode.
    ("x\ny\n", r"(?<=x\n)y", False, []),
    ("x\ny\n", r"(?<=\n)y", True, [(2, None, "y")]),
    ("xy\n", r"(?<=x)y", False, [(1, None, "xy")]),
    (b"caf\xe9 ok\n", "caf. ok", False, [(1, None, "caf\ufffd ok")]),
]


@pytest.mark.parametrize("content,pattern,multiline,want", SPANS)
def test_spans(tmp_path, empty_map, content, pattern, multiline, want):
    ix = raw_index(tmp_path, {"f.txt": content}, empty_map)
    r = ix.grep(pattern, multiline=multiline)
    got = [(m["line"], m.get("end_line"), m["text"]) for m in r["matches"]]
    assert got == want and r["count"] == len(want)


def test_long_lines_are_cut_in_code_points(tmp_path, empty_map):
    line = "  " + "é" * 500
    ix = raw_index(tmp_path, {"f.txt": line + "\n"}, empty_map)
    (m,) = ix.grep("é", context=1)["matches"]
    assert m["text"] == "é" * 300
    assert m["context"] == {"first_line": 1, "lines": [line[:200]]}


CONTEXT = [
    (3, 1, ["a", "foo", "c", "d"]),
    (40, 1, ["a", "foo", "c", "d"]),
    (10 ** 30, 1, ["a", "foo", "c", "d"]),
    (3.5, 1, ["a", "foo", "c", "d"]),
    (" 3 ", 1, ["a", "foo", "c", "d"]),
    (True, 1, ["a", "foo", "c"]),
    (1, 1, ["a", "foo", "c"]),
    (-5, None, None),
    ("abc", None, None),
    ("3.5", None, None),
    (None, None, None),
    (float("inf"), None, None),
    (float("nan"), None, None),
    (False, None, None),
]


@pytest.mark.parametrize("context,first,lines", CONTEXT)
def test_context(tmp_path, empty_map, context, first, lines):
    ix = raw_index(tmp_path, {"f.txt": "a\nfoo\nc\nd\n"}, empty_map)
    (m,) = ix.grep("foo", context=context)["matches"]
    if first is None:
        assert "context" not in m
    else:
        assert m["context"] == {"first_line": first, "lines": lines}
        assert list(m) == ["path", "line", "text", "context"]


def test_context_around_a_multiline_match_and_past_the_last_line(tmp_path, empty_map):
    ix = raw_index(tmp_path, {"f.txt": "a\nb\nc\nd\ne\n"}, empty_map)
    (m,) = ix.grep(r"b\nc", multiline=True, context=1)["matches"]
    assert (m["line"], m["end_line"], m["context"]) == (2, 3, {"first_line": 1, "lines": ["a", "b", "c", "d"]})
    last = ix.grep("", multiline=True, context=2)["matches"][-1]
    assert (last["line"], last["text"], last["context"]) == (6, "", {"first_line": 4, "lines": ["d", "e"]})


def test_in_names_the_innermost_symbol_or_the_module(tmp_path):
    ix = compiled_index(tmp_path, {"mod.py": "X = 'top'\n\nclass K:\n    def f(self):\n        return 'hit'\n"})
    (top,) = ix.grep("top")["matches"]
    (hit,) = ix.grep("hit")["matches"]
    assert top["in"] == "mod.py::<module>"
    assert hit["in"] == ix._resolve_line_locator("mod.py:5") and hit["in"].endswith("f#Method")
    assert list(hit) == ["path", "line", "text", "in"]


# ---------------------------------------------------------------- limits


def test_match_cap_counts_every_hit(tmp_path, empty_map, monkeypatch):
    ix = raw_index(tmp_path, {"f.txt": "hit\n" * 1200}, empty_map)
    r = ix.grep("hit")
    assert (len(r["matches"]), r["count"]) == (1000, 1200)
    assert r["note"] == "1200 matches total; first 1000 shown -- narrow the pattern or pass `path` for the rest"
    assert r["matches"][-1]["line"] == 1000
    monkeypatch.setattr(colloquy, "GREP_MAX_MATCHES", 2)
    r = ix.grep("hit")
    assert (len(r["matches"]), r["count"]) == (2, 1200)


def test_catastrophic_pattern_ends_the_attempt_with_what_it_found(tmp_path, empty_map):
    ix = raw_index(tmp_path, {"f.txt": "aaa\n" + "a" * 5000 + "b\n" + "aaaa\n"}, empty_map)
    r = ix.grep(r"(a+)+$")
    assert r["timed_out"] is True and r["count"] == 1
    assert [m["line"] for m in r["matches"]] == [1]
    assert r["note"].startswith("stopped after 30s having searched 1 of 1 files (1 matches so far)")


@pytest.mark.parametrize("pattern", [r"(a+)+c", r"(a|aa)+c"])
def test_a_long_line_that_backtracks_in_the_whole_text_is_judged_alone(tmp_path, empty_map, pattern):
    ix = raw_index(tmp_path, {"f.txt": "aac\n" + "a" * 5000 + "b\n" + "aac\n"}, empty_map)
    r = ix.grep(pattern)
    assert [m["line"] for m in r["matches"]] == [1, 3] and "timed_out" not in r


def test_reads_stay_inside_the_root(tmp_path):
    outside = tmp_path / "outside.py"
    outside.write_text("secret = 1\n")
    root = tmp_path / "proj"
    write(root, {"ok.py": "secret = 0\n"})
    (root / "link.py").symlink_to(outside)
    (root / "adir.py").mkdir()
    data = code_map(file("link.py"), file("../outside.py"), file("adir.py"), file("gone.py"), file("ok.py"))
    ix = colloquy.CodeIndex(data, os.fspath(root))
    r = ix.grep("secret")
    assert paths(r) == ["ok.py"] and r["count"] == 1


# ---------------------------------------------------------------- fallback


def re_error(pattern):
    try:
        re.compile(pattern)
    except re.error as e:
        return str(e)
    raise AssertionError(pattern)


def fallback_note(pattern, used, prior):
    note = (f'"{pattern}" is not a valid regex ({re_error(pattern)}) -- searched for `{used}` instead, escaping the '
            "part that would not compile so it reads as literal text. Re-run with a corrected regex if you meant "
            "something else.")
    return note + f" ({prior})" if prior else note


FALLBACK = [
    # (file text, pattern, used, count, prior note)
    ("call foo(1)\n", "foo(", r"foo\(", 1, None),
    ("nothing here\n", "foo(", r"foo\(", 0, "no matches for that either"),
    ("x+)\n", "x+)", r"x\+\)", 1, None),
    ("[abc\n", "[abc", r"\[abc", 1, None),
    ("hit(\n" * 3, "hit(", r"hit\(", 3, None),
]


@pytest.mark.parametrize("text,pattern,used,count,prior", FALLBACK)
def test_uncompilable_patterns_are_repaired_or_escaped(tmp_path, empty_map, text, pattern, used, count, prior):
    ix = raw_index(tmp_path, {"f.txt": text}, empty_map)
    r = ix.grep(pattern)
    assert r["count"] == count and r["pattern_used"] == used
    assert r["note"] == fallback_note(pattern, used, prior)
    assert list(r) == ["matches", "count", "note", "pattern_used"]


def test_fallback_keeps_the_chosen_attempts_note(tmp_path, empty_map, monkeypatch):
    ix = raw_index(tmp_path, {"f.txt": "foo(\n" * 5}, empty_map)
    monkeypatch.setattr(colloquy, "GREP_MAX_MATCHES", 2)
    r = ix.grep("foo(")
    assert r["note"] == fallback_note("foo(", r"foo\(", "5 matches total; first 2 shown -- narrow the pattern or "
                                                         "pass `path` for the rest")


@pytest.mark.parametrize("pattern,note", [
    ("a.b*", r"no matches -- `pattern` is a REGEX; if you meant that as literal text, re-run with `a\.b\*`"),
    ("a.b", "no matches"),
    ("plain", "no matches"),
    (r"x\d", r"no matches -- `pattern` is a REGEX; if you meant that as literal text, re-run with `x\\d`"),
])
def test_no_match_notes(tmp_path, empty_map, pattern, note):
    ix = raw_index(tmp_path, {"f.txt": "zzz\n"}, empty_map)
    assert ix.grep(pattern) == {"matches": [], "count": 0, "note": note}


def test_non_text_arguments_raise_the_hosts_type_error(tmp_path, empty_map):
    ix = raw_index(tmp_path, {"f.txt": "x\n"}, empty_map)
    with pytest.raises(TypeError, match="first argument must be string or compiled pattern"):
        ix.grep(5)
    with pytest.raises(TypeError, match=r"'in <string>' requires string as left operand, not int"):
        ix.grep("x", path=5)


# ---------------------------------------------------------------- against re

SCAN_PATTERNS = [
    r"\bdef\b", r"^\s+return", r"\w+\(", r"[A-Z]{2,}", r"\d+", r"foo|bar", r"(?i)needle", r"\s$", r"^$", "é",
    r"(?<=\.)\w+", r"[^\x00-\x7f]", r"\bclass\s+\w+", r"#.*", r"'[^']*'", '"', r"\.", r"(\w)\1", r"\Bee", r"\S+\s*=",
    # Matches of the whole text that run across a line end.
    r"\s{2}", r"[^x]{3}y", r"\w\W+\w", r"1\s*\w", r"e.b", r"\S\s\S", "",
]

SCAN_TREE = {
    "pkg/core.py": "import os\n\nclass Base:\n    LIMIT = 10\n\n    def run(self, x):\n        # feed the needle\n"
                   "        return x + 1  \n\n\ndef helper():\n    return 'café'  # NEEDLE\n",
    "pkg/util.js": "function foo(a) {\n  return a.bar;\n}\n\nconst TOTAL = 100;\nfoo(bar);\n// e\u2028b e\x85b\n",
    "web/index.html": '<div id="x" class="needle">été</div>\n<script>\nvar coffee = "tree";\n</script>\n',
    "web/site.css": ".needle { color: red; }\n\n#x{margin:0}\n",
    "tools/mixed.py": "a = 1\r\nb = 22\rc = 'seek'\f d = 333\n",
}


def python_scan(root, rels, pattern, multiline):
    rx = re.compile(pattern, re.DOTALL if multiline else 0)
    total = 0
    for rel in rels:
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        total += len(list(rx.finditer(text))) if multiline else sum(1 for l in text.splitlines() if rx.search(l))
    return total


@pytest.fixture(scope="module")
def scan_tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("scan")
    ix = compiled_index(root, SCAN_TREE)
    return root, ix, [f["path"] for f in ix.files_meta]


@pytest.mark.parametrize("pattern", SCAN_PATTERNS)
def test_counts_equal_a_host_scan(scan_tree, pattern):
    root, ix, rels = scan_tree
    assert sorted(rels) == sorted(SCAN_TREE)
    assert ix.grep(pattern)["count"] == python_scan(root, rels, pattern, False)


@pytest.mark.parametrize("pattern", [r"\w+", r"def.*?:", r"^", r"$", r"\n\n", r"[^\n]*needle", ""])
def test_multiline_counts_equal_a_host_scan(scan_tree, pattern):
    root, ix, rels = scan_tree
    assert ix.grep(pattern, multiline=True)["count"] == python_scan(root, rels, pattern, True)


def test_constants():
    assert (colloquy.GREP_MAX_MATCHES, colloquy.GREP_TIME_LIMIT_S) == (1000, 30)
