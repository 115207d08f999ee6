"""The driver's inventory: classification, caps, single-file targets, skip sets."""
import os
import pathlib

import pytest

import driver_fixtures as fx

INVENTORY = ("other_files", "unindexed", "unindexed_total", "skipped_dirs")


def walk_order(c2, root, skip=None):
    return [os.path.relpath(p, root) for p in c2.iter_files(root, skip)]


def test_classify_outcomes(c2, tmp_path):
    fx.write(str(tmp_path), {"ok.py": "def f():\n    return 1\n", "notes.txt": "x\n",
                             "wide.py": "x = '" + "a" * 9994 + "'\n", "wider.py": "x = '" + "a" * 9995 + "'\n"})
    base = str(tmp_path)
    status, rec = c2.classify_and_analyze(str(tmp_path / "ok.py"), base)
    assert status == "ok" and rec["path"] == "ok.py" and "calls" in rec
    assert c2.classify_and_analyze(str(tmp_path / "notes.txt"), base) == ("no_grammar", None)
    # A suffix without a grammar is never read.
    assert c2.classify_and_analyze(str(tmp_path / "absent.txt"), base) == ("no_grammar", None)
    assert c2.classify_and_analyze(str(tmp_path / "wide.py"), base)[0] == "ok"  # 10000 characters
    assert c2.classify_and_analyze(str(tmp_path / "wider.py"), base) == ("data_blob", None)


@pytest.mark.parametrize("name, kind", [
    ("x" * 200 + ".py", "FileNotFoundError: "),
    ("missing.rs", "FileNotFoundError: "),
])
def test_parse_error_detail_is_kind_and_message_cut(c2, tmp_path, name, kind):
    status, detail = c2.classify_and_analyze(str(tmp_path / name), str(tmp_path))
    assert status == "parse_error" and detail.startswith(kind)
    full = f"{kind}[Errno 2] No such file or directory: {str(tmp_path / name)!r}"
    assert detail == full[:160]


def test_single_file_targets(c2, tmp_path):
    fx.write(str(tmp_path), {"app.py": "print(1)\n", "data.csv": "a,b\n", "node_modules/x.js": "1\n"})
    art = c2.analyze_directory(str(tmp_path / "app.py"))
    assert art["root"] == str(tmp_path) and [f["path"] for f in art["files"]] == ["app.py"]
    assert not any(k in art for k in INVENTORY)
    art = c2.analyze_directory(tmp_path / "data.csv")
    assert art["files"] == [] and art["other_files"] == ["data.csv"]
    assert art["unindexed"] == [{"path": "data.csv", "reason": "no_grammar"}]


def test_missing_target_gives_an_empty_map(c2, tmp_path):
    progress = []
    art = c2.analyze_directory(str(tmp_path / "gone"), on_progress=lambda *a: progress.append(a))
    assert progress == []
    assert art["root"] == str(tmp_path)
    assert [art[k] for k in ("files", "edges", "references", "inheritance", "external_calls", "defs", "flow")] == [
        [], [], [], [], {}, {}, {}]
    assert not any(k in art for k in INVENTORY)


def pathlib_root(target):
    resolved = pathlib.Path(target).resolve()
    return str(resolved if resolved.is_dir() else resolved.parent)


# A str target is resolved without pathlib, to pathlib's answer.
@pytest.mark.parametrize("spelling", ["{t}", "{t}/", "{t}//./sub/..//", "//{t}/sub", "{t}/link/app.py",
                                      "{t}/link", "{t}/dangling", "{t}/gone/x.py", "sub/../sub", "."])
def test_the_root_is_pathlibs_resolution_of_the_target(c2, tmp_path, monkeypatch, spelling):
    fx.write(str(tmp_path), {"sub/app.py": "print(1)\n"})
    os.symlink(tmp_path / "sub", tmp_path / "link")
    os.symlink(tmp_path / "nowhere", tmp_path / "dangling")
    monkeypatch.chdir(tmp_path)
    target = spelling.format(t=str(tmp_path).lstrip("/") if spelling.startswith("//") else str(tmp_path))
    assert c2.analyze_directory(target)["root"] == pathlib_root(target)


def test_a_symlink_loop_is_pathlibs_error(c2, tmp_path):
    os.symlink(tmp_path / "loop", tmp_path / "loop")
    with pytest.raises(RuntimeError) as theirs:
        pathlib.Path(tmp_path / "loop").resolve()
    with pytest.raises(RuntimeError) as ours:
        c2.analyze_directory(str(tmp_path / "loop"))
    assert str(ours.value) == str(theirs.value)


@pytest.mark.parametrize("count", [300, 301])
def test_unindexed_caps(c2, tmp_path, count):
    fx.write(str(tmp_path), {f"d{i % 7}/f{i:03}.txt": "" for i in range(count)})
    fx.write(str(tmp_path), {"main.go": "package main\n"})
    art = c2.analyze_directory(str(tmp_path))
    order = [p for p in walk_order(c2, str(tmp_path)) if p != "main.go"]
    assert [r["path"] for r in art["unindexed"]] == order[:300]
    if count == 300:
        assert art["other_files"] == sorted(order) and "unindexed_total" not in art
    else:
        assert art["other_files"] == sorted(order)[:300] + ["... (+1 more)"]
        assert art["unindexed_total"] == 301


def test_skip_sets_and_ignore_file(c2, tmp_path):
    fx.write(str(tmp_path), {".sorvoignore": "# generated code\n\n  Gen  \n", "gen/a.py": "x = 1\n",
                             "node_modules/b.py": "y = 2\n", "src/c.py": "z = 3\n"})
    default = c2.analyze_directory(str(tmp_path))
    assert [f["path"] for f in default["files"]] == ["src/c.py"]
    assert default["skipped_dirs"] == ["gen", "node_modules"]
    empty = c2.analyze_directory(str(tmp_path), skip_dirs=[])
    assert sorted(f["path"] for f in empty["files"]) == ["node_modules/b.py", "src/c.py"]
    assert empty["skipped_dirs"] == ["gen"]
    assert "skipped_dirs" not in c2.analyze_directory(str(tmp_path / "src"))


def test_find_skipped_dirs(c2, tmp_path):
    root = str(tmp_path)
    for d in ["a/Node_Modules/inner/vendor", "b/c/vendor", "b/keep", "elsewhere/vendor"]:
        os.makedirs(os.path.join(root, d))
    os.symlink(os.path.join(root, "elsewhere"), os.path.join(root, "b/link"))  # listed, never entered
    os.symlink(os.path.join(root, "elsewhere"), os.path.join(root, "b/VENDOR"))
    found = c2.find_skipped_dirs(root, ["node_modules", "vendor"])
    assert found == ["a/Node_Modules", "b/VENDOR", "b/c/vendor", "elsewhere/vendor"]
    assert c2.find_skipped_dirs(root, []) == []


def test_find_skipped_dirs_keeps_the_first_fifty_met(c2, tmp_path):
    root = str(tmp_path)
    for i in range(60):
        os.makedirs(os.path.join(root, f"p{i}", "vendor", "vendor"))
    met = []
    for top, dirs, _ in os.walk(root):
        hit = [d for d in dirs if d == "vendor"]
        met += [os.path.relpath(os.path.join(top, d), root) for d in hit]
        dirs[:] = [d for d in dirs if d not in hit]
    assert c2.find_skipped_dirs(root, ["vendor"]) == sorted(met[:50])
