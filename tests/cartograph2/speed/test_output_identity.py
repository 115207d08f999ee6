"""The code map is the same bytes whatever the number of threads, from the
command line or the API, and the same bytes as the stored golden maps of the
fixture trees. Set SORVO_WRITE_GOLDEN=1 to store the goldens afresh."""
import json
import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

import _sorvo_testhooks as hooks
import driver_fixtures as fx

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
GOLDEN = os.path.join(HERE, "golden")
ROOT_MARK = "<ROOT>"
MANY = max(2, min(4, len(os.sched_getaffinity(0))))

# Fixture trees with a golden map each: name -> how to lay the tree out.
FIXTURES = {
    "polyglot": lambda dst: fx.make_tree(dst),
    "files_fixture_tree": lambda dst: shutil.copytree(os.path.join(TESTS, "files", "fixture_tree"), dst,
                                                      dirs_exist_ok=True),
    "precision": lambda dst: shutil.copytree(os.path.join(TESTS, "precision"), dst, dirs_exist_ok=True,
                                             ignore=shutil.ignore_patterns("*.py[co]", "__pycache__", "test_*.py",
                                                                           "conftest.py")),
}
# Stdlib packages of every shape (packages, flat modules, deep trees) as the real-tree slice.
STDLIB_SLICE = ["json", "email", "asyncio", "collections", "importlib", "logging", "argparse.py", "dataclasses.py"]

CLI = """\
import os, sys
os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:int(sys.argv[1])]))
import cartograph2
sys.argv = ["cartograph2", *sys.argv[2:]]
cartograph2._main()
"""


def cli_map(tree, cores, out_dir, *args):
    """The command line's map bytes, run on `cores` cores (its default thread count)."""
    out = os.path.join(out_dir, f"map-{cores}.json")
    subprocess.run([sys.executable, "-c", CLI, str(cores), tree, "--out", out, *args], check=True,
                   capture_output=True)
    with open(out, "rb") as f:
        return f.read()


def cli_stdout(tree, cores):
    """The command line's map as printed without --out."""
    return subprocess.run([sys.executable, "-c", CLI, str(cores), tree], check=True, capture_output=True).stdout


def api_map(tree, threads):
    """The API's artifact as the command line would write it."""
    art = hooks.driver_analyze_directory(tree, threads)
    return json.dumps(art, ensure_ascii=True, separators=(",", ":")).encode()


def unrooted(data, tree):
    root = json.dumps(os.path.realpath(tree), ensure_ascii=True)[1:-1].encode()
    assert data.count(root) >= 1
    return data.replace(root, ROOT_MARK.encode())


def build(name, tmp_path):
    tree = str(tmp_path / "tree")
    os.makedirs(tree)
    FIXTURES[name](tree)
    return tree


@pytest.mark.parametrize("name", sorted(FIXTURES))
def test_fixture_map_matches_golden(name, tmp_path):
    tree = build(name, tmp_path)
    one = unrooted(cli_map(tree, 1, str(tmp_path)), tree)
    golden = os.path.join(GOLDEN, name + ".json")
    if os.environ.get("SORVO_WRITE_GOLDEN"):
        with open(golden, "wb") as f:
            f.write(one)
    with open(golden, "rb") as f:
        want = f.read()
    assert one == want, "one-core command line differs from the golden map"
    assert unrooted(cli_map(tree, MANY, str(tmp_path)), tree) == want, f"{MANY}-core command line differs"
    for threads in (1, MANY):
        assert unrooted(api_map(tree, threads), tree) == want, f"API with {threads} threads differs"


def test_pretty_map_is_the_compact_one_indented(tmp_path):
    tree = build("polyglot", tmp_path)
    pretty = cli_map(tree, MANY, str(tmp_path), "--pretty")
    assert pretty == json.dumps(json.loads(cli_map(tree, 1, str(tmp_path))), ensure_ascii=True, indent=2).encode()


def test_stdlib_slice_same_in_every_thread_count(tmp_path):
    stdlib = sysconfig.get_paths()["stdlib"]
    tree = str(tmp_path / "slice")
    os.makedirs(tree)
    for item in STDLIB_SLICE:
        src = os.path.join(stdlib, item)
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(tree, item), ignore=shutil.ignore_patterns("__pycache__"))
        elif os.path.isfile(src):
            shutil.copy(src, tree)
    one = cli_map(tree, 1, str(tmp_path))
    assert len(json.loads(one)["files"]) > 50
    assert cli_map(tree, MANY, str(tmp_path)) == one
    assert cli_stdout(tree, MANY) == one + b"\n", "the printed map differs from the written one"
    for threads in (1, MANY, 8):
        assert api_map(tree, threads) == one, f"API with {threads} threads differs"


@pytest.mark.parametrize("breakage, error", [
    ({1: ("calls", 5), 3: ("calls", None)}, TypeError),
    ({1: ("calls", None), 3: ("calls", 5)}, KeyError),
    # The tables the call pass resolves against are read file by file too.
    ({1: ("structure", 5), 3: ("path", None)}, TypeError),
    ({1: ("path", None), 3: ("structure", 5)}, KeyError),
])
def test_pass_failure_is_that_of_the_first_bad_file(c2, tmp_path, breakage, error):
    # The per-file passes run on several threads; the error raised is the one
    # a sequential run meets first, whichever thread reached its file first.
    tree = str(tmp_path / "tree")
    os.makedirs(tree)
    for i in range(40):
        with open(os.path.join(tree, f"m{i:02}.py"), "w") as f:
            f.write(f"def f{i}():\n    return len([])\n")

    def transform(records):
        for i, (key, value) in breakage.items():
            if value is None:
                del records[i][key]
            else:
                records[i][key] = value

    with pytest.raises(error):
        c2.analyze_directory(tree, pre_edge_transform=transform)


CALL_KEYS = ["caller", "callee", "line", "indent"]


@pytest.mark.parametrize("flags, thin", [
    ([], []),
    (["-t"], ["dedupe_calls_by_edge"]),
    (["--prune-caller"], ["dedupe_consecutive_calls_by_caller"]),
    (["-t", "--prune-caller"], ["dedupe_calls_by_edge", "dedupe_consecutive_calls_by_caller"]),
])
def test_calls_seen_by_the_host_make_the_same_map(c2, tmp_path, flags, thin):
    # Without a transform each file's calls stay native rows from the analysis
    # to the external-call pass; a transform sees them as dicts and hands them
    # back. Both ways, and both ways of thinning them, give the same map.
    tree = build("polyglot", tmp_path)
    with open(os.path.join(tree, "repeats.py"), "w") as f:
        f.write("def f():\n    g(1)\n    g(2)\n    h()\n    g(3)\n\n\ndef g(x):\n    h()\n\n\ndef h():\n    pass\n")
    seen = []

    def transform(records):
        for r in records:
            for call in r["calls"]:
                assert list(call)[:4] == CALL_KEYS
                assert set(call) - set(CALL_KEYS) <= {"args", "_recv_dropped"}
                seen.append(call)
            for name in thin:
                r["calls"] = getattr(c2, name)(r["calls"])

    art = c2.analyze_directory(tree, pre_edge_transform=transform)
    assert any("args" in c for c in seen) and any(c["caller"] != "<module>" for c in seen)
    host = json.dumps(art, ensure_ascii=True, separators=(",", ":")).encode()
    assert host == cli_map(tree, 1, str(tmp_path), *flags)
    assert host == cli_map(tree, MANY, str(tmp_path), *flags)
    assert (host == api_map(tree, 1)) == (not thin), "the thinning changes nothing on this tree"
