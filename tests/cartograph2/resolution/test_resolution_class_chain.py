"""Member lookup along the class chain."""
import pytest

import _sorvo_testhooks as h
from resolution_records import child, node, record


def lookup(bases, members, start, method, seen=()):
    members = {(c, m): f"{c}.{m}" for c, ms in members.items() for m in ms}
    return h.resolution_resolve_on_class_chain(bases, members, start, method, list(seen))


@pytest.mark.parametrize("case, bases, members, expected, visited", [
    ("own member beats the base's", {"A": ["B"]}, {"A": ["m"], "B": ["m"]}, "A.m", {"A"}),
    ("depth first, left to right", {"A": ["B", "C"], "B": ["D"]}, {"D": ["m"], "C": ["m"]}, "D.m", {"A", "B", "D"}),
    ("diamond visits the shared base once", {"A": ["B", "C"], "B": ["D"], "C": ["D"]}, {"C": ["m"]}, "C.m",
     {"A", "B", "C", "D"}),
    ("diamond: the shared base comes before the second base", {"A": ["B", "C"], "B": ["D"], "C": ["D"]},
     {"D": ["m"], "C": ["m"]}, "D.m", {"A", "B", "D"}),
    ("cycle ends", {"A": ["B"], "B": ["A", "A"], "C": ["C"]}, {}, None, {"A", "B"}),
    ("no ancestry entry", {}, {"A": ["m"]}, "A.m", {"A"}),
    ("start id is no class", {}, {}, None, {"A"}),
])
def test_visit_order(case, bases, members, expected, visited):
    hit, seen = lookup(bases, members, "A", "m")
    assert (hit, seen) == (expected, visited), case


def test_seen_start_finds_nothing():
    assert lookup({}, {"A": ["m"]}, "A", "m", seen=["A"]) == (None, {"A"})


def test_reopened_ruby_member_found_through_the_link_after_the_bases():
    base = record("lib/base.rb", "ruby", [node("Base", "Class", child("greet", "Method"))])
    one = record("lib/foo.rb", "ruby", [node("Foo", "Class", extends=["Base"])])
    two = record("lib/foo_ext.rb", "ruby", [node("Foo", "Class", child("greet", "Method"), child("bark", "Method"))])
    t = h.resolution_call_tables([base, one, two])
    find = lambda m: h.resolution_resolve_on_class_chain(t["class_bases"], t["members"], "lib/foo.rb::Foo#Class",
                                                         m, [])[0]
    assert find("greet") == "lib/base.rb::Base#Class.greet#Method"
    assert find("bark") == "lib/foo_ext.rb::Foo#Class.bark#Method"
