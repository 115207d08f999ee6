import pytest

import _sorvo_testhooks as hooks


def rules(css, base=0):
    return hooks.syntax_extract_css_rules(css, base)


def embedded(src):
    return hooks.syntax_find_embedded_css(src.encode() if isinstance(src, str) else src)


def literal(body, prefix=""):
    """A triple-quoted literal assignment; returns the source."""
    return f'X = {prefix}"""{body}"""\n'


PAD = "/*" + "p" * 160 + "*/"


# ---- _extract_css_rules ------------------------------------------------------------

def test_rule_record():
    css = ".a {\n  color : red ;\n  background: url(http://x/y.png);\n}\n"
    assert rules(css, 10) == [{
        "selector": ".a", "line": 11, "end_line": 14,
        "declarations": [{"property": "color", "value": "red", "line": 12},
                         {"property": "background", "value": "url(http://x/y.png)", "line": 13}],
    }]


@pytest.mark.parametrize("css, selector", [
    ("__HEADER__ .a { x: y; }", ".a"),
    ("__HEADER__.a { x: y; }", "__HEADER__.a"),
    (".a /* note */ .b\n   >  .c { x: y; }", ".a .b > .c"),
    ("." + "a" * 130 + " { x: y; }", "." + "a" * 119),
])
def test_selector_cleaning(css, selector):
    assert rules(css)[0]["selector"] == selector


def test_value_cut_without_mark_and_first_colon_split():
    (r,) = rules(".a { b: " + "v" * 120 + "; c: x:y; }")
    assert [(d["property"], d["value"]) for d in r["declarations"]] == [("b", "v" * 100), ("c", "x:y")]


def test_nesting_media_and_empty_rules():
    css = "@media (min-width: 1px) {\n  .m { a: b; }\n}\n.outer { x: 1; .inner { y: 2; } }\n.empty {}\n"
    got = [(r["selector"], r["line"], [d["property"] for d in r["declarations"]]) for r in rules(css)]
    assert got == [(".m", 2, ["a"]), (".outer", 4, ["x"]), (".inner", 4, ["y"]), (".empty", 5, [])]


def test_malformed_css_never_raises():
    assert rules("{ color: red; }") == []
    assert rules("a { b }\n.c { d: e; }")[-1]["selector"] == ".c"


# ---- find_embedded_css -------------------------------------------------------------

def test_style_blocks_with_their_rows():
    body = "<html>\n<style>\n.a { b: c; }\n</style>\n<p>\n<style media='x'>.d { e: f; }</style>" + PAD
    src = "# first line\n" + literal(body)
    assert embedded(src) == [("\n.a { b: c; }\n", 2), (".d { e: f; }", 6)]


def test_worked_line_numbers():
    src = "\n" * 9 + literal("<style>\n\n.x { a: b; }</style>" + PAD)
    ((css, base),) = embedded(src)
    assert base == 9 and rules(css, base)[0]["line"] == 12


@pytest.mark.parametrize("extra, count", [(0, 0), (1, 1)])
def test_literal_size_threshold(extra, count):
    lit = '"<style>.a{b:c}</style>' + "x" * (150 + extra - 24) + '"'
    assert len(lit) == 150 + extra
    assert len(embedded("X = " + lit)) == count


def test_whole_sheet_and_js_markers():
    sheet = ".a { color: red; }\n.b { margin: 0; }\n" + PAD
    ((css, base),) = embedded(literal(sheet))
    assert base == 0 and css.startswith("   .a {") and css.endswith("   ")
    assert embedded(literal(sheet + "x => y")) == []
    assert embedded(literal(sheet + "/* a && b */")) != []
    assert embedded(literal(sheet + "if (a && b) {}")) == []


def test_capital_style_tag_and_unclosed_tag_fall_back_to_whole_sheet():
    sheet = "<STYLE>.a { color: red; }</STYLE>" + PAD
    ((css, _),) = embedded(literal(sheet))
    assert "<STYLE>" in css
    assert embedded(literal("<style>.a { color: red; }" + PAD))[0][0].lstrip().startswith("<style>")


def test_block_literal_is_not_also_a_sheet():
    assert embedded(literal("<style>.a { b: c; }</style> .d { e: f; }" + PAD)) == [(".a { b: c; }", 0)]


def test_prefixed_and_concatenated_literals():
    body = "<style>.a { b: c; }</style>" + PAD
    assert embedded(literal(body, prefix="rb")) == [(".a { b: c; }", 0)]
    assert embedded(f'X = ("{body}"\n     "{body}")\n') == [(".a { b: c; }", 0), (".a { b: c; }", 1)]


def test_invalid_bytes_decode_with_replacement():
    src = literal("<style>.a { b: c\xff; }</style>" + PAD).encode("utf-8", "surrogateescape")
    src = src.replace("ÿ".encode(), b"\xff")
    assert embedded(src) == [(".a { b: c\ufffd; }", 0)]
