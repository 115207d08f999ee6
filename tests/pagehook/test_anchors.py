import pytest

import pagehook


def el(n, tag="div", id=None, classes=(), attrs=None, line=1):
    return {"n": n, "tag": tag, "id": id, "classes": list(classes), "attrs": attrs or {}, "inline_style": {},
            "parent": None, "start_line": line, "end_line": line}


def rec(path, elements=(), css="", js=""):
    source = path.rsplit(".", 1)[-1]
    return {"path": path, "source": source, "elements": list(elements), "rules": pagehook.scan_css(css, 0),
            "js_refs": pagehook.scan_js(js, 0)}


@pytest.mark.parametrize("kind, name, key", [
    ("id", "x", "#x"), ("class", "x", ".x"), ("attr", "x", "[x]"), ("tag", "x", "x"), ("pseudo", "x", None)])
def test_anchor_key(kind, name, key):
    assert pagehook._anchor_key(kind, name) == key


def test_declarations_make_cards_in_order():
    cards = pagehook.build_anchors({"page.html": rec("page.html", [el(0, id="x", classes=["a", "b", "a"], line=5)])})
    assert list(cards) == ["#x", ".a", ".b", "div"]
    assert list(cards["#x"]) == ["name", "kind", "declared", "styled", "grabbed"]
    site = {"uid": "html::page.html:5", "file": "page.html", "tag": "div", "line": 5}
    assert cards["#x"]["declared"] == [site] and cards["div"]["declared"] == [site]
    assert cards[".a"]["declared"] == [site, site]              # a repeated class declares twice
    assert (cards["#x"]["name"], cards["#x"]["kind"]) == ("x", "id")


def test_style_and_grab_sites():
    files = {"s.css": rec("s.css", css="#x:hover .b { c: d }\n@media print { #x { e: f } }"),
             "a.js": rec("a.js", js="\n d.querySelector('#x > [role]');")}
    cards = pagehook.build_anchors(files)
    assert list(cards) == ["#x", ".b", "[role]"]
    plain, media = cards["#x"]["styled"]
    assert plain == {"uid": "css::s.css:1", "file": "s.css", "selector": "#x:hover .b", "line": 1,
                     "declarations": {"c": "d"}}
    assert list(media) == ["uid", "file", "selector", "line", "declarations", "at_context"]
    assert media["at_context"] == "@media print"
    assert plain["declarations"] is files["s.css"]["rules"][0]["declarations"]
    assert cards["#x"]["grabbed"] == [{"uid": "js::a.js:2", "file": "a.js", "api": "querySelector", "line": 2}]
    assert cards["[role]"]["grabbed"] == cards["#x"]["grabbed"]


def test_url_reference_before_declaration():
    files = {"a.css": rec("a.css", css=".s { fill: url(#grad); stroke: url( #grad ) }"),
             "b.html": rec("b.html", [el(0, tag="linearGradient", id="grad", line=3)], css="#grad { c: d }")}
    pagehook.compute_cascades(files)
    cards = pagehook.build_anchors(files)
    card = cards["#grad"]
    assert list(cards)[:2] == [".s", "#grad"]          # the style pass runs before references
    assert list(card) == ["name", "kind", "declared", "styled", "grabbed", "used_by", "effective"]
    assert [u["via"] for u in card["used_by"]] == ["fill", "stroke"]
    assert card["used_by"][0] == {"uid": "css::a.css:1", "file": "a.css", "via": "fill", "line": 1}
    assert card["effective"] is files["b.html"]["elements"][0]["effective"]


def test_effective_before_used_by_within_a_file():
    page = rec("p.html", [el(0, id="g", attrs={"style": "mask: url(#g) url(#g)"})], css="#g { c: d }")
    pagehook.compute_cascades({"p.html": page})
    card = pagehook.build_anchors({"p.html": page})["#g"]
    assert list(card)[-2:] == ["effective", "used_by"]
    assert [(u["uid"], u["via"]) for u in card["used_by"]] == [("html::p.html:1", "style")] * 2


@pytest.mark.parametrize("value, refs", [
    ("url( #g )", ["g"]), ("url(#g", []), ("url('#g')", []), ("URL(#g)", []), ("url(x.svg#g)", []),
    ("url(#a) url(#b-1)", ["a", "b-1"]),
])
def test_url_reference_forms(value, refs):
    cards = pagehook.build_anchors({"p.css": rec("p.css", css=f".z {{ fill: {value} }}")})
    assert [k[1:] for k, c in cards.items() if "used_by" in c] == refs


def test_first_effective_wins_and_classes_get_none():
    page = rec("p.html", [el(0, id="x", classes=["a"]), el(1, id="x", classes=["a"])], css="#x { c: d }\n.a { e: f }")
    pagehook.compute_cascades({"p.html": page})
    page["elements"][1]["effective"] = {"other": {"uid": "u", "value": "v"}}
    cards = pagehook.build_anchors({"p.html": page})
    assert cards["#x"]["effective"] is page["elements"][0]["effective"]
    assert "effective" not in cards[".a"]
    assert len(cards["#x"]["declared"]) == 2


def test_empty_files():
    assert pagehook.build_anchors({}) == {}


def test_inputs_unchanged():
    page = rec("p.html", [el(0, id="x")], css="#x { c: url(#x) }", js="d.getElementById('x')")
    snapshot = repr(page)
    pagehook.build_anchors({"p.html": page})
    assert repr(page) == snapshot
