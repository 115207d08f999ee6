"""The web anchor map of an index and the queries over it."""
import os

import colloquy
import pytest

from code_map_kit import code_map, compile_tree

WEB_TREE = {
    "web/index.html": '''
        <html><body>
        <div id="tree-panel" class="tree-panel panel">a</div>
        <div class="side-panel" data-role="nav">b</div>
        <div id="Header">c</div>
        <script>document.getElementById("tree-panel"); document.querySelector(".panel");</script>
        </body></html>
    ''',
    "web/site.css": '''
        .panel { color: red; }
        #tree-panel { margin: 0; }
        [data-role] { display: block; }
    ''',
    "app.py": "def f():\n    return 1\n",
}


@pytest.fixture(scope="module")
def web(tmp_path_factory):
    root = tmp_path_factory.mktemp("web")
    ix = colloquy.CodeIndex(compile_tree(root, WEB_TREE), os.fspath(root))
    cache = ix.markup_cache
    assert ix._markup is None and cache == {}
    m = ix.markup()
    return ix, m, cache


def test_map_is_built_once_with_the_index_cache(web):
    ix, m, cache = web
    assert ix.markup() is m and ix._markup is m
    assert ix.markup_cache is cache and set(cache) == {"web/index.html", "web/site.css", "app.py"}
    assert {"#tree-panel", ".tree-panel", ".panel", ".side-panel", "#Header", "[data-role]"} <= set(m["anchors"])


def test_a_carried_cache_is_filled_in_place(tmp_path, web):
    _, _, cache = web
    ix = colloquy.CodeIndex(compile_tree(tmp_path, {"p.html": '<p id="x">x</p>\n'}), os.fspath(tmp_path))
    mine = {}
    ix.markup_cache = mine
    ix.markup()
    assert ix.markup_cache is mine and list(mine) == ["p.html"]


def test_list_files(web):
    ix, m, _ = web
    r = ix.markup_list_files()
    assert list(r) == ["markup_files", "total_anchors"] and r["total_anchors"] == len(m["anchors"])
    assert list(r["markup_files"]) == list(m["files"])
    html = m["files"]["web/index.html"]
    assert r["markup_files"]["web/index.html"] == {
        "source": "html", "elements": len(html["elements"]), "rules": len(html["rules"]), "js_refs": len(html["js_refs"])}


def test_find_anchor(web):
    ix, m, _ = web
    keys = [h["key"] for h in ix.markup_find_anchor("Panel")["matches"]]
    assert keys == [".panel", "#tree-panel", ".side-panel", ".tree-panel"]
    (hit,) = ix.markup_find_anchor("#Header")["matches"]
    card = m["anchors"]["#Header"]
    assert hit == {"key": "#Header", "kind": "id", "name": "Header", "declared": len(card["declared"]),
                   "styled": len(card["styled"]), "grabbed": len(card["grabbed"])}
    every = sorted(m["anchors"])[:30]
    for q in ("#", ".", "[]", "", "#.[]"):
        assert [h["key"] for h in ix.markup_find_anchor(q)["matches"]] == every
    assert [h["key"] for h in ix.markup_find_anchor("data-r")["matches"]] == ["[data-role]"]
    assert ix.markup_find_anchor("zzz") == {"note": "no anchor matching 'zzz'"}
    assert ix.markup_find_anchor("it's") == {"note": "no anchor matching \"it's\""}
    assert ix.markup_find_anchor(5) == {"note": "no anchor matching '5'"}


def test_find_anchor_caps_hits(tmp_path):
    page = "".join(f'<p class="c{i:02}">x</p>\n' for i in range(40))
    ix = colloquy.CodeIndex(compile_tree(tmp_path, {"p.html": page}), os.fspath(tmp_path))
    assert [h["key"] for h in ix.markup_find_anchor(".c")["matches"]] == [f".c{i:02}" for i in range(30)]


def test_get_definition(web):
    ix, m, _ = web
    a = m["anchors"]
    for arg, key in [("tree-panel", "#tree-panel"), ("#tree-panel", "#tree-panel"), (".tree-panel", ".tree-panel"),
                     (".panel", ".panel"), ("panel", ".panel"), ("[data-role]", "[data-role]"),
                     ("data-role]", "[data-role]"), ("header", "#Header"), ("div", "div")]:
        assert ix.markup_get_definition(arg) is a[key], arg
    assert ix.markup_get_definition("Tree-Panel") == {
        "ambiguous": [{"key": "#tree-panel", "kind": "id"}, {"key": ".tree-panel", "kind": "class"}]}
    assert ix.markup_get_definition("nope") == {"error": "no anchor matching 'nope' -- try markup_find_anchor"}


def test_no_root_answers_without_scanning():
    ix = colloquy.CodeIndex(code_map())
    assert ix.markup() == {"files": {}, "anchors": {}} and ix.markup() is ix._markup
    assert ix.markup_list_files() == {"note": "no markup content (HTML/CSS/or templates embedded in code) found"}
    assert ix.markup_find_anchor("x") == {"note": "no anchor matching 'x'"}
    assert ix.markup_get_definition("x") == {"error": "no anchor matching 'x' -- try markup_find_anchor"}
    assert ix.markup_cache == {}


def test_a_failed_scan_propagates_and_is_tried_again(tmp_path):
    ix = colloquy.CodeIndex(compile_tree(tmp_path, {"p.html": '<p id="x">x</p>\n'}), os.fspath(tmp_path))
    ix.markup_cache = "not a cache"
    with pytest.raises(TypeError):
        ix.markup_list_files()
    assert ix._markup is None
    ix.markup_cache = {}
    assert "p.html" in ix.markup_list_files()["markup_files"]
