import json
import os
import random
import re

import pytest

import _sorvo_testhooks as hooks
import cartograph2
import colloquy
from fresh_helpers import Index, Session, bump, dumps, write_tree

V2_FAILED = re.compile(r"\[sorvo-incremental\] v2 failed \((\w+): (.*)\) -- falling back to v1, wiping v2 state\n")
DIVERGED = re.compile(
    r"\[sorvo-incremental\] VERIFY DIVERGENCE \((\d+) vs (\d+) chars\) -- serving v1, wiping v2 state\n"
)


def cold(root):
    return cartograph2.analyze_directory(str(root))


def key_of(path):
    return str(path.resolve())


@pytest.mark.parametrize(
    "make",
    [lambda: None, lambda: Session(), lambda: Session(edit_config={"root": "."}, index=None)],
    ids=["no session", "bare session", "edit session"],
)
@pytest.mark.parametrize("tables", ["1", "0"])
def test_first_build_equals_the_compiler(project, monkeypatch, make, tables):
    monkeypatch.setenv("SORVO_INCREMENTAL_TABLES", tables)
    out = colloquy._incremental_analyze(make(), project)
    want = cold(project)
    assert list(out) == list(want)
    assert dumps(out) == dumps(want)
    assert out["skipped_dirs"] == ["node_modules"]


def test_a_relative_or_linked_root_names_the_resolved_root(project, tmp_path, monkeypatch):
    link = tmp_path / "link"
    link.symlink_to(project)
    monkeypatch.chdir(project.parent)
    for root in (link, "proj"):
        out = colloquy._incremental_analyze(None, root)
        assert out["root"] == str(project.resolve())
        assert dumps(out) == dumps(cold(project))


EDITS = [
    ("rename the helper", "pkg/base.py", lambda t: t.replace("def helper", "def helper_two")),
    ("restore the helper", "pkg/base.py", lambda t: t.replace("def helper_two", "def helper")),
    ("drop the base class", "pkg/app.py", lambda t: t.replace("class App(Base)", "class App")),
    ("restore the base class", "pkg/app.py", lambda t: t.replace("class App:", "class App(Base):")),
    ("add a caller", "pkg/extra.py", lambda t: "from pkg.base import helper\n\n\ndef extra():\n    return helper(2)\n"),
    ("remove the caller", "pkg/extra.py", None),
    ("grow the script", "web/site.js", lambda t: t + "function more() { return greet('y'); }\n"),
    ("add a note", "docs/notes.txt", lambda t: "notes\n"),
    ("remove the note", "docs/notes.txt", None),
    ("edit the C file", "src/util.c", lambda t: t.replace("2 * x", "x + x") + "int thrice(int x) { return 3 * x; }\n"),
]


def apply_edit(root, rel, change):
    p = root / rel
    if change is None:
        if p.exists():
            p.unlink()
        return
    old = p.read_text() if p.exists() else ""
    if p.exists():
        bump(p, change(old))
    else:
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(change(old))


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_edits_under_verify_match_cold_builds(project, monkeypatch, capsys, seed):
    monkeypatch.setenv("SORVO_INCREMENTAL_VERIFY", "1")
    rng = random.Random(seed)
    s = Session()
    assert dumps(colloquy._incremental_analyze(s, project)) == dumps(cold(project))
    for _ in range(10):
        for _, rel, change in rng.sample(EDITS, rng.randint(1, 3)):
            apply_edit(project, rel, change)
        out = colloquy._incremental_analyze(s, project)
        assert dumps(out) == dumps(cold(project))
    assert "[sorvo-incremental]" not in capsys.readouterr().err
    assert "v2state" in s._parse_cache


@pytest.mark.parametrize(
    "tables, fast", [(None, True), ("", True), ("1", True), ("yes", True), (" 0", True), ("0", False)]
)
def test_only_zero_turns_the_fast_path_off(project, monkeypatch, tables, fast):
    if tables is not None:
        monkeypatch.setenv("SORVO_INCREMENTAL_TABLES", tables)
    s = Session()
    out = colloquy._incremental_analyze(s, project)
    assert ("v2state" in s._parse_cache) is fast
    assert dumps(out) == dumps(cold(project))


@pytest.mark.parametrize(
    "verify, runs", [("1", True), ("", False), ("true", False), ("yes", False), (" 1", False), ("1 ", False)]
)
def test_only_one_turns_verify_on(project, monkeypatch, capsys, verify, runs):
    s = Session()
    colloquy._incremental_analyze(s, project)
    monkeypatch.setenv("SORVO_INCREMENTAL_VERIFY", verify)
    real = json.dumps

    def failing(obj, *args, **kw):
        if kw.get("default") is str:
            raise RuntimeError("boom")
        return real(obj, *args, **kw)

    with monkeypatch.context() as m:
        m.setattr(json, "dumps", failing)
        out = colloquy._incremental_analyze(s, project)
    err = capsys.readouterr().err
    if runs:
        assert err == "[sorvo-incremental] v2 failed (RuntimeError: boom) -- falling back to v1, wiping v2 state\n"
        assert "v2state" not in s._parse_cache
    else:
        assert err == ""
        assert "v2state" in s._parse_cache
    assert dumps(out) == dumps(cold(project))


def test_verify_with_equal_artifacts_serves_the_fast_path(project, monkeypatch, capsys):
    monkeypatch.setenv("SORVO_INCREMENTAL_VERIFY", "1")
    s = Session()
    colloquy._incremental_analyze(s, project)
    state = s._parse_cache["v2state"]
    colloquy._incremental_analyze(s, project)
    assert s._parse_cache["v2state"] is state
    assert capsys.readouterr().err == ""


def test_a_stale_fast_state_diverges_and_is_wiped(project, monkeypatch, capsys):
    s = Session()
    colloquy._incremental_analyze(s, project)
    base = project / "pkg/base.py"
    bump(base, base.read_text().replace("def helper", "def helper_renamed"))
    st = os.stat(base)
    # The fast path is told the file is unchanged; the parse-cache path sees it.
    s._parse_cache["v2state"]["sig2"][key_of(base)] = (st.st_mtime_ns, st.st_size)
    monkeypatch.setenv("SORVO_INCREMENTAL_VERIFY", "1")
    out = colloquy._incremental_analyze(s, project)
    err = capsys.readouterr().err
    assert DIVERGED.fullmatch(err), err
    assert "v2state" not in s._parse_cache
    assert dumps(out) == dumps(cold(project))
    monkeypatch.delenv("SORVO_INCREMENTAL_VERIFY")
    assert dumps(colloquy._incremental_analyze(s, project)) == dumps(cold(project))
    assert s._parse_cache["v2state"]["meta"]


@pytest.mark.parametrize(
    "damage",
    [
        lambda st: st.__setitem__("meta", ["not", "a", "map"]),
        lambda st: st.pop("frag"),
        lambda st: st.__setitem__("import_sig", 7),
    ],
)
def test_a_damaged_fast_state_falls_back_and_is_wiped(project, capsys, damage):
    s = Session()
    colloquy._incremental_analyze(s, project)
    results = dict(s._parse_cache["results"])
    bump(project / "pkg/app.py")
    damage(s._parse_cache["v2state"])
    out = colloquy._incremental_analyze(s, project)
    assert V2_FAILED.fullmatch(capsys.readouterr().err)
    assert "v2state" not in s._parse_cache
    assert dumps(out) == dumps(cold(project))
    # The wipe costs no parse: untouched files keep their records.
    for k, rec in results.items():
        if not k.endswith("app.py"):
            assert s._parse_cache["results"][k] is rec
    colloquy._incremental_analyze(s, project)
    assert capsys.readouterr().err == ""


@pytest.mark.parametrize("tables", ["1", "0"])
def test_an_unchanged_tree_is_not_parsed_again(project, monkeypatch, tables):
    monkeypatch.setenv("SORVO_INCREMENTAL_TABLES", tables)
    s = Session()
    first = dumps(colloquy._incremental_analyze(s, project))
    cache = s._parse_cache
    records = dict(cache["results"])
    rows = dict(cache["unindexed"])
    second = colloquy._incremental_analyze(s, project)
    assert s._parse_cache is cache
    assert dumps(second) == first
    assert cache["results"].keys() == records.keys()
    assert all(cache["results"][k] is v for k, v in records.items())
    assert all(cache["unindexed"][k] is v for k, v in rows.items())
    if tables == "0":
        # The passes worked on copies: every cached record is still the pristine parse.
        for k, rec in records.items():
            assert cartograph2.classify_and_analyze(k, str(project.resolve())) == ("ok", rec)


def test_a_changed_file_is_the_only_one_parsed(project):
    s = Session()
    colloquy._incremental_analyze(s, project)
    records = dict(s._parse_cache["results"])
    app = project / "pkg/app.py"
    bump(app)
    colloquy._incremental_analyze(s, project)
    for k, rec in records.items():
        assert (s._parse_cache["results"][k] is rec) is (k != key_of(app))


@pytest.mark.parametrize("n, total", [(300, None), (301, 301)])
def test_unindexed_rows_are_capped(tmp_path, n, total):
    root = write_tree(tmp_path / "p", {**{f"d/f{i:03}.txt": "x" for i in range(n)}, "m.py": "x = 1\n"})
    out = colloquy._incremental_analyze(None, root)
    assert len(out["unindexed"]) == 300
    assert out.get("unindexed_total") == total
    assert {r["reason"] for r in out["unindexed"]} == {"no_grammar"}
    assert (out["other_files"][-1] == "... (+1 more)") is (n == 301)
    assert dumps(out) == dumps(cold(root))


def test_a_project_without_analysable_files(tmp_path):
    root = write_tree(tmp_path / "p", {"a.txt": "x", "b/c.md": "y"})
    out = colloquy._incremental_analyze(Session(), root)
    assert out["files"] == [] and out["edges"] == []
    assert out["other_files"] == ["a.txt", "b/c.md"]
    assert sorted(r["path"] for r in out["unindexed"]) == ["a.txt", "b/c.md"]


def test_other_files_from_the_tree_are_kept_merged_and_flagged(project):
    raw = {"other_files_from_tree": True, "other_files": ["vendor/lib.so", "README.md", "... (+7 more)"]}
    out = colloquy._incremental_analyze(Session(index=Index(raw=raw)), project)
    assert out["other_files"] == ["README.md", "data/blob.bin", "vendor/lib.so"]
    assert out["other_files_from_tree"] is True
    assert list(out)[10:] == ["other_files", "other_files_from_tree", "unindexed", "skipped_dirs"]

    many = {"other_files_from_tree": True, "other_files": [f"x/{i:03}" for i in range(300)] + ["... (+50 more)"]}
    out = colloquy._incremental_analyze(Session(index=Index(raw=many)), project)
    assert len(out["other_files"]) == 301 and out["other_files"][-1] == "... (+2 more)"

    unflagged = {"other_files": ["vendor/lib.so"]}
    out = colloquy._incremental_analyze(Session(index=Index(raw=unflagged)), project)
    assert out["other_files"] == ["README.md", "data/blob.bin"]
    assert "other_files_from_tree" not in out


def test_a_file_that_vanishes_mid_walk_counts_as_deleted(project):
    s = Session()
    colloquy._incremental_analyze(s, project)
    victim = project / "web/site.js"
    key = key_of(victim)
    hooks.set_walk_probe(lambda p: os.unlink(p) if p == key else None)
    try:
        out = colloquy._incremental_analyze(s, project)
    finally:
        hooks.set_walk_probe(None)
    cache = s._parse_cache
    assert key not in cache["results"] and key not in cache["sig"] and key not in cache["v2state"]["sig2"]
    assert dumps(out) == dumps(cold(project))


def test_a_file_leaving_and_returning(project):
    s = Session()
    colloquy._incremental_analyze(s, project)
    note = project / "README.md"
    text = note.read_text()
    note.unlink()
    colloquy._incremental_analyze(s, project)
    assert key_of(project) + "/README.md" not in s._parse_cache["sig"]
    assert not colloquy._signatures_moved(s, str(project))
    note.write_text(text)
    out = colloquy._incremental_analyze(s, project)
    assert {"path": "README.md", "reason": "no_grammar"} in out["unindexed"]


def test_the_dispatch_runs_on_a_big_stack_thread(project, monkeypatch):
    import threading

    seen = []
    real = colloquy._incremental_analyze_v2
    assert colloquy._incremental_analyze.__name__ == "_incremental_analyze"

    class Probe(Session):
        @property
        def edit_config(self):
            seen.append(threading.current_thread() is threading.main_thread())
            return None

    colloquy._incremental_analyze(Probe(), project)
    assert seen == [False]
    assert real is colloquy._incremental_analyze_v2


@pytest.mark.parametrize(
    "record",
    ["not a record", None, [1, 2], {}, {"path": 3}],
    ids=["text", "None", "list", "empty", "bad path"],
)
def test_a_restored_record_the_passes_reject_raises_cleanly(project, capsys, record):
    s = Session()
    colloquy._incremental_analyze(s, project)
    packed = json.loads(json.dumps(colloquy._pack_incremental_cache(s._parse_cache)))
    # The stamp still matches, so the walk keeps the restored record as it is.
    packed["results"][key_of(project / "pkg/app.py")] = record
    restored = Session(_parse_cache=colloquy._unpack_incremental_cache(packed))
    for path in (colloquy._incremental_analyze_v1, colloquy._incremental_analyze_v2):
        with pytest.raises((TypeError, KeyError, ValueError)):
            path(restored, project)
    with pytest.raises((TypeError, KeyError, ValueError)):
        colloquy._incremental_analyze(restored, project)
    assert V2_FAILED.fullmatch(capsys.readouterr().err)
    assert "v2state" not in restored._parse_cache


@pytest.mark.parametrize("tables", ["1", "0"])
def test_an_edit_re_aims_another_files_edges_without_parsing_it(project, monkeypatch, tables):
    monkeypatch.setenv("SORVO_INCREMENTAL_TABLES", tables)
    s = Session()
    before = colloquy._incremental_analyze(s, project)
    app = key_of(project / "pkg/app.py")
    record = s._parse_cache["results"][app]
    callees = {e["callee"] for e in before["edges"] if e["caller"].startswith("pkg/app.py")}
    assert "pkg/base.py::helper#Function" in callees
    base = project / "pkg/base.py"
    bump(base, base.read_text().replace("def helper", "def helper_moved"))
    after = colloquy._incremental_analyze(s, project)
    assert s._parse_cache["results"][app] is record
    callees = {e["callee"] for e in after["edges"] if e["caller"].startswith("pkg/app.py")}
    assert "pkg/base.py::helper#Function" not in callees
    assert dumps(after) == dumps(cold(project))


def test_a_file_that_stops_analysing_becomes_a_row_and_comes_back(project):
    s = Session()
    colloquy._incremental_analyze(s, project)
    app = project / "pkg/app.py"
    good = app.read_text()
    key = key_of(app)
    bump(app, "x = " + "(\n" * 30_000)
    out = colloquy._incremental_analyze(s, project)
    row = next(r for r in out["unindexed"] if r["path"] == "pkg/app.py")
    assert row["reason"] == "parse_error" and row["error"].startswith("RecursionError")
    assert key not in s._parse_cache["results"] and key not in s._parse_cache["v2state"]["sig2"]
    assert dumps(out) == dumps(cold(project))
    # A cold run classifies the whole tree in one batch, the broken file among them.
    assert dumps(colloquy._incremental_analyze(Session(), project)) == dumps(out)
    bump(app, good)
    out = colloquy._incremental_analyze(s, project)
    assert key in s._parse_cache["v2state"]["sig2"] and key not in s._parse_cache["unindexed"]
    assert dumps(out) == dumps(cold(project))
