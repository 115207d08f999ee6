import email
import os
import random

import pytest

import cartograph2
import colloquy
from code_map_kit import cls, code_map, decl, file, meth

S, O, I, U = "src/pkg/mod.py", "other/mod.py", "src/pkg/sub/__init__.py", "src/util.py"


@pytest.fixture(scope="module")
def idx():
    return colloquy.CodeIndex(code_map(
        file(S, cls("Class", meth("method", start=20, end=30), meth("other", start=20, end=30), start=10, end=50),
             decl("run", start=60, end=60), decl("run_all", start=62, end=64), decl("rerun", start=66, end=70),
             decl("ns::f", start=80, end=81)),
        file(O, cls("Class", meth("method", start=2, end=3), start=1, end=5),
             cls("Outer", cls("Inner", meth("m", start=8, end=9), start=7, end=9), start=6, end=9)),
        file(I),
        file(U, decl("helper", start=1, end=3)),
    ))


S_CLASS, S_METHOD, S_MOD = f"{S}::Class#Class", f"{S}::Class#Class.method#Method", f"{S}::<module>"
O_CLASS, O_METHOD, O_MOD = f"{O}::Class#Class", f"{O}::Class#Class.method#Method", f"{O}::<module>"


@pytest.mark.parametrize(
    "text, ids",
    [
        # exact id wins over the label stage that would match both classes
        (S_CLASS, [S_CLASS]),
        # short ids: any case, either separator, tags on either side
        ("pkg/mod.py::Class.method", [S_METHOD]),
        ("PKG\\MOD.PY::CLASS.METHOD", [S_METHOD]),
        ("mod.py::Class.method", [S_METHOD, O_METHOD]),
        ("mod.py::Class#Class.method#Method", [S_METHOD, O_METHOD]),
        ("g/mod.py::Class.method", []),
        # a text with "::" that is no short id falls through to the labels
        ("ns::f", [f"{S}::ns::f#Function"]),
        # exact label before substring
        ("RUN", [f"{S}::run#Function"]),
        ("ru", [f"{S}::run#Function", f"{S}::run_all#Function", f"{S}::rerun#Function"]),
        # qualified names, nested classes too
        ("Class.method", [S_METHOD, O_METHOD]),
        ("class.METHOD", [S_METHOD, O_METHOD]),
        ("Inner.m", [f"{O}::Outer#Class.Inner#Class.m#Method"]),
        # dotted module paths: whole text as a module, package file, then shorter modules
        ("pkg.mod", [S_MOD]),
        ("pkg.sub", [f"{I}::<module>"]),
        ("mod.Class", [S_CLASS, O_CLASS]),
        ("pkg.mod.Class.method", [S_METHOD]),
        ("pkg.nothing", []),
        # file paths and names
        (S, [S_MOD]),
        ("src\\pkg\\mod.py", [S_MOD]),
        ("mod.py", [S_MOD, O_MOD]),
        ("util.py", [f"{U}::<module>"]),
        # line locators
        (S + ":25", [S_METHOD]),
        ("util.py:2", [f"{U}::helper#Function"]),
        # never a directory id, never a guess
        ("dir::src", []),
        ("src/pkg", []),
        ("nothing", []),
    ],
)
def test_resolve_stages(idx, text, ids):
    assert idx._resolve(text) == ids


def test_empty_text_matches_every_label(idx):
    assert idx._resolve("") == list(idx.nodes)
    assert [b["id"] for b in idx._resolve_one("")["ambiguous"]] == list(idx.nodes)[:20]


@pytest.mark.parametrize(
    "text, want",
    [
        (S + ":25", S_METHOD),  # two declarations of equal extent: the first in node order
        (S + ":0025", S_METHOD),
        (S + ":40", S_CLASS),
        (S + ":60", f"{S}::run#Function"),
        ("src\\pkg\\mod.py:40", S_CLASS),
        (S + ":0", S_MOD),
        (S + ":55", S_MOD),
        (S + ":999", S_MOD),
        (S + ":" + "9" * 5000, S_MOD),
        (S + ":" + "0" * 4999 + "25", S_METHOD),
        (S + ":2a", None),
        (S + ":", None),
        (S + ":\uff12\uff15", None),  # digits, but not ASCII ones
        (S + ":-5", None),
        ("nofile.py:3", None),
        ("mod.py:3", None),  # a file name two modules share
        (S, None),
    ],
)
def test_line_locator(idx, text, want):
    assert idx._resolve_line_locator(text) == want


def test_brief_and_single_resolution(idx):
    b = idx._resolve_one("helper")
    assert b == {"id": f"{U}::helper#Function", "label": "helper", "symbolKind": "Function", "path": U,
                 "line_span": "1-3", "called_by": 0, "refs": 0}
    assert list(b) == ["id", "label", "symbolKind", "path", "line_span", "called_by", "refs"]
    assert b is not idx._resolve_one("helper")
    assert idx._resolve_one("nothing") is None
    assert idx._resolve_one(5) is None


def test_ambiguity_cuts_at_twenty_without_a_mark():
    files = [file(f"f{i:02}.py", decl("dup")) for i in range(25)]
    idx = colloquy.CodeIndex(code_map(*files))
    amb = idx._resolve_one("dup")
    assert list(amb) == ["ambiguous"]
    assert [b["id"] for b in amb["ambiguous"]] == [f"f{i:02}.py::dup#Function" for i in range(20)]
    for query in (idx.get_definition, idx.profile, idx.get_callers, idx.call_tree, idx.get_hierarchy,
                  idx.list_external_calls):
        assert query("dup") == amb


NAMES = ["a'b", 'a"b', "a'\"b", "back\\slash", "new\nline", "\ud800", "\x00\x1b", "x" * 100_000, "dir::src"]
QUERIES = ["get_definition", "profile", "get_callers", "call_tree", "get_hierarchy", "list_external_calls"]


@pytest.mark.parametrize("query", QUERIES)
@pytest.mark.parametrize("name", NAMES + [5, b"run", ["run"], 1.5])
def test_no_match_names_the_host_repr(idx, query, name):
    assert getattr(idx, query)(name) == {"error": "no symbol matching " + repr(name)}


def test_non_text_resolves_to_nothing(idx):
    assert idx._resolve(None) == [] and idx._resolve_line_locator(7) is None
    # None means "no name" only to the whole-repository listing.
    assert idx.get_callers(None) == {"error": "no symbol matching None"}


# A plain scan over the node table, stage by stage, to compare with.

def _norm(s):
    return s.replace("\\", "/").lower()


def plain_line(idx, x):
    head, sep, tail = x.rpartition(":")
    if not sep or not tail or any(c not in "0123456789" for c in tail):
        return None
    mid = idx.module_id_by_path.get(head)
    if mid is None:
        return None
    line, path = int(tail), idx.nodes[mid]["path"]
    best, extent = mid, None
    for i, n in idx.nodes.items():
        if n["path"] != path or n["UI_category"] == "module":
            continue
        s = n["start_line"]
        e = n.get("end_line", s)
        if s <= line <= e and (extent is None or e - s < extent):
            best, extent = i, e - s
    return best


def plain_resolve(idx, x):
    nodes = idx.nodes
    if x in nodes:
        return [x]
    forms = [(i, _norm(i), _norm(cartograph2.strip_uid_tags(i))) for i in nodes]

    def short(t):
        needles = {_norm(t), _norm(cartograph2.strip_uid_tags(t))}
        return [i for i, a, b in forms if any(f == n or f.endswith("/" + n) for f in (a, b) for n in needles)]

    if "::" in x and (hits := short(x)):
        return hits
    needle = x.lower()
    if hits := [i for i, n in nodes.items() if n["label"].lower() == needle]:
        return hits
    if "." in x:
        qual = [i for i, _, b in forms
                if (q := b.split("::", 1)[-1]) == needle or q.endswith("." + needle)]
        if qual:
            return qual
        if "::" not in x and "/" not in x and "\\" not in x:
            parts = x.split(".")
            for k in range(len(parts), 0, -1):
                mod, rest = "/".join(parts[:k]), ".".join(parts[k:]) or "<module>"
                for cand in (mod + ".py", mod + "/__init__.py"):
                    if hits := short(cand + "::" + rest):
                        return hits
    if hits := [i for i, n in nodes.items() if needle in n["label"].lower()]:
        return hits
    if x in idx.module_id_by_path:
        return [idx.module_id_by_path[x]]
    line = plain_line(idx, x)
    return [line] if line else []


def plain_search(idx, q):
    if "::" in q or "/" in q or "\\" in q or plain_line(idx, q):
        return [idx._brief(i) for i in plain_resolve(idx, q)[:30]]
    needle = q.lower()
    labels = [(i, n["label"].lower()) for i, n in idx.nodes.items()]
    rows = [idx._brief(i) for i, lab in labels if lab == needle]
    rows += [idx._binding_brief(b) for b in idx.binding_names.get(needle, [])]
    sub = [i for i, lab in labels if needle in lab and lab != needle]
    rows += [idx._brief(i) for i in sub[:max(0, 30 - len(rows))]]
    subb = [b for k, ids in idx.binding_names.items() if needle in k and k != needle for b in ids]
    rows += [idx._binding_brief(b) for b in subb[:max(0, 30 - len(rows))]]
    return rows[:30]


def random_inputs(idx, rng, n):
    ids = list(idx.nodes)
    paths = sorted({v["path"] for v in idx.nodes.values()})
    out = ["", ".", "::", ":", "/"]
    for _ in range(n):
        i = rng.choice(ids)
        node = idx.nodes[i]
        label, path = node["label"], node["path"]
        tail = i.split("::", 1)[-1]
        bare = cartograph2.strip_uid_tags(tail)
        cut = i.split("/")
        pick = rng.randrange(12)
        if pick == 0:
            out.append(label)
        elif pick == 1:
            out.append(label.swapcase())
        elif pick == 2:
            a = rng.randrange(len(label) + 1)
            out.append(label[a:a + rng.randrange(1, 4)])
        elif pick == 3:
            out.append("/".join(cut[rng.randrange(len(cut)):]))
        elif pick == 4:
            out.append(path.rsplit("/", 1)[-1] + "::" + bare)
        elif pick == 5:
            out.append(bare)
        elif pick == 6:
            out.append(bare.rsplit(".", 1)[-1] if "." in bare else bare.upper())
        elif pick == 7:
            mod = path[:-3] if path.endswith(".py") else path
            out.append(mod.replace("/", ".") + ("." + bare if bare != "<module>" and rng.random() < 0.5 else ""))
        elif pick == 8:
            out.append(rng.choice(paths) + ":" + str(rng.randrange(0, 400)))
        elif pick == 9:
            out.append(rng.choice(paths).replace("/", "\\"))
        elif pick == 10:
            out.append(i.replace("/", "\\").upper())
        else:
            out.append("".join(rng.choice("ab_.:/E") for _ in range(rng.randrange(1, 6))))
    return out


def test_resolution_and_search_match_a_plain_scan():
    idx = colloquy.CodeIndex(cartograph2.analyze_directory(os.path.dirname(email.__file__)))
    assert len(idx.nodes) > 300 and idx.bindings
    rng = random.Random(19)
    for text in random_inputs(idx, rng, 400):
        assert idx._resolve(text) == plain_resolve(idx, text), text
        assert idx._search_one(text) == plain_search(idx, text), text


@pytest.mark.parametrize("tail, inside", [("9223372036854775806", True), ("9223372036854775807", True),
                                          ("9223372036854775808", False), ("18446744073709551617", False)])
def test_line_locator_reads_long_numbers_exactly(tail, inside):
    idx = colloquy.CodeIndex(code_map(file("big.py", decl("f", start=1, end=2**63 - 1))))
    assert idx._resolve_line_locator("big.py:" + tail) == ("big.py::f#Function" if inside else "big.py::<module>")
