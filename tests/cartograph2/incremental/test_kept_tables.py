"""Whether a file's new record leaves the kept whole-project tables valid:
only line numbers may differ, and only where no table reads them."""
import copy
import os

import pytest

import _sorvo_testhooks as h
from incr_support import Reindex

LEAN = {
    "path": "pkg/a.py",
    "language": "python",
    "imports": [{"source": "pkg.b", "is_wildcard": False, "resolved": ["pkg/b.py"], "local_intent": True}],
    "structure": [
        {"name": "A", "qualified_name": "A", "type": "Class", "start_line": 3, "end_line": 9, "extends": ["B"],
         "children": [{"name": "f", "qualified_name": "A.f", "type": "Method", "start_line": 4, "end_line": 5,
                       "parameters": ["self"], "children": []}]},
    ],
    "_static_fns": [],
    "_scope_defs": {"<module>": {"X": [{"line": 1, "rhs": "B", "kind": "name", "indent": 0}]}},
}


def edited(change):
    rec = copy.deepcopy(LEAN)
    change(rec)
    return rec


def set_in(path, value):
    def change(rec):
        o = rec
        for k in path[:-1]:
            o = o[k]
        o[path[-1]] = value
    return change


def whole(rec):
    """The record as the analysis gives it: working keys and other scopes too."""
    rec["calls"] = [{"callee": "g", "line": 7}]
    rec["_scope_defs"]["A.f"] = {"y": [{"line": 5, "rhs": "1", "kind": "literal", "indent": 8}]}


CASES = [
    ("unchanged", lambda rec: None, True),
    ("lines shifted everywhere", lambda rec: (set_in(["structure", 0, "start_line"], 4)(rec),
                                              set_in(["structure", 0, "children", 0, "end_line"], 8)(rec),
                                              set_in(["_scope_defs", "<module>", "X", 0, "line"], 2)(rec)), True),
    ("working keys and inner scopes", whole, True),
    ("nested name", set_in(["structure", 0, "children", 0, "name"], "g"), False),
    ("nested kind", set_in(["structure", 0, "children", 0, "type"], "Function"), False),
    ("child added", lambda rec: rec["structure"][0]["children"].append(copy.deepcopy(rec["structure"][0]["children"][0])), False),
    ("base list", set_in(["structure", 0, "extends"], ["C"]), False),
    ("parameters", set_in(["structure", 0, "children", 0, "parameters"], ["self", "x"]), False),
    ("module binding target", set_in(["_scope_defs", "<module>", "X", 0, "rhs"], "C"), False),
    ("module binding added", set_in(["_scope_defs", "<module>", "Y"], []), False),
    ("module scope gone", set_in(["_scope_defs"], {}), False),
    ("import resolution", set_in(["imports", 0, "resolved"], []), False),
    ("language", set_in(["language"], "ruby"), False),
    ("static functions", set_in(["_static_fns"], ["A.f"]), False),
    ("impl types appear", set_in(["_impl_types"], ["A"]), False),
]


@pytest.mark.parametrize("name,change,same", CASES, ids=[c[0] for c in CASES])
def test_same_table_inputs(name, change, same):
    assert h.incremental_same_table_inputs(LEAN, edited(change)) is same
    assert h.incremental_same_table_inputs(edited(change), LEAN) is same


def test_copy_shares_only_immutable_objects():
    inner = {"a": [1, {"b": (2, "x")}], "t": ("s", [3])}
    src = {"k": inner, "l": [inner, {5, 6}], "f": frozenset({1})}
    dup = h.incremental_copy(src)
    assert dup == src
    for a, b in ((dup, src), (dup["k"], inner), (dup["k"]["a"], inner["a"]), (dup["l"][1], src["l"][1]),
                 (dup["k"]["t"][1], inner["t"][1])):
        assert a is not b
    assert dup["k"]["a"][1]["b"] is inner["a"][1]["b"]  # a tuple of scalars is shared
    assert dup["l"][0] is not dup["k"]  # every occurrence copied on its own
    assert dup["f"] is src["f"]


IN_PLACE = [
    # (what replaces a lean field of an unchanged record, in place, how the tables are come by)
    ("an equal copy", lambda rec, other: copy.deepcopy(rec["structure"]), "kept"),
    ("another file's declarations", lambda rec, other: copy.deepcopy(other["structure"]), "patched"),
]


@pytest.mark.parametrize("name,value,source", IN_PLACE, ids=[c[0] for c in IN_PLACE])
def test_lean_field_replaced_in_place_is_read_again(c2, tmp_path, name, value, source):
    """The cached lean form of a record not listed as changed holds only
    while each of its lean fields is still the very object it was read from."""
    (tmp_path / "a.py").write_text("class A:\n    def f(self):\n        return 1\n")
    (tmp_path / "b.py").write_text("from a import A\n\nclass B(A):\n    pass\n\ndef g():\n    return B()\n")
    r = Reindex(c2, tmp_path)
    r.run()
    a, b = (os.path.join(r.root, n) for n in ("a.py", "b.py"))
    r.cache[b]["structure"] = value(r.cache[b], r.cache[a])
    c2.incremental_apply(r.state, [a, b], r.cache, set(), set(), r.root)
    assert h.incremental_last_tables() == source
