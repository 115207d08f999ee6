import pytest

import pagehook


def page(*rules, el=None, path="p.html"):
    el = el or {"id": "x", "classes": ["a"]}
    element = {"n": 0, "tag": el.get("tag", "div"), "id": el.get("id"), "classes": el.get("classes", []),
               "attrs": el.get("attrs", {}), "inline_style": {}, "parent": None, "start_line": 1, "end_line": 1}
    css = "\n".join(rules)
    return {path: {"path": path, "source": "html", "elements": [element],
                   "rules": pagehook.scan_css(css, 0), "js_refs": []}}


def effective(files):
    pagehook.compute_cascades(files)
    el = next(iter(files.values()))["elements"][0]
    return {k: (v["value"], v["uid"]) for k, v in el.get("effective", {}).items()}


@pytest.mark.parametrize("rules, el, expected", [
    ((".a { color: red }", "#x { color: blue }"), None, {"color": ("blue", "css::p.html:2")}),
    (("#x { color: blue }", ".a { color: red }"), None, {"color": ("blue", "css::p.html:1")}),
    ((".a { color: red }", ".b { color: blue }"), {"classes": ["a", "b"]}, {"color": ("blue", "css::p.html:2")}),
    ((".b { color: blue }", ".a { color: red }"), {"classes": ["a", "b"]}, {"color": ("red", "css::p.html:2")}),
    (("a:hover, .a { color: red }",), None, {"color": ("red", "css::p.html:1")}),
    ((".x .a { color: red }", "* { color: red }", "div > .a { c: d }"), None, {}),
    (("*.a { color: red }",), None, {"color": ("red", "css::p.html:1")}),
    (("[title] { color: red }",), {"classes": ["a"], "attrs": {"title": ""}}, {"color": ("red", "css::p.html:1")}),
    (("div { color: red }",), {"id": "", "classes": []}, {}),
    ((".a { color: red !important }", "#x { color: blue }"), None, {"color": ("blue", "css::p.html:2")}),
    ((":not(.q, .a) { color: red }",), None, {}),
])
def test_winners(rules, el, expected):
    assert effective(page(*rules, el=el)) == expected


def test_property_order_and_later_winner():
    files = page(".a { color: red; margin: 0 }", ".a.a { border: 1px; color: blue }")
    assert list(effective(files).items()) == [
        ("color", ("blue", "css::p.html:2")), ("margin", ("0", "css::p.html:1")), ("border", ("1px", "css::p.html:2"))]


def test_media_rules_neither_win_nor_shift_order():
    files = page(".a { color: red }", "@media print { .a { color: green } }", ".a { color: blue }")
    assert effective(files) == {"color": ("blue", "css::p.html:3")}


def test_rules_of_all_files_compete_in_mapping_order():
    files = page()
    files["z.css"] = {"path": "z.css", "source": "css", "elements": [], "rules": pagehook.scan_css(".a { c: 1 }", 0),
                      "js_refs": []}
    files["y.css"] = {"path": "y.css", "source": "css", "elements": [], "rules": pagehook.scan_css(".a { c: 2 }", 0),
                      "js_refs": []}
    assert effective(files) == {"c": ("2", "css::y.css:1")}


def test_stale_effective_is_removed_and_key_comes_last():
    files = page(".a { color: red }")
    el = files["p.html"]["elements"][0]
    el["effective"] = {"old": {}}
    el["extra"] = 1
    pagehook.compute_cascades(files)
    assert list(el)[-2:] == ["extra", "effective"] and "old" not in el["effective"]
    files["p.html"]["rules"] = []
    pagehook.compute_cascades(files)
    assert "effective" not in el


def test_rules_and_declarations_untouched():
    files = page(".a { color: red }")
    decls = files["p.html"]["rules"][0]["declarations"]
    before = dict(files["p.html"]["rules"][0])
    pagehook.compute_cascades(files)
    assert files["p.html"]["rules"][0] == before and files["p.html"]["rules"][0]["declarations"] is decls
