from pathlib import Path

import pytest

import pagehook

FIXTURES = Path(__file__).parent / "fixtures"


def test_stylesheet_with_at_rules():
    rules = pagehook.scan_css((FIXTURES / "styles.css").read_text(encoding="utf-8"), 0)
    got = [(r["selector"], r["at_context"], r["start_line"], r["end_line"]) for r in rules]
    assert got == [
        (".card, .panel > h2", None, 2, 7),
        (".card", "@media screen and (max-width: 600px)", 9, 9),
        (".grid", "@supports (display: grid)", 11, 11),
        (".p", "@media print", 15, 15),
        (".layered", None, 19, 19),         # other at-rules pass their context on
        (".outer", None, 20, 20),           # the nested rule set yields nothing
        (".empty", None, 21, 21),
    ]
    first = rules[0]
    assert list(first) == ["selector", "targets", "declarations", "specificity", "at_context", "start_line", "end_line"]
    assert first["declarations"] == {"color": "blue !important", "background": "url(http://x.test/a.png)"}
    assert list(first["declarations"]) == ["color", "background"]
    assert [(t["kind"], t["name"], t["combinator"]) for t in first["targets"]] == [
        ("class", "card", None), ("class", "panel", None), ("tag", "h2", ">")]
    assert first["specificity"] is None
    assert rules[5]["declarations"] == {"a": "1"}
    assert rules[6]["declarations"] == {}


@pytest.mark.parametrize("css", ["", "/* only a comment */", "@import url(x.css);"])
def test_no_rules(css):
    assert pagehook.scan_css(css, 0) == []


def test_base_line_and_cuts():
    long_sel = ".a" + "".join(f" .c{i}" for i in range(60))
    value = "v" * 150
    [rule] = pagehook.scan_css(f"{long_sel} {{ p: {value}; q : a  b ;; }}", 9)
    assert rule["start_line"] == 10
    assert rule["selector"] == long_sel[:160]
    assert len(rule["targets"]) == 61                # targets come from the whole selector
    assert rule["declarations"] == {"p": "v" * 100, "q": "a b"}


def test_malformed_css_keeps_what_parses():
    rules = pagehook.scan_css("a { color: red; } } b { c: d; }", 0)
    assert [r["selector"] for r in rules][0] == "a"


@pytest.mark.parametrize("style, expected", [
    ("color: red; margin : 0 1px", {"color": "red", "margin": "0 1px"}),
    ("a:1; a:2; b:3", {"a": "2", "b": "3"}),
    ("width:", {"width": ""}),
    (": x; novalue; ;", {}),
    ("background: url('a;b')", {"background": "url('a"}),
    ("font:  a   b ", {"font": "a   b"}),            # inner whitespace stays as written
    ("x: " + "y" * 120, {"x": "y" * 100}),
    ("", {}),
])
def test_parse_inline_style(style, expected):
    out = pagehook._parse_inline_style(style)
    assert out == expected and list(out) == list(expected)
