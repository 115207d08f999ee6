"""The defining property: after any sequence of edits the incremental map
equals a cold compile of the same files."""
import os
import random

import pytest

import _sorvo_testhooks as h
from incr_support import Reindex, assert_same_map, batch_core
from incr_tree import SOURCES, random_edit, write_tree


def vandalize(core):
    """A consumer that mutates everything it was given."""
    for rec in core["files"]:
        rec.clear()
    for e in core["edges"]:
        e["sites"].append({"line": -1})
    for lst in core["external_calls"].values():
        lst.clear()
    for names in core["defs"].values():
        for lst in names.values():
            lst.append("junk")
    for lst in core["flow"].values():
        lst.append("junk")
    core["files"].clear()


def test_cold_init_equals_batch_in_every_order(c2, tmp_path):
    write_tree(tmp_path, SOURCES)
    r = Reindex(c2, tmp_path)
    core = r.run()
    batch = batch_core(c2, str(tmp_path))
    assert batch["edges"] and batch["inheritance"] and batch["references"]
    assert_same_map(core, batch, exact_inheritance=True)


@pytest.mark.parametrize("seed", range(6))
def test_random_edit_sequences(c2, tmp_path, seed):
    rng = random.Random(seed)
    files = dict(SOURCES)
    write_tree(tmp_path, files)
    r = Reindex(c2, tmp_path)
    assert_same_map(r.run(), batch_core(c2, str(tmp_path)), exact_inheritance=True)
    history = []
    for step in range(14):
        before = set(files)
        edit = random_edit(rng, files)
        if edit is None:
            continue
        history.append(edit)
        for rel in before - set(files):
            os.remove(os.path.join(tmp_path, rel))
        write_tree(tmp_path, {k: v for k, v in files.items()})
        core = r.run()
        try:
            assert_same_map(core, batch_core(c2, str(tmp_path)))
            kept, fresh = h.incremental_tables_digest()
            assert kept == fresh, "kept tables differ from tables built anew"
        except AssertionError as e:
            raise AssertionError("after edits %r: %s" % (history, e)) from None
        vandalize(core)


def test_no_change_update_repeats_the_map(c2, tmp_path):
    write_tree(tmp_path, SOURCES)
    r = Reindex(c2, tmp_path)
    first = r.run()
    posts = dict(r.state["post"])
    frags = dict(r.state["frag"])
    again = r.run()
    assert r.last_changed == set() and r.last_deleted == set()
    assert_same_map(again, first)
    # nothing refreshed: the state keeps the very same objects
    assert all(r.state["post"][k] is posts[k] for k in posts)
    assert all(r.state["frag"][k] is frags[k] for k in frags)


def test_returned_map_shares_nothing_mutable_with_the_state(c2, tmp_path):
    write_tree(tmp_path, SOURCES)
    r = Reindex(c2, tmp_path)
    core = r.run()
    ids = set()

    def walk(o):
        if isinstance(o, (dict, list, set)):
            ids.add(id(o))
            for x in (o.values() if isinstance(o, dict) else o):
                walk(x)
        elif isinstance(o, tuple):
            for x in o:
                walk(x)

    walk(r.state)
    walk(r.cache)
    shared = []

    def check(o, where):
        if isinstance(o, (dict, list, set)):
            if id(o) in ids:
                shared.append(where)
            for i, x in (o.items() if isinstance(o, dict) else enumerate(o)):
                check(x, where + [i])

    check(core, [])
    assert shared == []


@pytest.mark.parametrize("seed", range(3))
def test_interleaved_and_restored_states_stay_exact(c2, tmp_path, seed):
    """Two states over the same files, one updated at every step and one at
    every other, the latter replaced now and then by a restored copy (new
    objects, same contents):
    nothing one update remembers may leak into another state's update."""
    import copy

    rng = random.Random(100 + seed)
    files = dict(SOURCES)
    write_tree(tmp_path, files)
    a, b = Reindex(c2, tmp_path), Reindex(c2, tmp_path)
    a.run()
    b.run()
    for step in range(12):
        before = set(files)
        if random_edit(rng, files) is None:
            continue
        for rel in before - set(files):
            os.remove(os.path.join(tmp_path, rel))
        write_tree(tmp_path, files)
        if step % 3 == 2:
            b.state = copy.deepcopy(b.state)
            b.cache = copy.deepcopy(b.cache)
        batch = batch_core(c2, str(tmp_path))
        # b skips steps, so its state lags behind a's between its updates
        for r in ((a, b) if step % 2 else (a,)):
            assert_same_map(r.run(), batch)


def test_updates_from_several_threads_stay_exact(c2, tmp_path):
    """Updates of different states may run at once (the native steps run
    without the interpreter lock); each must still equal a cold compile."""
    from concurrent.futures import ThreadPoolExecutor

    roots = []
    for n in range(3):
        root = tmp_path / ("t%d" % n)
        files = dict(SOURCES)
        random_edit(random.Random(n), files)
        write_tree(root, files)
        roots.append(root)
    batches = [batch_core(c2, str(r)) for r in roots]

    def rounds(n):
        r = Reindex(c2, roots[n])
        for _ in range(8):
            r.state = c2.incremental_state()
            r.cache.clear()
            r.texts.clear()
            assert_same_map(r.run(), batches[n])
        return n

    with ThreadPoolExecutor(3) as pool:
        assert sorted(pool.map(rounds, range(3))) == [0, 1, 2]
