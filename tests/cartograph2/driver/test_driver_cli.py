"""The cartograph2 command line, run as a process."""
import json
import os
import pathlib
import resource
import shutil
import subprocess
import sys

import pytest

import driver_fixtures as fx

MAIN = "import sys, cartograph2; sys.argv[0] = 'cartograph2'; sys.exit(cartograph2._main())"


def child_env():
    """This process's import path, absolute, so the child finds the same modules from any directory."""
    import cartograph2
    import dialects

    dirs = [os.path.dirname(cartograph2.__file__), os.path.dirname(os.path.dirname(dialects.__file__))]
    dirs += [os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    return {**os.environ, "PYTHONPATH": os.pathsep.join(dirs)}


ENV = child_env()


def run(*args, cwd=None):
    return subprocess.run([sys.executable, "-c", MAIN, *map(str, args)], cwd=cwd, env=ENV, capture_output=True,
                          text=True, encoding="utf-8", timeout=120)


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("cli")
    fx.write(str(root), {
        "src/app.py": "def f():\n    g()\n    g()\n    h()\n    g()\n\n\ndef g():\n    pass\n\n\ndef h():\n    pass\n",
        "src/uni.py": "def gr\u00fc\u00df():\n    return '\u00fc\U0001F600'\n",
        "src/notes.txt": "plain\n",
        "gen1/a.py": "x = 1\n", "gen2/b.py": "y = 2\n", "node_modules/c.py": "z = 3\n",
    })
    return root


def sites(art):
    return {(e["caller"].split("::")[1], e["callee"].split("::")[1]): len(e["sites"]) for e in art["edges"]}


def test_out_writes_the_map_and_prints_the_summary(c2, tree, tmp_path):
    (tmp_path / "out").mkdir()
    p = run(f"{tree}/./src/", "--out", "./out//map.json", cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    assert p.stdout == "Wrote structure for 2 file(s), 2 resolved call edge(s) to out/map.json (1 unindexed)\n"
    text = (tmp_path / "out" / "map.json").read_bytes()
    assert text.isascii() and not text.endswith(b"\n")
    art = json.loads(text)
    assert art == c2.analyze_directory(str(tree / "src"), skip_dirs=c2.DEFAULT_SKIP_DIRS)
    # Compact: no whitespace outside string values; non-ASCII as escapes.
    assert text.decode() == json.dumps(art, separators=(",", ":"))
    assert b"gr\\u00fc\\u00df" in text and b"\\u00fc\\ud83d\\ude00" in text


def test_stdout_and_pretty_forms(tree):
    compact = run(tree / "src")
    assert compact.returncode == 0 and compact.stdout.endswith("}\n") and "Wrote" not in compact.stdout
    art = json.loads(compact.stdout)
    pretty = run(tree / "src", "--pretty")
    assert pretty.stdout == json.dumps(art, indent=2) + "\n"
    assert '  "references": [],\n' in pretty.stdout and pretty.stdout.isascii()


def test_skip_adds_to_the_defaults(tree):
    art = json.loads(run(tree, "--skip", "gen1", "--skip", "GEN2").stdout)
    assert sorted(f["path"] for f in art["files"]) == ["src/app.py", "src/uni.py"]
    assert art["skipped_dirs"] == ["gen1", "gen2", "node_modules"]


@pytest.mark.parametrize("flags, expected", [
    ((), {("f#Function", "g#Function"): 3, ("f#Function", "h#Function"): 1}),
    (("-t",), {("f#Function", "g#Function"): 1, ("f#Function", "h#Function"): 1}),
    (("--prune-caller",), {("f#Function", "g#Function"): 1}),
    (("-t", "--prune-caller"), {("f#Function", "g#Function"): 1}),
])
def test_call_thinning(tree, flags, expected):
    p = run(tree / "src" / "app.py", *flags)
    assert p.returncode == 0, p.stderr
    assert sites(json.loads(p.stdout)) == expected


def test_missing_target(tmp_path):
    p = run("nope/./", "--out", "map.json", cwd=tmp_path)
    assert (p.returncode, p.stdout, p.stderr) == (1, "", "error: nope does not exist\n")
    assert not (tmp_path / "map.json").exists()


@pytest.mark.parametrize("args", [(), ("src", "--bogus"), ("src", "--out"), ("src", "--skip")])
def test_argument_errors_are_the_parsers(tree, args):
    p = run(*args, cwd=tree)
    assert p.returncode == 2 and p.stderr.startswith("usage: cartograph2") and p.stdout == ""


def test_summary_counts_the_rows_held(tmp_path):
    fx.write(str(tmp_path), {f"d/{i}.txt": "" for i in range(500)})
    p = run(tmp_path, "--out", tmp_path / "m.json")
    assert p.stdout.endswith("(300 unindexed)\n")
    assert json.loads((tmp_path / "m.json").read_text())["unindexed_total"] == 500


# The plain spellings are read without argparse and pathlib; spelt so that
# argparse must read them (an "=" form, an abbreviation), they give the same.
@pytest.mark.parametrize("plain, parsed", [
    (("./src/", "--out", "out//m.json"), ("./src/", "--out=out//m.json")),
    (("src/./app.py", "-t", "--out", "./out/./m.json", "--pretty"), ("src/./app.py", "-t", "--ou", "./out/./m.json",
                                                                     "--pre")),
    (("--skip", "gen1", ".", "--prune-caller", "--out", "out/m.json", "--skip", "src"),
     ("--skip=gen1", ".", "--prune", "--out", "out/m.json", "--skip", "src")),
    ((".", "--out", "out/a.json", "--out", "out/m.json"), (".", "--out", "out/a.json", "--out=out/m.json")),
])
def test_plain_arguments_read_as_argparse_reads_them(tree, tmp_path, plain, parsed):
    results = []
    for args in (plain, parsed):
        shutil.rmtree(tree / "out", ignore_errors=True)
        (tree / "out").mkdir()
        p = run(*args, cwd=tree)
        results.append((p.returncode, p.stdout, p.stderr, (tree / "out" / "m.json").read_bytes()))
    assert results[0] == results[1]
    assert results[0][1].endswith(" to out/m.json (1 unindexed)\n") or "(0 unindexed)" in results[0][1]


@pytest.mark.parametrize("spelling", ["out//m.json", "./out/./m.json", "//{tmp}/out/m.json", "///{tmp}//out/m.json",
                                      "/{tmp}/out/m.json/"])
def test_the_output_path_is_named_as_pathlib_names_it(tree, tmp_path, spelling):
    spelling = spelling.format(tmp=str(tmp_path).lstrip("/"))
    (tmp_path / "out").mkdir(exist_ok=True)
    p = run(tree / "src", "--out", spelling, cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    assert p.stdout.endswith(f" to {pathlib.Path(spelling)} (1 unindexed)\n")


@pytest.mark.parametrize("old", [b"", b"{", b"\xff" * 300_000])
def test_a_map_written_over_an_old_file_is_exactly_the_new_map(tree, tmp_path, old):
    fresh = tmp_path / "fresh.json"
    assert run(tree / "src", "--out", fresh).returncode == 0
    over = tmp_path / "over.json"
    over.write_bytes(old)
    p = run(tree / "src", "--out", over)
    assert p.returncode == 0, p.stderr
    assert over.read_bytes() == fresh.read_bytes()


# A map of several MiB goes to the file in many pieces (blocks reserved
# ahead and cut at the end): the file holds exactly the text written to
# stdout, over a larger old file too.
def test_a_large_map_file_is_exactly_the_printed_map(tmp_path):
    body = "".join(f"def f{i}(a, b=1):\n    return g{i}(a) + f{i - 1}(b)\n\n" for i in range(1, 9000))
    fx.write(str(tmp_path), {"big/m.py": body})
    printed = run(tmp_path / "big").stdout.encode()
    assert len(printed) > 3 << 20
    out = tmp_path / "m.json"
    out.write_bytes(b"x" * (len(printed) * 2))
    p = run(tmp_path / "big", "--out", out)
    assert p.returncode == 0, p.stderr
    assert out.read_bytes() + b"\n" == printed


# The map appears whole or not at all: a write failing midway (here the
# file-size limit, which Python turns into an error) leaves what stood at the
# path, and no temporary file beside it. A link is followed, not replaced.
@pytest.mark.parametrize("old", [None, b"old map", "link"])
def test_a_failed_write_leaves_the_old_file(tree, tmp_path, old):
    out = tmp_path / "d" / "m.json"
    out.parent.mkdir()
    if old == "link":
        (tmp_path / "real.json").write_bytes(b"old map")
        out.symlink_to(tmp_path / "real.json")
    elif old is not None:
        out.write_bytes(old)
    before = sorted(os.listdir(out.parent))
    limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (100, resource.RLIM_INFINITY))
    p = subprocess.run([sys.executable, "-c", MAIN, tree / "src", "--out", out], env=ENV, capture_output=True,
                       text=True, timeout=120, preexec_fn=limit)
    assert p.returncode == 1 and "File too large" in p.stderr and "Wrote" not in p.stdout
    assert sorted(os.listdir(out.parent)) == before
    if old is not None:
        assert out.read_bytes() == b"old map" and out.is_symlink() == (old == "link")
    p = run(tree / "src", "--out", out)
    assert p.returncode == 0, p.stderr
    assert json.loads(out.read_bytes())["files"] and out.is_symlink() == (old == "link")


# A device is written as it is; a failing write is the host's error, with no summary.
@pytest.mark.parametrize("device, code, error", [
    ("/dev/null", 0, ""),
    ("/dev/stdout", 0, ""),  # a pipe here
    ("/dev/full", 1, "OSError: [Errno 28] No space left on device: PosixPath('/dev/full')\n"),
])
def test_the_map_can_go_to_a_device(tree, device, code, error):
    p = run(tree / "src", "--out", device)
    assert p.returncode == code and p.stderr.endswith(error) and bool(p.stderr) == bool(error)
    assert ("Wrote" in p.stdout) == (code == 0)
    assert p.stdout.startswith('{"schema":') == (device == "/dev/stdout")


def test_an_unwritable_output_is_the_hosts_error_either_way(tree, tmp_path):
    plain = run(tree / "src", "--out", "no/such/m.json", cwd=tmp_path)
    parsed = run(tree / "src", "--out=no/such/m.json", cwd=tmp_path)
    assert plain.returncode == parsed.returncode == 1
    assert plain.stderr == parsed.stderr
    assert plain.stderr.endswith("FileNotFoundError: [Errno 2] No such file or directory: PosixPath('no/such/m.json')\n")


def test_a_plain_run_imports_neither_argparse_nor_pathlib(tree, tmp_path):
    code = MAIN.replace("sys.exit(cartograph2._main())",
                        "cartograph2._main(); print(sorted({'argparse', 'pathlib'} & set(sys.modules)))")
    p = subprocess.run([sys.executable, "-c", code, str(tree / "src"), "--out", str(tmp_path / "m.json")], env=ENV,
                       capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines()[-1] == "[]"
