import pytest

import pagehook


def refs(js, base=0):
    return [(r["api"], r["selector"], [(t["kind"], t["name"]) for t in r["targets"]], r["line"])
            for r in pagehook.scan_js(js, base)]


@pytest.mark.parametrize("js, expected", [
    ("getElementById('a')", []),                             # no "." before the name
    ("d.getElementById(name)", []),
    ("d.querySelector(`#a`)", []),
    ("d.getElementById (\n  'a' )", [("getElementById", "a", [("id", "a")], 1)]),
    ('d.querySelector("[x=\'1\']")', [("querySelector", "[x='1']", [("attr", "x")], 1)]),
    (r"d.querySelector('a\'b')", [("querySelector", "a\\", [("tag", "a")], 1)]),
    ("d.querySelectorAll('.a, #b')", [("querySelectorAll", ".a, #b", [("class", "a"), ("id", "b")], 1)]),
    ("d.getElementsByClassName(' x  y x ')", [("getElementsByClassName", " x  y x ",
                                                [("class", "x"), ("class", "y"), ("class", "x")], 1)]),
    ("d.getElementsByClassName('')", [("getElementsByClassName", "", [], 1)]),
    ("d.getElementById('')", [("getElementById", "", [("id", "")], 1)]),
    ("d.getElementsByName('q')", [("getElementsByName", "q", [("attr", "name")], 1)]),
    ("d.getElementsByTagName('li')", [("getElementsByTagName", "li", [("tag", "li")], 1)]),
    ("e.closest('.a') && e.matches(':hover')",
     [("closest", ".a", [("class", "a")], 1), ("matches", ":hover", [("pseudo", "hover")], 1)]),
    ("d.querySelector('.a' + x)", [("querySelector", ".a", [("class", "a")], 1)]),
    ("d.querySelector('.a\n.b')", [("querySelector", ".a\n.b", [("class", "a"), ("class", "b")], 1)]),
    ("x\r\ny\rz\n d.getElementById('q')", [("getElementById", "q", [("id", "q")], 3)]),
    ("d.getElementById('unterminated)", []),
])
def test_scan_js(js, expected):
    assert refs(js) == expected


def test_base_line_cut_and_record_shape():
    arg = " ".join(f".c{i}" for i in range(50))
    [r] = pagehook.scan_js(f"\n\nq.querySelector('{arg}')", 40)
    assert list(r) == ["api", "op", "selector", "targets", "line"]
    assert r["op"] == "query" and r["line"] == 43
    assert r["selector"] == arg[:160] and len(r["targets"]) == 50
    assert all(t["combinator"] is None for t in r["targets"])
