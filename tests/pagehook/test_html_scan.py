from pathlib import Path

import pagehook

FIXTURES = Path(__file__).parent / "fixtures"
KEYS = ["n", "tag", "id", "classes", "attrs", "inline_style", "parent", "start_line", "end_line"]


def test_page_with_style_and_script():
    counter = [0]
    elements, css, js = pagehook.scan_html((FIXTURES / "page.html").read_text(encoding="utf-8"), 0, counter)
    assert [e["tag"] for e in elements] == ["html", "head", "style", "body", "div", "img", "input", "p",
                                            "script", "script"]
    assert counter == [10]
    assert [e["n"] for e in elements] == list(range(10))
    assert all(list(e) == KEYS for e in elements)
    by_tag = {e["tag"]: e for e in elements}
    div = by_tag["div"]
    assert div["id"] == "main"
    assert div["classes"] == ["card", "card", "wide"]
    assert div["attrs"] == {"id": "main", "class": "card  card wide", "data-x": 'say "hi"', "title": "it's",
                            "hidden": "", "ID": "up"}
    assert div["parent"] == by_tag["body"]["n"] and by_tag["html"]["parent"] is None
    assert (div["start_line"], div["end_line"]) == (10, 14)
    assert by_tag["img"]["attrs"] == {"src": "a.png", "alt": ""}
    assert by_tag["input"]["attrs"] == {"value": "", "disabled": ""}
    assert by_tag["p"]["inline_style"] == {"color": "blue", "margin": "0"}
    # Bodies go by element kind alone (type and src change nothing); the
    # grammar gives an empty script an empty raw text node.
    assert [b for _, b in css] == [3] and css[0][0].lstrip().startswith("#main")
    assert [b for _, b in js] == [14, 17] and "getElementById" in js[0][0] and js[1][0] == ""
    assert pagehook.scan_css(css[0][0], css[0][1])[0]["start_line"] == 5


def test_counter_runs_on_across_calls():
    counter = [0]
    first, _, _ = pagehook.scan_html("<a></a><b><i></i></b>", 0, counter)
    second, _, _ = pagehook.scan_html("<u></u>", 7, counter)
    assert [e["n"] for e in first] == [0, 1, 2] and first[2]["parent"] == 1
    assert second[0]["n"] == 3 and second[0]["parent"] is None and second[0]["start_line"] == 8
    assert counter == [4]


def test_fragment_without_elements_leaves_counter():
    counter = [5]
    assert pagehook.scan_html("just text &amp; <!-- c -->", 0, counter) == ([], [], [])
    assert counter == [5]


def test_ids_and_classes_edge_cases():
    counter = [0]
    els, _, _ = pagehook.scan_html('<p id="" class=""></p><q ID="x" class=" a "></q>', 0, counter)
    assert (els[0]["id"], els[0]["classes"]) == ("", [])
    assert (els[1]["id"], els[1]["classes"], els[1]["attrs"]["ID"]) == (None, ["a"], "x")
