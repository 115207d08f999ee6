"""Flat view, span lookups, receiver scopes and output stripping."""
import random

import pytest

import _sorvo_testhooks as hooks

ANY, CALLABLE, CONTAINER = 0, 1, 2


def node(q, t, s, e, children=(), **extra):
    return {"name": q.rsplit(".", 1)[-1], "qualified_name": q, "type": t, "start_byte": s, "end_byte": e,
            **extra, "children": list(children)}


def reference(flat, kind, off):
    """The lookup rule spelled out: least width, first in list order."""
    best = -1
    for i, n in enumerate(flat):
        callable_ = n["type"] in ("Function", "Method")
        if kind == CALLABLE and not callable_ or kind == CONTAINER and callable_:
            continue
        if n["start_byte"] <= off < n["end_byte"]:
            if best < 0 or n["end_byte"] - n["start_byte"] < flat[best]["end_byte"] - flat[best]["start_byte"]:
                best = i
    return best


def test_flat_view_is_preorder():
    tree = [node("A", "Class", 0, 50, [node("A.m", "Method", 5, 40, [node("A.m.f", "Function", 10, 20)])]),
            node("B", "Class", 60, 70)]
    assert hooks.decl_flatten(tree) == ["A", "A.m", "A.m.f", "B"]
    assert hooks.decl_flatten([]) == []


@pytest.mark.parametrize("indexed", [False, True])
def test_lookups_pick_the_innermost_of_their_kind(indexed):
    # A: [0,100) holding method m [10,50), which holds function f [20,30).
    flat = [node("A", "Class", 0, 100), node("A.m", "Method", 10, 50), node("A.m.f", "Function", 20, 30)]
    look = lambda kind, offs: hooks.decl_span_lookup(flat, kind, offs, indexed)
    assert look(CALLABLE, [25, 15, 5, 10, 50, 99, 100]) == [2, 1, -1, 1, -1, -1, -1]
    assert look(CONTAINER, [25, 5, 100]) == [0, 0, -1]
    assert look(ANY, [25, 15, 5, 50, 100]) == [2, 1, 0, 0, -1]
    assert hooks.decl_span_lookup([], ANY, [0, 5], indexed) == [-1, -1]


@pytest.mark.parametrize("indexed", [False, True])
def test_ties_go_to_the_first_in_flat_order(indexed):
    # A parent and its only child with one span, and two namesakes elsewhere.
    flat = [node("A", "Class", 0, 10), node("A.B", "Class", 0, 10),
            node("f", "Function", 20, 30), node("g", "Function", 20, 30),
            node("z", "Function", 40, 40)]  # zero width: contains nothing
    assert hooks.decl_span_lookup(flat, ANY, [0, 9, 25, 40], indexed) == [0, 0, 2, -1]


@pytest.mark.parametrize("seed", range(6))
def test_index_matches_the_scan(seed):
    rnd = random.Random(seed)
    size = rnd.choice([1, 5, 40, 300])
    flat = []
    for i in range(size):
        s = rnd.randrange(0, 200)
        e = s + rnd.choice([0, 0, 1, 2, 5, rnd.randrange(0, 120)])  # many ties, empty and equal spans
        if rnd.random() < 0.2 and flat:  # exact copies of an earlier span
            s, e = flat[rnd.randrange(len(flat))]["start_byte"], flat[rnd.randrange(len(flat))]["end_byte"]
        flat.append(node(f"n{i}", rnd.choice(["Function", "Method", "Class", "Struct", "Impl"]), s, e))
    offsets = list(range(-2, 330))
    for kind in (ANY, CALLABLE, CONTAINER):
        expected = [reference(flat, kind, o) for o in offsets]
        assert hooks.decl_span_lookup(flat, kind, offsets, False) == expected
        assert hooks.decl_span_lookup(flat, kind, offsets, True) == expected


def test_receiver_scopes():
    tree = [node("Server", "Struct", 0, 10, [node("Server.Start", "Method", 20, 30, _recv="s"),
                                             node("Server.Stop", "Method", 40, 50, _recv="")]),
            node("Start", "Method", 60, 70, _recv="c")]
    assert hooks.decl_recv_scopes(tree) == {"Server.Start": ["s", "Server"]}
    assert hooks.decl_recv_scopes([]) == {}


def test_stripping_drops_internal_keys_and_puts_children_last():
    n = {"children": [node("A.m", "Method", 1, 2, _static=True)], "name": "A", "qualified_name": "A",
         "type": "Impl", "start_line": 1, "end_line": 2, "start_byte": 0, "end_byte": 9, "_impl": True,
         "_recv": "x", "extends": ["T"], "docstring": "d"}
    out = hooks.decl_strip_internal([n, {"name": "css", "qualified_name": "css::a", "type": "CssRule",
                                         "start_line": 3, "end_line": 3, "children": []}])
    assert list(out[0]) == ["name", "qualified_name", "type", "start_line", "end_line", "extends", "docstring", "children"]
    assert list(out[0]["children"][0]) == ["name", "qualified_name", "type", "children"]
    assert list(out[1])[-1] == "children"
    assert hooks.decl_strip_internal([]) == []
