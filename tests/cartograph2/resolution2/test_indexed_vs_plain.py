"""The ladder's indexed lookups and memo, and the references' index of
module-level names, against plain scans over random projects."""
import random

import pytest

import _sorvo_testhooks as h
from res2_records import child, defentry, imp, mention, node, record

NAMES = ["run", "load", "Thing", "Base", "make", "new", "initialize", "draw", "Config", "x"]
LANGS = ["python", "python", "ruby", "cpp", "c", "java", "go", "javascript", "typescript"]
EXT = {"python": "py", "ruby": "rb", "cpp": "cpp", "c": "h", "java": "java", "go": "go", "javascript": "js",
       "typescript": "ts"}


def random_project(rng, n_files=14):
    files = []
    for i in range(n_files):
        lang = rng.choice(LANGS)
        # a few files share a directory name so path prefixes collide
        path = "src/m%d.%s" % (i, EXT[lang]) if i % 3 else "src/m%d/m.%s" % (i, EXT[lang])
        structure = []
        for _ in range(rng.randint(1, 6)):
            name = rng.choice(NAMES)
            if rng.random() < 0.5:
                methods = [child(rng.choice(NAMES), "Method") for _ in range(rng.randint(0, 3))]
                ext = [rng.choice(NAMES)] if rng.random() < 0.5 else None
                # namesakes of distinct kinds in one file have distinct ids
                kind = rng.choice(["Module" if lang == "ruby" else "Interface", "Class", "Class"])
                structure.append(node(name, kind, *methods, extends=ext))
            else:
                inner = [child(rng.choice(NAMES), "Function")] if rng.random() < 0.3 else []
                # java and c++ overloads: one name, distinct ids
                sig = "%s(%s)" % (name, rng.choice(["", "int", "double"]))
                structure.append(node(name, "Function", *inner, language=lang, signature=sig))
        files.append(record(path, lang, structure))
    for f in files:
        others = [o for o in files if o is not f]
        f["_bound"] = []
        if f["language"] == "python":
            for _ in range(rng.randint(0, 3)):
                o = rng.choice(others)
                mod = o["path"][:-len(o["path"].rsplit(".", 1)[1]) - 1].replace("/", ".")
                name = rng.choice(NAMES)
                f["_bound"].append(name)
                if rng.random() < 0.5:
                    f["imports"].append(imp("from %s import %s" % (mod, name), [o["path"]]))
                else:
                    f["imports"].append(imp("import %s as %s" % (mod, name), [o["path"]]))
        scopes = ["<module>"] + [n["qualified_name"] for n in f["structure"]]
        scopes += [c["qualified_name"] for n in f["structure"] for c in n["children"]]
        f["_scope_defs"] = {
            s: {rng.choice(NAMES): [defentry(rng.randint(1, 9), rng.choice(NAMES) + "()", "call")]}
            for s in rng.sample(scopes, min(len(scopes), 3))}
        f["_static_fns"] = sorted({n["qualified_name"] for n in f["structure"]
                                   if n["type"] == "Function" and rng.random() < 0.2})
        f["_scopes"] = scopes
    return files


def random_callee(rng, f):
    roll = rng.random()
    if roll < 0.3:
        return rng.choice(NAMES)
    root = rng.choice(NAMES + ["self", "this", "super", "base", "Self", "cls"])
    if f["_bound"] and roll < 0.5:
        root = rng.choice(f["_bound"])  # an alias or a name the file imports
    tail = ".".join(rng.choice(NAMES) for _ in range(rng.randint(1, 2)))
    return root + "." + tail


@pytest.mark.parametrize("seed", range(6))
def test_ladder_indexed_equals_plain(seed):
    rng = random.Random(seed)
    files = random_project(rng)
    queries = []
    for _ in range(600):
        f = rng.choice(files)
        queries.append({"file": f["path"], "caller": rng.choice(f["_scopes"]), "callee": random_callee(rng, f),
                        "line": rng.randint(0, 12)})
    for f in files:
        del f["_scopes"], f["_bound"]
    pairs = h.resolution2_callee_indexed_vs_plain(files, queries)
    assert [p[0] for p in pairs] == [p[1] for p in pairs]
    # the projects are dense enough to exercise both outcomes
    assert any(p[0][0] for p in pairs) and any(p[0][1] for p in pairs)


@pytest.mark.parametrize("seed", range(4))
def test_references_indexed_equals_scanned(seed):
    rng = random.Random(100 + seed)
    files = random_project(rng)
    for f in files:
        f["mentions"] = [mention(random_callee(rng, f), rng.randint(1, 9), rng.choice(f["_scopes"]))
                         for _ in range(40)]
        mod = f["_scope_defs"].setdefault("<module>", {})
        mod[rng.choice(NAMES)] = [defentry(1, "0", "literal", indent=0)]
        del f["_scopes"], f["_bound"]
    indexed, scanned = h.resolution2_references_indexed_vs_plain(files)
    assert indexed == scanned and indexed
