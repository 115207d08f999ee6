import os
import random

import pytest

import editor

from conftest import tree_bytes


def _links(root, tmp):
    os.symlink(tmp / "outside", root / "out")
    os.symlink(tmp / "outside" / "x.txt", root / "file_out")
    os.symlink("../proj2", root / "rel_out")


# (row id, path as the dispatcher would pass it: relative names joined to the root)
HOSTILE = [
    ("dotdot", lambda root, tmp: os.path.join(root, "../outside/x.txt")),
    ("absolute elsewhere", lambda root, tmp: str(tmp / "outside" / "x.txt")),
    ("prefix sibling", lambda root, tmp: str(tmp / "proj2" / "x.txt")),
    ("dir link out", lambda root, tmp: str(root / "out" / "x.txt")),
    ("file link out", lambda root, tmp: str(root / "file_out")),
    ("relative link out", lambda root, tmp: str(root / "rel_out" / "x.txt")),
    ("dotdot through sub", lambda root, tmp: os.path.join(root, "sub/../../outside/new.txt")),
]


def _snapshot(path):
    return {"ts": 0.0, "path": path, "text_before": "restored\n", "raw": {}, "newline": "\n"}


# entry point -> (call, refusal for a path outside the root)
ENTRIES = {
    "resolve_target": (lambda root, p: editor.resolve_target(root, p, []),
                       lambda p: f"'{p}' is outside the project root -- edits are confined to it"),
    "apply_block": (lambda root, p: editor.apply_block(root, p, 1, None, "x\n"),
                    lambda p: "path escapes the project root"),
    "create_file": (lambda root, p: editor.create_file(root, p, "x\n"),
                    lambda p: "path escapes the project root"),
    "delete_file": (lambda root, p: editor.delete_file(root, p),
                    lambda p: "path escapes the project root"),
    "rollback_steps": (lambda root, p: editor.rollback_steps([_snapshot(p)], 1, root),
                       lambda p: f"'{p}' is outside the project root -- rollback is confined to it"),
}


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("row,make", HOSTILE, ids=[r[0] for r in HOSTILE])
def test_hostile_paths_are_refused_and_touch_nothing(proj, tmp_path, entry, row, make):
    _links(proj, tmp_path)
    call, message = ENTRIES[entry]
    path = make(proj, tmp_path)
    before = tree_bytes(tmp_path)
    assert call(str(proj), path) == {"error": message(path)}
    assert tree_bytes(tmp_path) == before


def test_rollback_outside_the_root_pops_nothing(proj, tmp_path):
    stack = [_snapshot(str(proj / "sub" / "keep.txt")), _snapshot(str(tmp_path / "outside" / "x.txt"))]
    kept = list(stack)
    assert "rollback is confined" in editor.rollback_steps(stack, 2, str(proj))["error"]
    assert stack == kept
    assert (proj / "sub" / "keep.txt").read_text() == "keep\n"


NUL_CALLS = {
    "resolve_target": lambda root, p: editor.resolve_target(root, p, []),
    "apply_block": lambda root, p: editor.apply_block(root, p, 1, None, "x\n"),
    "create_file": lambda root, p: editor.create_file(root, p, "x\n"),
    "delete_file": lambda root, p: editor.delete_file(root, p),
    "rollback_steps": lambda root, p: editor.rollback_steps([_snapshot(p)], 1, root),
    "rollback_steps without root": lambda root, p: editor.rollback_steps([_snapshot(p)], 1),
    "take_snapshot": lambda root, p: editor.take_snapshot({}, p),
    "null root": lambda root, p: editor.delete_file(root + "\0", root + "/sub/keep.txt"),
}


@pytest.mark.parametrize("entry", NUL_CALLS)
def test_embedded_nul_is_refused(proj, entry):
    before = tree_bytes(proj)
    got = NUL_CALLS[entry](str(proj), str(proj / "sub" / "keep.txt\0.py"))
    assert got == {"error": "invalid path (embedded null byte)"}
    assert tree_bytes(proj) == before


LOOP_CALLS = {
    "apply_block": lambda root, p: editor.apply_block(root, p, 1, None, "x\n"),
    "create_file": lambda root, p: editor.create_file(root, p, "x\n"),
    "delete_file": lambda root, p: editor.delete_file(root, p),
    "rollback_steps": lambda root, p: editor.rollback_steps([_snapshot(p)], 1, root),
}


@pytest.mark.parametrize("entry", LOOP_CALLS)
def test_a_link_loop_ends_without_writing(proj, tmp_path, entry):
    os.symlink(proj / "l2", proj / "l1")
    os.symlink(proj / "l1", proj / "l2")
    path = str(proj / "l1" / "x.txt")
    assert editor._within_root(str(proj), path)
    assert editor.resolve_target(str(proj), "l1/x.txt", []) == path
    before = tree_bytes(tmp_path)
    try:
        got = LOOP_CALLS[entry](str(proj), path)
    except OSError:
        pass
    else:
        assert "error" in got
    assert tree_bytes(tmp_path) == before


def test_file_system_root_as_project_root(tmp_path):
    f = tmp_path / "f.txt"
    f.write_text("a\nb\n")
    assert editor._within_root("/", "/")
    assert editor._within_root("/", str(tmp_path / "anything"))
    assert editor.resolve_target("/", str(f), []) == str(f)
    assert editor.apply_block("/", str(f), 2, None, "B\n")["replaced"] == ["b"]
    assert f.read_text() == "a\nB\n"


def test_within_root_boundaries(proj, tmp_path):
    os.symlink(proj, tmp_path / "root_link")
    cases = [
        (str(proj), str(proj), True),
        (str(proj), str(proj) + "/", True),
        (str(proj), str(tmp_path / "proj2"), False),
        (str(proj), str(tmp_path / "proj2" / "x.txt"), False),
        (str(tmp_path / "root_link"), str(proj / "sub"), True),
        (str(proj), str(tmp_path / "root_link" / "new" / "deeper.txt"), True),
        (str(proj) + "/", str(proj / "sub"), True),
    ]
    for root, path, inside in cases:
        assert editor._within_root(root, path) is inside, (root, path)


def _host_within(root, path):
    r, p = os.path.realpath(root), os.path.realpath(path)
    return p == r or p.startswith(r if r.endswith("/") else r + "/")


def test_within_root_agrees_with_the_host_real_path_on_random_link_graphs(tmp_path):
    rng = random.Random(7)
    names = ["a", "b", "c", "..", ".", "proj", "d"]
    for trial in range(40):
        base = tmp_path / f"t{trial}"
        root = base / "proj"
        (root / "a").mkdir(parents=True)
        (base / "d").mkdir()
        for i in range(rng.randint(1, 5)):
            where = rng.choice([root, root / "a", base / "d"])
            target = "/".join(rng.choice(names) for _ in range(rng.randint(1, 3)))
            if rng.random() < 0.3:
                target = str(base) + "/" + target
            try:
                os.symlink(target, where / f"l{i}")
            except FileExistsError:
                pass
        for _ in range(30):
            parts = [rng.choice(names + [f"l{i}" for i in range(5)]) for _ in range(rng.randint(1, 5))]
            path = str(rng.choice([root, base, root / "a"])) + "/" + "/".join(parts)
            assert editor._within_root(str(root), path) is _host_within(str(root), path), path


RESOLVE = [
    # (path_str, known_paths, expected: relative result or error)
    ("app.ts", ["app.ts", "tools/app.ts"],
     {"error": "'app.ts' matches 2 files -- be more specific", "candidates": ["app.ts", "tools/app.ts"]}),
    ("SUB\\App.TS", ["other.ts", "sub/app.ts"], "sub/app.ts"),
    ("pp.ts", ["sub/app.ts"], "pp.ts"),
    ("util.ts", [f"m{i}/util.ts" for i in range(10)],
     {"error": "'util.ts' matches 10 files -- be more specific",
      "candidates": [f"m{i}/util.ts" for i in range(8)]}),
    ("../elsewhere/x.ts", [],
     {"error": "'../elsewhere/x.ts' is outside the project root -- edits are confined to it"}),
    ("notes/new_module.ts", ["a.ts"], "notes/new_module.ts"),
    ("sub/./x/../new.ts", [], "sub/new.ts"),
    (".", [], ""),
    ("", ["a.ts"], ""),
    ("Élan.ts", ["src/élan.ts"], "src/élan.ts"),
]


@pytest.mark.parametrize("name,known,expected", RESOLVE)
def test_resolve_target(proj, name, known, expected):
    got = editor.resolve_target(str(proj), name, known)
    if isinstance(expected, dict):
        assert got == expected
    else:
        assert got == os.path.normpath(os.path.join(proj, expected))


def _host_resolve(root, name, known):
    key = lambda s: s.replace("\\", "/").lower()
    hits = [k for k in known if key(k) == key(name) or key(k).endswith("/" + key(name))]
    if len(hits) > 1:
        return {"error": f"'{name}' matches {len(hits)} files -- be more specific", "candidates": hits[:8]}
    joined = os.path.join(root, hits[0] if hits else name)
    if not hits and not _host_within(root, joined):
        return {"error": f"'{name}' is outside the project root -- edits are confined to it"}
    return os.path.abspath(joined)


def test_resolve_target_agrees_with_host_matching_on_random_names(proj):
    """Case folding that changes a name's length (İ, ß), backslashes, dots
    and component boundaries, against the host's own lower() and path rules."""
    rng = random.Random(11)
    parts = ["a", "A", "\u0130", "i\u0307", "\u00df", "SS", "sub", "..", ".", "x.ts", "X.TS", "\\", ""]
    for _ in range(3000):
        def name():
            return "/".join(rng.choice(parts) for _ in range(rng.randint(1, 3)))
        known = [name().replace("\\", "/") for _ in range(rng.randrange(12))]
        path_str = name().replace("/", rng.choice(["/", "\\"]))
        got = editor.resolve_target(str(proj), path_str, known)
        assert got == _host_resolve(str(proj), path_str, known), (path_str, known)


def test_resolve_target_absolute_names_and_links(proj, tmp_path):
    os.symlink(tmp_path / "outside", proj / "out")
    os.symlink(proj / "sub", proj / "inner")
    root = str(proj)
    assert editor.resolve_target(root, root + "//sub/../sub/n.ts", []) == root + "/sub/n.ts"
    assert editor.resolve_target(root, str(tmp_path / "outside" / "x.txt"), [])["error"].endswith("confined to it")
    assert editor.resolve_target(root, "out/x.txt", [])["error"].endswith("confined to it")
    # An accepted name keeps its links unresolved.
    assert editor.resolve_target(root, "inner/keep.txt", []) == root + "/inner/keep.txt"
    # A known file is taken as the map names it, absolute or not.
    assert editor.resolve_target(root, "x.ts", ["/old/place/x.ts"]) == "/old/place/x.ts"


def test_surrogate_escaped_names_resolve_as_the_host_spells_them(proj):
    name = os.fsdecode(b"caf\xe9.txt")
    assert editor.resolve_target(str(proj), name, []) == os.path.join(proj, name)
    assert editor.resolve_target(str(proj), name.upper(), ["d/" + name]) == os.path.join(proj, "d", name)


@pytest.mark.parametrize("args,message", [
    ((None, "a.ts", []), "root must be a string"),
    (("/r", 5, []), "path_str must be a string"),
    (("/r", "a.ts", ["ok", 3]), "known_paths must be a list of strings"),
    (("/r", "a.ts", None), "known_paths must be a list of strings"),
])
def test_resolve_target_bad_input(args, message):
    assert editor.resolve_target(*args) == {"error": message}
