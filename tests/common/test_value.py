"""The compact Value: texts either side of the inline limit, copies that
share nothing with their source, moves that leave a usable empty value, and
list and object edits that keep order and dict semantics."""
import pytest

import _sorvo_testhooks as h

TEXTS = [
    "", "a", "x" * 13, "x" * 14, "x" * 15, "x" * 16, "y" * 300,
    "é" * 7, "é" * 7 + "a", "\U0001F600" * 3 + "ab", "\U0001F600" * 4,  # 14, 15, 14, 16 bytes
    "\x00", "a\x00b", "\x00" * 14, "\x00" * 15, "x" * 14 + "\x00", "z" * 20 + "\x00" + "z" * 5,
]


@pytest.mark.parametrize("text", TEXTS)
def test_text_copies_moves_and_takes(text):
    r = h.value_copies(text)
    assert r["copy"] == r["moved"] == text and r["equal"]
    assert r["left"] == ""
    assert r["c_len"] == len(text.encode().split(b"\x00")[0])
    assert r["taken"] == text.encode()
    assert r["after_take"] == ""


@pytest.mark.parametrize("value,left", [
    ([1, "x" * 40, [2]], []), ({"a": {"b": "y" * 30}}, {}), (7, 7), (2.5, 2.5), (True, True), (None, None),
])
def test_a_move_leaves_an_empty_value_of_the_same_type(value, left):
    r = h.value_copies(value)
    assert r["copy"] == r["moved"] == value and r["equal"]
    assert r["left"] == left


def test_a_copy_shares_nothing_with_its_source():
    src = {"k": [1, {"t": "long text past the inline limit", "l": []}], "s": "s" * 20, "o": {}}
    before = repr(src)
    orig, copy = h.value_copy_then_edit(src, "q" * 17)
    assert repr(orig) == before
    assert copy == {"k": [1, {"t": "long text past the inline limit", "l": ["q" * 17], "added": "q" * 17}, "q" * 17],
                    "s": "s" * 20, "o": {"added": "q" * 17}, "added": "q" * 17}


def test_object_keeps_insertion_order_and_dict_semantics():
    start = {"b": 1, "a": 2, "a key longer than fifteen": 3}
    edits = [("set", "a", "two"), ("set", "c", 4), ("erase", "b"), ("set", "b", 5),
             ("set", "a key longer than fifteen", [3]), ("erase", "missing"), ("push", "d", None)]
    assert h.value_object_edits(start, edits) == [
        ("a", "two"), ("a key longer than fifteen", [3]), ("c", 4), ("b", 5), ("d", None)]
    assert h.value_object_edits({}, [("set", "x", 1), ("erase", "x"), ("set", "y", 2)]) == [("y", 2)]


@pytest.mark.parametrize("start,edits,want", [
    ([], [("insert", 0, "a"), ("insert", 0, "b"), ("insert", 2, "c")], ["b", "a", "c"]),
    ([0, 1, 2, 3, 4], [("erase", 1, 3)], [0, 3, 4]),
    ([0, 1, 2, 3, 4], [("erase", 0, 5), ("insert", 0, 9)], [9]),
    # Slices and elements of the list itself, while it grows.
    (["x" * 20, 1, 2], [("insert_own", 0, 0, 3)], ["x" * 20, 1, 2, "x" * 20, 1, 2]),
    ([0, 1], [("shrink",), ("push_own", 0), ("push_own", 2), ("push_own", 1)], [0, 1, 0, 0, 1]),
    (["y" * 16], [("push_own", 0)] * 5 + [("shrink",), ("erase", 0, 6), ("shrink",), ("insert", 0, {})], [{}]),
])
def test_list_edits(start, edits, want):
    assert h.value_list_edits(start, edits) == want


# Keys that the conversion to Python shares: texts that differ only past the
# first word, around the shared length limit, with NUL bytes, non-ASCII and
# escaped bytes, and enough distinct ones to grow the table several times.
KEY_SETS = [
    ["k" * 16 + c for c in "abc"] + ["k" * 23 + "a", "k" * 24, "k" * 24 + "a", "k" * 25],
    ["", "\x00", "\x00\x00", "a\x00", "a\x00b", "a\x00c", "a" * 8 + "\x00" * 8, "a" * 8],
    ["é", "e\u0301", "\U0001F600" * 6, "\udcff", "\udcfe" + "x" * 22],
    ["key%d" % i for i in range(3000)],
]


@pytest.mark.parametrize("keys", KEY_SETS, ids=range(len(KEY_SETS)))
def test_converted_dicts_keep_every_distinct_key(keys):
    records = [{k: i for i, k in enumerate(keys)}, {k: [k] for k in reversed(keys)}, {keys[0]: {keys[-1]: 1}}]
    out = h.roundtrip(records)
    assert out == records
    assert [list(r) for r in out] == [list(r) for r in records]
    # One str per key text, whichever record it is in.
    first = {k: k2 for k, k2 in zip(keys, out[0])}
    assert all(k2 is first[k2] for k2 in out[1] if len(k2.encode("utf-8", "surrogateescape")) <= 24)
