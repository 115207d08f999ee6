"""The indexed name-table lookups give exactly what the plain list scans give,
on random projects."""
import random

import _sorvo_testhooks as h
import pytest
from resolution_records import child, node, record

LANGS = ["python", "typescript", "tsx", "javascript", "java", "cpp", "c", "ruby", "ruby", "rust", "go"]
NAMES = ["Foo", "Base", "Migration", "Impl", "A::B", "B"]
KINDS = ["Class", "Class", "Struct", "Interface", "Module", "Function", "Impl"]
DIRS = ["", "src/", "src/util", "src/utility", "lib/", "lib/deep/"]


def random_project(rng, most=6):
    results, used = [], set()
    for i in range(rng.randint(1, 10)):
        lang = rng.choice(LANGS)
        path = rng.choice(DIRS) + (f"f{rng.randint(0, 5)}" if rng.random() < 0.8 else "")
        if path in used or not path:
            continue
        used.add(path)
        structure, impls = [], []
        for _ in range(rng.randint(0, most)):
            name, kind = rng.choice(NAMES), rng.choice(KINDS)
            n = node(name, kind, *([child(rng.choice(NAMES), rng.choice(KINDS))] if rng.random() < 0.3 else []))
            structure.append(n)
            if lang == "rust" and kind == "Impl" and rng.random() < 0.7:
                impls.append(n["qualified_name"])
        results.append(record(path, lang, structure, impl_types=impls))
    return results


def random_bindings(rng, results):
    paths = [r["path"] for r in results]
    out = {}
    for p in paths:
        if rng.random() < 0.5:
            out[p] = {rng.choice(NAMES): (rng.choice(paths), rng.choice(NAMES)) for _ in range(rng.randint(1, 3))}
    return out


def all_ids(results):
    ids = []

    def walk(path, nodes):
        for n in nodes:
            ids.append(f"{path}::{n['qualified_name']}")
            walk(path, n["children"])
    for r in results:
        walk(r["path"], r["structure"])
    return ids


# Up to 24 nodes a file: most names then bear lists too long to scan, which
# the table indexes.
@pytest.mark.parametrize("most", [6, 24])
def test_indexed_lookups_match_the_plain_scans(most):
    rng = random.Random(20240607)
    compared = 0
    for _ in range(400):
        results = random_project(rng, most)
        if not results:
            continue
        bindings = random_bindings(rng, results)
        paths = [r["path"] for r in results] + ["nowhere.py"]
        ids = all_ids(results) + [""]
        queries = []
        for _ in range(30):
            name, file = rng.choice(NAMES + ["Missing"]), rng.choice(paths)
            queries.append(("class_named", name, file, rng.choice(ids)))
            incs = rng.sample(paths, rng.randint(0, min(3, len(paths))))
            queries.append(("cpp_owner", name, file, "\n".join(incs)))
            queries.append(("ctor", name, file, ""))
        for q, (indexed, plain) in zip(queries, h.resolution_probe_indexed_vs_plain(results, bindings, queries)):
            assert indexed == plain, (q, results, bindings)
            compared += indexed is not None
        (ib, il), (pb, pl) = h.resolution_merge_indexed_vs_plain(results)
        assert list(ib.items()) == list(pb.items()) and il == pl, results
    assert compared > 1000  # the random projects do reach the rungs
