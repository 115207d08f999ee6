"""Which files one edit makes the update resolve again. A refreshed file gets
a new post record in the state; the others keep the very same object."""
import os

import pytest

from incr_support import Reindex, assert_same_map, batch_core
from incr_tree import SOURCES, write_tree

C_FAMILY = {"c/main.c", "c/util.h", "c/util.c", "cpp/main.cpp", "cpp/shape.hpp", "cpp/shape.cpp"}
RUST = {"rs/main.rs", "rs/util.rs", "rs/point.rs"}


def edit(files, rel, old, new):
    assert old in files[rel]
    files[rel] = files[rel].replace(old, new, 1)


CASES = [
    # (name, edit, files that must be refreshed, files that must not be)
    ("python body", lambda f: edit(f, "py/util.py", "return str(x)", "return str(x) + ''"),
     {"py/util.py"}, "all others"),
    ("c body reaches the c/c++ cohort", lambda f: edit(f, "c/util.c", "return a + b;", "return b + a;"),
     C_FAMILY, RUST | {"py/app.py"}),
    ("rust body reaches the rust cohort", lambda f: edit(f, "rs/util.rs", "    x\n", "    x + 0\n"),
     RUST, C_FAMILY),
    ("rename reaches files naming old or new", lambda f: edit(f, "py/util.py", "def slug(x)", "def slugify(x)"),
     {"py/util.py", "py/app.py"}, {"js/app.js", "go/main.go"}),
    ("base change reaches files naming the class", lambda f: edit(f, "py/models.py", "class Dog(Animal)", "class Dog(Plant)"),
     {"py/models.py", "py/app.py"}, {"js/app.js", "py/util.py"}),
    ("delete reaches its importers", lambda f: f.pop("py/util.py"),
     {"py/app.py"}, {"js/app.js"}),
]


@pytest.mark.parametrize("name,change,must,must_not", CASES, ids=[c[0] for c in CASES])
def test_refresh_set(c2, tmp_path, name, change, must, must_not):
    files = dict(SOURCES)
    write_tree(tmp_path, files)
    r = Reindex(c2, tmp_path)
    r.run()
    before = dict(r.state["post"])
    old = set(files)
    change(files)
    for rel in old - set(files):
        os.remove(os.path.join(tmp_path, rel))
    write_tree(tmp_path, files)
    core = r.run()
    root = r.root
    refreshed = {os.path.relpath(k, root) for k, v in r.state["post"].items() if before.get(k) is not v}
    assert must <= refreshed, name
    if must_not == "all others":
        assert refreshed == must
    else:
        assert not (refreshed & must_not), name
    assert_same_map(core, batch_core(c2, str(tmp_path)))
    # deleted keys leave every per-file map
    for k in r.last_deleted:
        for table in ("meta", "frag", "post", "import_sig", "ancestry_raw", "instance_frag"):
            assert k not in r.state[table]


def test_state_shapes_and_errors(c2, tmp_path):
    write_tree(tmp_path, SOURCES)
    r = Reindex(c2, tmp_path)
    r.run()
    st = r.state
    assert list(st) == ["meta", "frag", "post", "import_sig", "ancestry_raw", "instance_frag", "class_bases_prev"]
    key = os.path.join(r.root, "py/models.py")
    m = st["meta"][key]
    assert list(m) == ["def_names", "member_names", "referenced", "language"]
    assert {"cls:Dog", "cls:Puppy", "fn:bark"} <= m["def_names"]
    assert list(st["frag"][key]) == ["edges", "refs", "external", "defs", "flow"]
    assert all(isinstance(k, tuple) and len(k) == 2 for k in st["frag"][key]["edges"])
    assert isinstance(st["import_sig"][key], tuple)
    ids, raw = st["ancestry_raw"][key]
    assert "py/models.py::Dog#Class" in ids and raw["py/models.py::Dog#Class"] == ("py/models.py", ["Animal"])
    assert st["class_bases_prev"]["py/models.py::Dog#Class"] == ("py/base.py::Animal#Class",)

    fresh = c2.incremental_state()
    assert fresh == {k: {} for k in ["meta", "frag", "post", "import_sig", "ancestry_raw", "instance_frag"]}
    assert fresh["meta"] is not c2.incremental_state()["meta"]
    with pytest.raises(KeyError):
        c2.incremental_apply({"meta": {}}, [], {}, set(), set(), "/")
    with pytest.raises(KeyError):
        c2.incremental_apply(c2.incremental_state(), ["/nowhere.py"], {}, {"/nowhere.py"}, set(), "/")
    empty = c2.incremental_apply(c2.incremental_state(), [], {}, set(), set(), "/r")
    assert empty == {"schema": 3, "root": "/r", "files": [], "edges": [], "references": [], "inheritance": [],
                     "external_calls": {}, "defs": {}, "flow": {}, "third_party": {}}


def test_pristine_records_keep_their_working_keys(c2, tmp_path):
    write_tree(tmp_path, SOURCES)
    r = Reindex(c2, tmp_path)
    r.run()
    for rec in r.cache.values():
        assert "calls" in rec and "_scope_defs" in rec
    r.run()
    for rec in r.state["post"].values():
        assert "calls" not in rec and "_scope_defs" not in rec


def test_body_edits_keep_the_base_table(c2, tmp_path):
    """Body edits in files with subclasses, one file after another, change no
    base: the state keeps the very same base table, and its order stays that
    of the classes (which the map's inheritance rows follow)."""
    files = dict(SOURCES)
    write_tree(tmp_path, files)
    r = Reindex(c2, tmp_path)
    r.run()
    table = r.state["class_bases_prev"]
    for rel, old, new in [("java/App.java", "helper(2)", "helper(5)"),
                          ("py/models.py", "return bark(1)", "return bark(2)"),
                          ("java/App.java", "helper(5)", "helper(6)")]:
        edit(files, rel, old, new)
        write_tree(tmp_path, files)
        core = r.run()
        assert r.state["class_bases_prev"] is table, rel
        batch = batch_core(c2, str(tmp_path))
        assert_same_map(core, batch, exact_inheritance=True)
