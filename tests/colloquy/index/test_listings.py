"""Directory, dependency, unlisted-file and unresolved-call listings."""
import os
import subprocess
import sys

import cartograph2
import colloquy
import pytest

from code_map_kit import code_map, compile_tree, decl, file


def index_of(root, files):
    return colloquy.CodeIndex(compile_tree(root, files), os.fspath(root))


# ---------------------------------------------------------------- list_files


@pytest.fixture(scope="module")
def tree_index(tmp_path_factory):
    root = tmp_path_factory.mktemp("tree")
    return index_of(root, {"a.py": "x = 1\n", "pkg/b.py": "y = 2\n", "pkg/sub/c.py": "z = 3\n"})


def nothing_under(prefix):
    return f'nothing under "{prefix}" -- check the path (root is "").'


LISTINGS = [
    # (path, dir, subdirs, files, note)
    ("", ".", [("pkg", 2)], ["a.py"], None),
    ("/", ".", [("pkg", 2)], ["a.py"], None),
    (" pkg/ ", "pkg", [("sub", 1)], ["pkg/b.py"], None),
    ("pkg\\sub", "pkg/sub", [], ["pkg/sub/c.py"], None),
    ("pkg/sub/", "pkg/sub", [], ["pkg/sub/c.py"], None),
    ("\\pkg", "/pkg", [], [], nothing_under("/pkg")),
    (".", ".", [], [], nothing_under(".")),
    ("pk", "pk", [], [], nothing_under("pk")),
    ("pkg/b.py", "pkg/b.py", [], [], nothing_under("pkg/b.py")),
    ("missing", "missing", [], [], nothing_under("missing")),
]


@pytest.mark.parametrize("path,dir_,subdirs,files,note", LISTINGS)
def test_one_level_listing(tree_index, path, dir_, subdirs, files, note):
    r = tree_index.list_files(path)
    assert r["dir"] == dir_
    assert r["subdirs"] == [{"name": n, "files": c} for n, c in subdirs]
    assert [f["path"] for f in r["files"]] == files
    assert r.get("note") == note
    assert list(r) == ["dir", "subdirs", "files"] + (["note"] if note else [])


def test_listed_records_are_the_file_summaries_themselves(tree_index):
    meta = {f["path"]: f for f in tree_index.files_meta}
    (rec,) = tree_index.list_files()["files"]
    assert rec is meta["a.py"]


@pytest.mark.parametrize("n,truncated", [(200, False), (201, True)])
def test_cap_of_files_directly_here(n, truncated):
    data = code_map(*(file(f"d/f{i:03}.py") for i in range(n)), file("d/sub/x.py"))
    r = colloquy.CodeIndex(data).list_files("d")
    assert len(r["files"]) == 200 and r["subdirs"] == [{"name": "sub", "files": 1}]
    if truncated:
        assert (r["files_truncated"], r["files_here_total"]) == (True, 201)
        assert r["note"] == "201 files directly in this dir; showing 200. (Unusual -- most trees nest deeper.)"
    else:
        assert list(r) == ["dir", "subdirs", "files"]


def test_backslash_map_paths_list_under_their_directory():
    ix = colloquy.CodeIndex(code_map(file("pkg\\b.py"), file("top.py")))
    assert ix.list_files()["subdirs"] == [{"name": "pkg", "files": 1}]
    assert [f["path"] for f in ix.list_files("pkg")["files"]] == ["pkg\\b.py"]


def test_subdirectories_sort_by_code_point():
    ix = colloquy.CodeIndex(code_map(*(file(p) for p in ["b/x.py", "B/x.py", "é/x.py", "a/x.py", "a/y/z.py"])))
    assert ix.list_files()["subdirs"] == [{"name": n, "files": c} for n, c in [("B", 1), ("a", 2), ("b", 1), ("é", 1)]]


RAW_NOTE = "no code the map understands -- these are raw files. read_source(<path>) reads any of them; grep searches them."


def test_raw_mode_lists_every_project_file(tmp_path):
    (tmp_path / "none").mkdir()
    empty = cartograph2.analyze_directory(os.fspath(tmp_path / "none"))
    root = tmp_path / "docs"
    for rel in ["README.md", "guide/intro.txt", "guide/deep/more.txt", "node_modules/x.txt"]:
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text("x\n")
    ix = colloquy.CodeIndex(empty, os.fspath(root))
    r = ix.list_files()
    assert r == {"dir": ".", "subdirs": [{"name": "guide", "files": 2}], "files": [{"path": "README.md"}],
                 "unindexed_repo": RAW_NOTE}
    assert ix.list_files("guide")["files"] == [{"path": "guide/intro.txt"}]
    no_root = colloquy.CodeIndex(dict(empty, root=""))
    assert no_root.list_files() == {"dir": ".", "subdirs": [], "files": [], "unindexed_repo": RAW_NOTE,
                                    "note": nothing_under("")}


# ---------------------------------------------------------------- dependencies

DEPS_TREE = {
    "pkg/__init__.py": "",
    "pkg/a.py": '''
        import requests
        import os
        from .missing_mod import thing

        def fetch():
            return requests.get("x")

        def other(y):
            y.go()
            return 1

        class C:
            def m1(self, a):
                a.run()
            def m2(self, b):
                b.walk()
                b.jump()
            def m3(self):
                return 2
    ''',
    "README.md": "hello\n",
}

IMPORTS = ["import os", "import requests"]
UNRESOLVED_IMPORTS = [{"source": "from .missing_mod import thing", "file": "pkg/a.py",
                       "reason": "in_repo_target_not_found"}]
SEE_ALSO = "non-code repo files (images/data/configs/docs) moved to list_unlisted_files"


@pytest.fixture(scope="module")
def deps_index(tmp_path_factory):
    return index_of(tmp_path_factory.mktemp("deps"), DEPS_TREE)


def test_repository_dependencies(deps_index):
    want = {"third_party": {"imports": IMPORTS, "libraries": [{"root": "requests", "calls": 1}]},
            "unresolved_imports": UNRESOLVED_IMPORTS, "see_also": SEE_ALSO}
    before = dict(deps_index.third_party)
    assert deps_index.list_dependencies() == want
    assert deps_index.list_dependencies("") == want
    assert deps_index.list_dependencies(None) == want  # the index's summary was not changed
    assert deps_index.third_party == before and "unresolved_imports" in deps_index.third_party


@pytest.mark.parametrize("name,libraries", [
    ("fetch", [{"root": "requests", "calls": 1}]),
    ("other", None),
    ("C", None),
    ("pkg/a.py", [{"root": "requests", "calls": 1}]),
])
def test_target_dependencies(deps_index, name, libraries):
    r = deps_index.list_dependencies(name)
    assert list(r) == ["target", "third_party", "unresolved_imports"]
    tp = {"imports": IMPORTS}
    if libraries:
        tp["libraries"] = libraries
    assert r["third_party"] == tp and r["unresolved_imports"] == UNRESOLVED_IMPORTS
    assert r["target"] == deps_index._resolve_one(name)


def test_dependency_notes_and_no_match(tmp_path, deps_index):
    assert deps_index.list_dependencies("nope") == {"error": "no symbol matching 'nope'"}
    assert deps_index.list_dependencies("it's") == {"error": "no symbol matching \"it's\""}
    quiet = index_of(tmp_path / "q", {"m.py": "def f():\n    return 1\n"})
    assert quiet.list_dependencies() == {"note": "no third-party libraries detected"}
    r = quiet.list_dependencies("f")
    assert list(r) == ["target", "note"] and r["note"] == "no third-party libraries detected for this target"


def test_summary_with_only_unresolved_imports():
    data = code_map(file("m.py"), third_party={"unresolved_imports": UNRESOLVED_IMPORTS}, other_files=["x.png"])
    ix = colloquy.CodeIndex(data)
    assert ix.list_dependencies() == {"unresolved_imports": UNRESOLVED_IMPORTS, "see_also": SEE_ALSO}
    assert ix.list_dependencies() == ix.list_dependencies()


# ---------------------------------------------------------------- unlisted files

UNLISTED_NOTE = "in the repo but not in the code map. read_source(<path>) reads any unlisted file; sorvo_grep searches them."
EXCLUDED_NOTE = ("directories the walk deliberately skipped (vendored/build/VCS) -- their contents are not in the map, "
                 "the file inventory, or sorvo_grep")

UNLISTED = [
    # (other_files, unindexed rows, skipped_dirs, expected)
    ([], [], [], {"note": "every repo file was analyzable -- nothing unlisted"}),
    ([], [{"path": "x.bin", "reason": "data_blob"}], ["node_modules"],
     {"excluded_dirs": ["node_modules"], "excluded_note": EXCLUDED_NOTE, "note": UNLISTED_NOTE}),
    (["a.png", "big.js", "bad.c"],
     [{"path": "big.js", "reason": "data_blob"}, {"path": "bad.c", "reason": "parse_error", "error": "SyntaxError: bad"},
      {"path": "", "reason": "no_grammar"}, {"reason": "no_grammar"}, {"path": "big.js", "reason": "no_grammar",
                                                                        "error": ""}],
     [],
     {"unlisted_files": ["a.png", "big.js", "bad.c"],
      "reasons": {"big.js": "no_grammar", "bad.c": "parse_error (SyntaxError: bad)"}, "note": UNLISTED_NOTE}),
    (["a.png"], [], ["dist"],
     {"unlisted_files": ["a.png"], "excluded_dirs": ["dist"], "excluded_note": EXCLUDED_NOTE, "note": UNLISTED_NOTE}),
]


@pytest.mark.parametrize("other,rows,skipped,want", UNLISTED)
def test_unlisted_files(other, rows, skipped, want):
    extra = {}
    if other:
        extra["other_files"] = other
    if rows:
        extra["unindexed"] = rows
    if skipped:
        extra["skipped_dirs"] = skipped
    r = colloquy.CodeIndex(code_map(**extra)).list_unlisted_files()
    assert r == want and list(r) == list(want)
    if "reasons" in want:
        assert list(r["reasons"]) == list(want["reasons"])


def test_unlisted_files_of_a_compiled_tree(deps_index):
    r = deps_index.list_unlisted_files()
    assert r == {"unlisted_files": ["README.md"], "reasons": {"README.md": "no_grammar"}, "note": UNLISTED_NOTE}


# ---------------------------------------------------------------- unresolved calls

NOTE = colloquy._UNRESOLVED_NOTE
SCOPE_NONE = "no unresolved call sites in this scope"


def ext_map(counts, kind="unresolved"):
    """A map with counts[path] unresolved calls in one function of each file."""
    files, ext = [], {}
    for path, n in counts.items():
        files.append(file(path, decl("f", start=1, end=100)))
        ext[f"{path}::f#Function"] = [{"name": f"r{i}.go", "line": i + 1, "kind": kind, "reason": "untyped_local"}
                                      for i in range(n)]
    return code_map(*files, external_calls=ext)


def test_unresolved_calls_by_file_and_scope(deps_index):
    ix = deps_index
    by_file = ix.list_unresolved_calls(" pkg\\a.py ")
    assert list(by_file) == ["file", "unresolved", "note"] and by_file["file"] == "pkg/a.py"
    assert [e["supposed"] for e in by_file["unresolved"]] == ["y::go", "a::run", "b::walk", "b::jump"]
    assert by_file["unresolved"] == ix.unlisted_calls["pkg/a.py"]
    assert by_file["unresolved"] is not ix.unlisted_calls["pkg/a.py"] and by_file["note"] == NOTE

    cases = [
        ("C", ["a::run", "b::walk", "b::jump"], NOTE),  # a class answers its methods' sites
        ("other", ["y::go"], NOTE),
        ("m3", [], SCOPE_NONE),
        # A module node answers its whole file.
        ("pkg/a.py::<module>", ["y::go", "a::run", "b::walk", "b::jump"], NOTE),
        ("pkg/__init__.py::<module>", [], "no unresolved call sites in this file"),
    ]
    for name, supposed, note in cases:
        r = ix.list_unresolved_calls(name)
        assert list(r) == ["target", "unresolved", "note"], name
        assert r["target"] == ix._resolve_one(name)
        assert [e["supposed"] for e in r["unresolved"]] == supposed and r["note"] == note, name


def test_unresolved_no_match_and_ambiguity(deps_index, tmp_path):
    assert deps_index.list_unresolved_calls("nope") == {
        "error": "no unresolved calls recorded in \"nope\", and no symbol matches 'nope' either -- call with no "
                 "argument for the whole-repo per-file summary"}
    ix = index_of(tmp_path, {"a.py": "def f(x):\n    x.go()\n", "b.py": "def f(y):\n    y.go()\n"})
    assert ix.list_unresolved_calls("f") == ix._resolve_one("f") and "ambiguous" in ix.list_unresolved_calls("f")


@pytest.mark.parametrize("n,shown,truncated", [(60, 60, None), (61, 60, 1), (75, 60, 15)])
def test_file_listing_cap(n, shown, truncated):
    ix = colloquy.CodeIndex(ext_map({"a.py": n}))
    for r in (ix.list_unresolved_calls("a.py"), ix.list_unresolved_calls("a.py::f#Function")):
        assert len(r["unresolved"]) == shown and r.get("truncated") == truncated
        assert list(r)[-1] == "note" and ("truncated" in r) == (truncated is not None)


def test_summary_order_and_cap():
    r = colloquy.CodeIndex(ext_map({"b.py": 3, "a.py": 3, "c.py": 5})).list_unresolved_calls()
    assert r == {"files": [{"path": "c.py", "unresolved_calls": 5}, {"path": "a.py", "unresolved_calls": 3},
                           {"path": "b.py", "unresolved_calls": 3}],
                 "total_unresolved": 11,
                 "note": "call again with a file path or a scope id for its supposed ids + reasons"}
    many = colloquy.CodeIndex(ext_map({f"f{i:02}.py": 1 + i % 3 for i in range(45)})).list_unresolved_calls("")
    assert len(many["files"]) == 40 and many["total_unresolved"] == sum(1 + i % 3 for i in range(45))
    counts = [f["unresolved_calls"] for f in many["files"]]
    assert counts == sorted(counts, reverse=True)


@pytest.mark.parametrize("kind,note", [
    ("external", "no unresolved call sites -- every non-in-repo call had library evidence (list_dependencies)"),
    (None, "no calls indexed in this session at all -- nothing here to classify"),
])
def test_empty_index_notes(kind, note):
    data = ext_map({"a.py": 2}, kind=kind) if kind else code_map(file("a.py"))
    ix = colloquy.CodeIndex(data)
    for arg in (None, "", "a.py", "a.py::f#Function", "nope"):
        assert ix.list_unresolved_calls(arg) == {"note": note}


TEXT = ("`supposed` is the raw call text as scope::name -- a lead, NOT a verified id. `reason` says which wall the "
        "compiler hit. For opaque_receiver / untyped_local: backflow on the receiver's assignment, or running the code "
        "(execute_from), is how these resolve. For name_collision / linkage_refused, no receiver is involved -- the "
        "real targets are already listed in `candidates`; read them (or add an explicit import) rather than running "
        "anything.")


@pytest.mark.parametrize("switch,word", [("0", "backflow on"), ("1", "trace_value_origin on")])
def test_unresolved_note_is_aliased_at_load(switch, word):
    code = "import colloquy; print(colloquy._UNRESOLVED_NOTE == colloquy._alias_text(TEXT)); print(colloquy._UNRESOLVED_NOTE)"
    env = dict(os.environ, SORVO_TOOL_ALIASES=switch)
    out = subprocess.run([sys.executable, "-c", f"TEXT = {TEXT!r}\n" + code], env=env, capture_output=True, text=True,
                         check=True).stdout.splitlines()
    assert out[0] == "True" and word in out[1]
    if switch == "0":
        assert out[1] == TEXT
