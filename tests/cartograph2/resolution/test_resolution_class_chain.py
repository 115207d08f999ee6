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
    assert own_set_lookup(bases, members, "A", "m") == expected, case


def own_set_lookup(bases, members, start, method):
    members = {(c, m): f"{c}.{m}" for c, ms in members.items() for m in ms}
    return h.resolution_resolve_on_class_chain_own_set(bases, members, start, method)


def test_own_set_lookup_agrees_on_wide_graphs_with_shared_bases():
    # Past a few dozen classes the lookup's own seen-list becomes a set: the
    # hit must still be the pre-order walk's first.
    import random
    rnd = random.Random(29)
    for n in (5, 31, 33, 40, 90):
        names = [f"C{i}" for i in range(n)]
        bases = {c: rnd.sample(names[i + 1:], min(3, n - i - 1)) for i, c in enumerate(names)}
        bases[names[-1]] = [names[0]]  # a cycle back to the start
        for holder in (names[-1], names[n // 2], None):
            members = {holder: ["m"]} if holder else {}
            assert own_set_lookup(bases, members, "C0", "m") == lookup(bases, members, "C0", "m")[0], (n, holder)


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
