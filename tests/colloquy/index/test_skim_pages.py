"""Skim pages: outlines paged by SKIM_MAX_STEPS, members of containers."""
import pytest

import basefacts
from flowmaps import build

NOTE = "no calls and no members here -- it's declarations/data only; read_source for the actual body"


def body(n):
    return "".join(f"    v{i} = {i}\n" for i in range(n))


@pytest.fixture(scope="module")
def ix(tmp_path_factory):
    src = (f"def f25():\n{body(25)}\ndef f95():\n{body(95)}\ndef f30():\n{body(30)}\n"
           "class Box:\n    def a(self):\n        pass\n    class Inner:\n        pass\n\n"
           "def outer():\n    def inner():\n        pass\n    inner()\n\n"
           "LIMIT = 3\nprint(LIMIT)\n")
    return build(tmp_path_factory.mktemp("skim"), {"s.py": src, "t.py": "X = 1\n"})


def steps(ix, name, offset=0):
    return ix.skim_source(name, offset)["skim"].split("\n")


def test_page_size_is_the_base_layers():
    assert basefacts.SKIM_MAX_STEPS == 40


def test_short_outline_has_no_tail(ix):
    r = ix.skim_source("f25")
    assert list(r)[:7] == ["id", "label", "symbolKind", "path", "line_span", "called_by", "refs"]
    assert r["skim"].split("\n") == ix.skims_full["s.py::f25#Function"].split("\n")
    assert len(steps(ix, "f25")) == 25 and "members" not in r and "note" not in r


@pytest.mark.parametrize("offset, first, count, tail", [
    (0, 0, 40, "[steps 1-40 of 95 -- call again with offset=40 for the next page]"),
    (40, 40, 40, "[steps 41-80 of 95 -- call again with offset=80 for the next page]"),
    (80, 80, 15, "[steps 81-95 of 95]"),
    ("40", 40, 40, "[steps 41-80 of 95 -- call again with offset=80 for the next page]"),
    (40.0, 40, 40, "[steps 41-80 of 95 -- call again with offset=80 for the next page]"),
    (40.9, 40, 40, "[steps 41-80 of 95 -- call again with offset=80 for the next page]"),
    (-3, 0, 40, "[steps 1-40 of 95 -- call again with offset=40 for the next page]"),
    (None, 0, 40, "[steps 1-40 of 95 -- call again with offset=40 for the next page]"),
    ("", 0, 40, "[steps 1-40 of 95 -- call again with offset=40 for the next page]"),
])
def test_pages_of_a_long_outline(ix, offset, first, count, tail):
    full = ix.skims_full["s.py::f95#Function"].split("\n")
    got = steps(ix, "f95", offset)
    assert got[:-1] == full[first:first + count] and got[-1] == tail


@pytest.mark.parametrize("offset", [95, 200])
def test_past_the_end(ix, offset):
    assert ix.skim_source("f95", offset)["skim"] == f"(offset {offset} is past the end -- the outline has 95 steps)"


def test_offset_into_a_one_page_outline(ix):
    got = steps(ix, "f30", 5)
    assert len(got) == 26 and got[-1] == "[steps 6-30 of 30]"


@pytest.mark.parametrize("offset", ["x", "4.5", [1]])
def test_offset_that_is_no_number_fails(ix, offset):
    with pytest.raises((ValueError, TypeError)):
        ix.skim_source("f95", offset)


def test_members(ix):
    box = ix.skim_source("Box")
    assert "skim" not in box
    assert [m["id"] for m in box["members"]] == ["s.py::Box#Class.a#Method", "s.py::Box#Class.Inner#Class"]
    assert box["members"][0] == ix._brief("s.py::Box#Class.a#Method")
    outer = ix.skim_source("outer")
    assert "skim" in outer and [m["label"] for m in outer["members"]] == ["inner"]
    module = ix.skim_source("s.py")
    assert "skim" in module and len(module["members"]) == 5


def test_nothing_to_skim(ix):
    r = ix.skim_source("s.py::Box#Class.Inner#Class")
    assert list(r)[-2:] == ["skim", "note"] and r["skim"] is None and r["note"] == NOTE
    # an offset is not read when there is no outline
    assert ix.skim_source("s.py::Box#Class.Inner#Class", "x")["note"] == NOTE
    assert ix.skim_source("zzz") == {"error": "no symbol matching 'zzz'"}
