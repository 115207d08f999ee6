"""A tree in every language compiled end to end into the code map."""
import os
import threading

import pytest

import driver_fixtures as fx

MAP_KEYS = ["schema", "root", "files", "edges", "references", "inheritance", "external_calls",
            "defs", "flow", "third_party", "other_files", "unindexed", "skipped_dirs"]
FILE_RECORD_KEYS = {"path", "language", "line_count", "imports", "structure", "docstring"}


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    return fx.make_tree(str(tmp_path_factory.mktemp("polyglot")))


@pytest.fixture(scope="module")
def artifact(c2, tree):
    return c2.analyze_directory(tree)


def test_map_top_level(artifact, tree):
    assert list(artifact) == MAP_KEYS
    assert artifact["schema"] == 3 and artifact["root"] == tree
    languages = {f["language"] for f in artifact["files"]}
    assert languages == set(fx.CROSS_FILE_CALLS) | {"html", "css"}
    for f in artifact["files"]:
        assert set(f) <= FILE_RECORD_KEYS, f["path"]
        assert set(f) >= FILE_RECORD_KEYS - {"docstring"}


@pytest.mark.parametrize("language", sorted(fx.CROSS_FILE_CALLS))
def test_cross_file_call_resolves(artifact, language):
    caller_file, callee_file, name = fx.CROSS_FILE_CALLS[language]
    hits = [e for e in artifact["edges"]
            if e["caller"].startswith(caller_file + "::") and e["callee"].startswith(callee_file + "::")
            and name in e["callee"].split("::", 1)[1]]
    assert hits, f"no {language} edge into {callee_file}"
    assert all(s["line"] >= 1 for e in hits for s in e["sites"])


def test_inventory_rows_of_each_kind(artifact):
    rows = {r["path"]: r for r in artifact["unindexed"]}
    assert set(rows) == set(fx.UNINDEXED)
    assert rows["README.md"] == {"path": "README.md", "reason": "no_grammar"}
    assert rows["web/bundle.min.js"] == {"path": "web/bundle.min.js", "reason": "data_blob"}
    deep = rows["deep/deep.py"]
    assert list(deep) == ["path", "reason", "error"] and deep["reason"] == "parse_error"
    assert deep["error"].startswith("RecursionError: ")
    assert artifact["other_files"] == sorted(fx.UNINDEXED)
    assert "unindexed_total" not in artifact
    # The skipped directories are reported and nothing below them is walked.
    assert artifact["skipped_dirs"] == ["build", "js/node_modules", "node_modules"]
    walked = [f["path"] for f in artifact["files"]] + artifact["other_files"]
    assert not [p for p in walked if "node_modules" in p or p.startswith("build/")]


def test_passes_leave_only_file_records(artifact):
    # The working keys were consumed by the passes, their tables are filled.
    assert artifact["defs"] and artifact["flow"]
    scopes = list(artifact["external_calls"]) + list(artifact["defs"]) + list(artifact["flow"])
    paths = {f["path"] for f in artifact["files"]}
    assert all(s.split("::", 1)[0] in paths for s in scopes)


def test_same_tree_same_map(c2, tree, artifact):
    again = c2.analyze_directory(tree)
    assert again == artifact


def test_progress_and_transform_run_on_the_big_stack_with_records(c2, tree):
    calls, threads, seen = [], set(), []

    def progress(done, total):
        calls.append((done, total))
        threads.add(threading.current_thread().name)

    def transform(records):
        seen.append(records)
        assert all("resolved" in i for r in records for i in r["imports"])
        assert all("calls" in r and "mentions" in r for r in records)
        for r in records:
            r["calls"] = []
        return ["a return value means nothing"]

    art = c2.analyze_directory(tree, on_progress=progress, pre_edge_transform=transform)
    n = len(list(c2.iter_files(tree)))
    assert calls == [(i, n) for i in range(1, n + 1)]
    assert threading.current_thread().name not in threads
    assert art["edges"] == []
    # The artifact's files are the records the transform saw, stripped in place.
    assert art["files"] is seen[0]
    assert all(set(r) <= FILE_RECORD_KEYS for r in art["files"])


def test_hook_errors_reach_the_caller_unchanged(c2, tree):
    class Stop(Exception):
        pass

    calls = []

    def progress(done, total):
        calls.append(done)
        raise Stop("halt")

    with pytest.raises(Stop, match="halt"):
        c2.analyze_directory(tree, on_progress=progress)
    assert calls == [1]

    def transform(records):
        raise Stop("no edges")

    with pytest.raises(Stop, match="no edges"):
        c2.analyze_directory(tree, pre_edge_transform=transform)


@pytest.mark.parametrize("threads", [1, 4])
def test_threaded_analysis_matches_a_sequential_run(c2, tree, artifact, threads):
    import tallthread
    import _sorvo_testhooks as hooks

    progress = []
    run = tallthread.on_big_stack(hooks.driver_analyze_directory)
    assert run(tree, threads, lambda done, total: progress.append((done, total))) == artifact
    n = len(list(c2.iter_files(tree)))
    assert progress == [(i, n) for i in range(1, n + 1)]


@pytest.mark.parametrize("files", [1, 2, 3])
def test_walks_around_the_workers_start_match_a_sequential_run(c2, tmp_path, files):
    # Workers join from the walk's second file on and take files in walk
    # order until the walk ends: the map is still the sequential one, with
    # the files in walk order.
    import tallthread
    import _sorvo_testhooks as hooks

    for i in range(files):
        (tmp_path / f"m{i}.py").write_text(f"from m0 import f0\n\n\ndef f{i}():\n    return f0()\n")
    run = tallthread.on_big_stack(hooks.driver_analyze_directory)
    maps = [run(str(tmp_path), threads, None) for threads in (1, 4)]
    assert maps[0] == maps[1]
    walked = [os.path.relpath(str(p), tmp_path) for p in c2.iter_files(str(tmp_path))]
    assert [f["path"] for f in maps[0]["files"]] == walked and len(walked) == files
    assert {e["caller"] for e in maps[0]["edges"]} == {f"m{i}.py::f{i}#Function" for i in range(files)}


def test_paths_that_hold_the_id_separator_merge_key_by_key(tmp_path):
    # A directory named with "::" makes ids that do not tell their file:
    # the passes then merge their tables key by key, alike on any number of
    # threads.
    import tallthread
    import _sorvo_testhooks as hooks

    odd = tmp_path / "a::b"
    odd.mkdir()
    (odd / "app.py").write_text("from .util import slug\nimport os\n\n\ndef main():\n    x = 1\n"
                                "    if x:\n        os.getcwd()\n    handler = slug\n    return slug(x)\n")
    (odd / "util.py").write_text("def slug(x):\n    y = x\n    return str(y)\n")
    (tmp_path / "plain.py").write_text("import json\n\n\ndef run():\n    return json.dumps(1)\n")
    run = tallthread.on_big_stack(hooks.driver_analyze_directory)
    maps = [run(str(tmp_path), threads, None) for threads in (1, 4)]
    assert maps[0] == maps[1]
    art = maps[0]
    assert sorted(f["path"] for f in art["files"]) == ["a::b/app.py", "a::b/util.py", "plain.py"]
    main, slug, run_ = "a::b/app.py::main#Function", "a::b/util.py::slug#Function", "plain.py::run#Function"
    assert [(e["caller"], e["callee"]) for e in art["edges"]] == [(main, slug)]
    assert [(r["scope"], r["symbol"]) for r in art["references"]] == [(main, slug)]
    assert list(art["external_calls"]) == [run_, slug, main]
    assert list(art["defs"]) == [slug, main] and list(art["flow"]) == [run_, slug, main]
