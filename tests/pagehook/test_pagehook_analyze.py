import os
import sys
from pathlib import Path

import pytest

import pagehook

FIXTURES = Path(__file__).parent / "fixtures"
PAGE = '<div id="m" class="c">x</div>\n<style>.c { color: red }</style>\n'


@pytest.mark.parametrize("path, text, source", [
    ("Page.HTML", PAGE, "html"),
    ("deep/x.htm", PAGE, "html"),
    ("s.css", ".c { a: b }", "css"),
    ("m.mjs", "d.getElementById('m')", "js"),
    ("notes.txt", f"X = '''{PAGE}'''", "embedded"),      # direct calls scan any other file's literals
    ("Makefile", f"X = '''{PAGE}'''", "embedded"),
    (".html", f"X = '''{PAGE}'''", "embedded"),          # a leading dot is no extension
])
def test_analyze_file_routes_by_extension(path, text, source):
    rec = pagehook.analyze_file(path, text)
    assert list(rec) == ["path", "source", "elements", "rules", "js_refs"]
    assert (rec["path"], rec["source"]) == (path, source)


@pytest.mark.parametrize("path, text", [
    ("a.html", "just text"), ("a.css", "/* nothing */"), ("a.js", "let x = 1"),
    ("a.py", "x = 'short'\n"), ("a.py", "DOC = '''a long literal without any web content in it'''\n"),
])
def test_analyze_file_without_content(path, text):
    assert pagehook.analyze_file(path, text) is None


def test_python_file_regions():
    rec = pagehook.analyze_file("views.py", (FIXTURES / "views.py").read_text(encoding="utf-8"))
    assert rec["source"] == "embedded"
    # Element numbers run on across the file's HTML literals.
    assert [e["n"] for e in rec["elements"]] == list(range(len(rec["elements"])))
    # The formatted literal's field is markup text of the outer region too.
    assert [e["tag"] for e in rec["elements"]] == ["section", "h1", "div", "span", "span"]
    assert [(r["selector"], r["start_line"]) for r in rec["rules"]] == [(".banner", 9), ("#hero .title", 10)]
    assert [(j["api"], j["line"]) for j in rec["js_refs"]] == [("querySelector", 13), ("getElementById", 13)]


def test_inner_style_rules_precede_later_regions():
    src = (f"A = '''<p class=\"a\">x</p><style>.first {{ a: b }}</style>'''\n"
           f"B = '''.second {{ color: red; margin: 0 }}'''\n")
    rec = pagehook.analyze_file("v.py", src)
    assert [r["selector"] for r in rec["rules"]] == [".first", ".second"]


def write(root, rel, text):
    p = root / rel
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_text(text, encoding="utf-8")
    return p


@pytest.fixture
def site(tmp_path):
    root = tmp_path / "backups" / "site"            # the root's own path may hold a skip name
    write(root, "index.html", PAGE)
    write(root, "Page.HTML", '<p class="c">y</p>')
    write(root, "a/b.html", '<b class="ab">z</b>')
    write(root, "a-c.html", '<i class="ac">z</i>')
    write(root, "sub/theme.css", "#m { color: blue }\r\n.c { margin: 0 }\r\n")
    write(root, "views.py", (FIXTURES / "views.py").read_text(encoding="utf-8"))
    write(root, "empty.html", "no markup here")
    write(root, "notes.txt", f"X = '''{PAGE}'''")
    for skipped in ["node_modules", ".git", "__pycache__", ".venv", "backups", "ui_backups", "x/node_modules"]:
        write(root, f"{skipped}/hidden.js", "d.getElementById('m')")
    write(root, "Node_Modules/kept.js", "d.getElementById('m')")
    outside = write(tmp_path, "outside/out.html", '<p id="out">o</p>')
    os.symlink(outside, root / "linked_out.html")
    os.symlink(root / "index.html", root / "linked_in.html")
    os.symlink(tmp_path / "outside", root / "dirlink")
    return root


EXPECTED = ["Node_Modules/kept.js", "Page.HTML", "a/b.html", "a-c.html", "index.html", "linked_in.html",
            "sub/theme.css", "views.py"]


def test_directory_scan(site):
    art = pagehook.analyze_directory(site)
    assert list(art) == ["schema", "root", "files", "anchors"]
    assert art["schema"] == "pagehook/1" and art["root"] == str(site)
    assert list(art["files"]) == EXPECTED
    assert all(rec["path"] == key for key, rec in art["files"].items())
    theme = art["files"]["sub/theme.css"]
    assert [r["start_line"] for r in theme["rules"]] == [1, 2]      # CR LF read as one line end
    main = art["files"]["index.html"]["elements"][0]
    assert main["effective"]["color"] == {"uid": "css::sub/theme.css:1", "value": "blue"}
    assert art["anchors"]["#m"]["effective"] is main["effective"]
    assert "#out" not in art["anchors"]


def test_root_as_text_is_normalised(site):
    art = pagehook.analyze_directory(str(site) + "//./")
    assert art["root"] == str(site) and list(art["files"]) == EXPECTED


def test_missing_root_empties_cache(tmp_path):
    cache = {"old.html": ((1, 2), None)}
    art = pagehook.analyze_directory(tmp_path / "nope", cache=cache)
    assert (art["files"], art["anchors"], cache) == ({}, {}, {})


def test_stat_cache(site):
    cache = {}
    first = pagehook.analyze_directory(site, cache=cache)
    assert sorted(cache) == sorted(EXPECTED + ["empty.html"])
    st = os.stat(site / "index.html")
    (key, record) = cache["index.html"]
    assert key == (st.st_mtime_ns, st.st_size) and record is first["files"]["index.html"]
    assert cache["empty.html"][1] is None

    # Same size and modification time: the file is not read again.
    index = site / "index.html"
    index.write_text(PAGE.replace('id="m"', 'id="q"'), encoding="utf-8")
    os.utime(index, ns=(st.st_atime_ns, st.st_mtime_ns))
    second = pagehook.analyze_directory(site, cache=cache)
    assert second["files"]["index.html"] is record and record["elements"][0]["id"] == "m"
    assert all(second["files"][k] is first["files"][k] for k in EXPECTED)

    # A changed size is re-analysed; a deleted file leaves files and cache;
    # the cascade of the kept records is recomputed.
    index.write_text(PAGE + "<p>more</p>\n", encoding="utf-8")
    (site / "sub/theme.css").unlink()
    third = pagehook.analyze_directory(site, cache=cache)
    assert third["files"]["index.html"] is not record
    assert "sub/theme.css" not in third["files"] and "sub/theme.css" not in cache
    # The later copy of the page (the link) wins the tie.
    assert third["files"]["index.html"]["elements"][0]["effective"]["color"]["uid"] == "css::linked_in.html:2"


def test_python_file_without_fragments_is_cached(tmp_path):
    write(tmp_path, "plain.py", "x = 1\n")
    cache = {}
    assert pagehook.analyze_directory(tmp_path, cache=cache)["files"] == {}
    assert cache["plain.py"][1] is None


def test_deep_markup(tmp_path):
    write(tmp_path, "deep.html", "<div>" * 3000 + '<p class="x"></p>' + "</div>" * 3000)
    art = pagehook.analyze_directory(tmp_path)
    assert len(art["files"]["deep.html"]["elements"]) == 3001
    # Deeper than the host's recursion limit: the walk fails however small
    # its native frames are (on this thread it may fail earlier, when the
    # stack runs low), and never crashes.
    n = sys.getrecursionlimit() + 1000
    with pytest.raises(RecursionError):
        pagehook.analyze_file("deeper.html", "<div>" * n + "</div>" * n)
