from pathlib import Path

import pytest

import pagehook

FIXTURES = Path(__file__).parent / "fixtures"


@pytest.mark.parametrize("body, kind", [
    ('<div class="a">x</div> const y = 1', "html"),     # tag before marker
    ('const y = "<div>";', "js"),                        # marker before tag
    ("<p>plain</p>", "html"),
    ("x => x + 1", "js"),
    ("document.title", "js"),
    ("document. title, .a { b: c; }", "css"),            # "document." then a blank is no marker
    (".a { color: red; }", "css"),
    (".a { color: red; } let", "js"),                    # JS beats CSS wherever the marker is
    ("just some words", None),
    ("<br/> only", None),                                # no blank before the slash: no tag shape
    ("<br /> only", "html"),
    ("<a " + "x" * 401 + ">", None),                     # more than 400 characters before ">"
    ("<a " + "x" * 399 + ">", "html"),
    ("</div> closing only", None),
])
def test_classify_region(body, kind):
    assert pagehook._classify_region(body) == kind


def test_size_gate_counts_utf8_bytes():
    body30 = "<p>" + "x" * 23 + "</p>"                   # 30 chars: "" + 2 quotes = 32 bytes
    assert len(f'"{body30}"'.encode()) == 32
    assert pagehook._embedded_regions(f'A = "{body30}"\n') == []
    assert len(pagehook._embedded_regions(f'A = "{body30}x"\n')) == 1
    short_but_wide = "<p>" + "é" * 12 + "</p>"          # 21 characters, 33 bytes with quotes
    assert len(f'"{short_but_wide}"'.encode()) > 32
    assert pagehook._embedded_regions(f'A = "{short_but_wide}"\n') == [("html", f" {short_but_wide} ", 0)]


def test_embedded_regions_of_a_python_file():
    src = (FIXTURES / "views.py").read_text(encoding="utf-8")
    regions = pagehook._embedded_regions(src)
    assert [(k, b) for k, _, b in regions] == [("html", 2), ("css", 7), ("js", 11), ("html", 15), ("html", 15)]
    kind, text, base = regions[0]
    lines = src.split("\n")
    # Rows after the first keep the file's columns; delimiters are blanked.
    assert text.split("\n")[1] == lines[base + 1]
    assert text.startswith("   \n") and text.rstrip().endswith("</section>")
    # A formatted literal first, then the literal in its replacement field.
    assert regions[3][1].lstrip().startswith("<div") and regions[4][1].lstrip().startswith("<span")


def test_no_literals():
    assert pagehook._embedded_regions("x = 1\n") == []
    assert pagehook._embedded_regions("") == []
