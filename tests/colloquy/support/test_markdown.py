import re

import markdown
import pytest

import colloquy


def render(text):
    return markdown.markdown(text, extensions=["extra"])


# (model text, the text the renderer should see after blank lines are inserted)
BREAKS = [
    ("**Lead**\n| a | b |\n|---|---|\n| 1 | 2 |", "**Lead**\n\n| a | b |\n|---|---|\n| 1 | 2 |"),
    ("para\n- one\n- two", "para\n\n- one\n- two"),
    ("para\n\n- one", "para\n\n- one"),
    ("para\n1. one\n2) two", "para\n\n1. one\n2) two"),
    ("para\n## Head\n> quote", "para\n\n## Head\n> quote"),
    ("para\n   * star\n\t+ plus", "para\n\n   * star\n\t+ plus"),
    ("para\n#nospace\n####### seven\n---\n**bold**", "para\n#nospace\n####### seven\n---\n**bold**"),
    ("text\n```\ncode\n- x\n```\n- after", "text\n```\ncode\n- x\n```\n\n- after"),
    ("```\n- first\n```", "```\n- first\n```"),
    ("text\n```\ncode\n~~~\npara\n- item", "text\n```\ncode\n~~~\npara\n\n- item"),
    # a shorter run inside a longer fence is code, not a closing fence
    ("````\nintro\n```\nline\n- item\n````\nafter\n- x", "````\nintro\n```\nline\n- item\n````\nafter\n\n- x"),
    ("~~~~\n~~~\ntext\n- item\n~~~~", "~~~~\n~~~\ntext\n- item\n~~~~"),
]


@pytest.mark.parametrize("text,prepared", BREAKS)
def test_blank_lines_before_block_openers(text, prepared):
    assert colloquy.md_to_html(text) == render(prepared)


def test_table_under_a_lead_line_renders_as_a_table():
    html = colloquy.md_to_html("**Totals**\n| a | b |\n|---|---|\n| 1 | 2 |")
    assert "<table>" in html and "| a |" not in html


@pytest.mark.parametrize("text", [None, ""])
def test_absent_text_is_the_empty_document(text):
    assert colloquy.md_to_html(text) == ""


def test_non_text_is_refused():
    with pytest.raises(TypeError):
        colloquy.md_to_html(12)


def test_constants():
    assert colloquy._MD_BLOCK_START.pattern == r"^[ \t]*(?:\||[-*+][ \t]|\d+[.)][ \t]|#{1,6}[ \t]|>)"
    assert colloquy._MD_FENCE.pattern == r"^[ \t]*(?:```|~~~)"
    assert colloquy._MD_BLOCK_START.flags == colloquy._MD_FENCE.flags == re.UNICODE


@pytest.mark.parametrize("text,absent,present", [
    ("hi <script>alert(1)</script>", ["<script"], ["&lt;script&gt;"]),
    ("<div onclick=\"x()\">\nhi\n</div>", ["<div"], ["&lt;div"]),
    ("an <img src=x onerror=alert(1)> inline", ["<img"], ["&lt;img"]),
    ("# T {: onclick=\"x()\" }", ["onclick"], ["<h1>T</h1>"]),
    ("para\n{: ONMOUSEOVER=\"x()\" title=\"t\" }", ["ONMOUSEOVER", "onmouseover"], ['title="t"']),
    ("[a](javascript:alert(1))", ["href", "javascript"], ["<p>a</p>"]),
    ("[a](JavaScript:alert(1)) [b](data:text/html,x) [c](vbscript:x)", ["href"], ["a", "b", "c"]),
    ("[a **b**](file:///etc/passwd)", ["href", "file:"], ["a <strong>b</strong>"]),
    ("[a](http://x.org/?a=1&b=2)", [], ['<a href="http://x.org/?a=1&amp;b=2">a</a>']),
    ("[a](HTTPS://x.org)", [], ['href="HTTPS://x.org"']),
    ("[m](mailto:a@b.org)", [], ['<a href="mailto:a@b.org">m</a>']),
    ("<a@b.org>", [], ["<a href="]),
    ("[r](docs/x.md) [f](#top)", [], ['href="docs/x.md"', 'href="#top"']),
    ("[a](http://x){: href=\"javascript:y\" }", ["javascript"], []),
])
def test_unsafe_markup_is_defused(text, absent, present):
    html = colloquy.md_to_html(text)
    for a in absent:
        assert a not in html
    for p in present:
        assert p in html


def test_code_keeps_its_markup_as_text():
    html = colloquy.md_to_html("```html\n<script>x</script>\n```")
    assert "&lt;script&gt;x&lt;/script&gt;" in html and "<script>" not in html
