import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import pagehook

FIXTURES = Path(__file__).parent / "fixtures"


def run(args, cwd):
    # The console script's behaviour, run from another directory: the import
    # path must not depend on the test's working directory.
    code = "import sys, pagehook; sys.argv[0] = 'pagehook'; sys.exit(pagehook._main())"
    path = [os.path.dirname(pagehook.__file__)] + [os.path.abspath(p) for p in
                                                    os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path))
    return subprocess.run([sys.executable, "-c", code, *args], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=120)


@pytest.fixture
def project(tmp_path):
    site = tmp_path / "site"
    (site / "css").mkdir(parents=True)
    shutil.copy(FIXTURES / "page.html", site / "index.html")
    shutil.copy(FIXTURES / "styles.css", site / "css" / "styles.css")
    shutil.copy(FIXTURES / "views.py", site / "views.py")
    (site / "css" / "extra.css").write_text('.wide::after { content: "→ façade"; }', encoding="utf-8")
    return tmp_path


@pytest.mark.parametrize("pretty", [False, True])
def test_directory_output_is_json_dumps_of_the_map(project, pretty):
    (project / "old.json").write_text("stale", encoding="utf-8")
    r = run(["site", "--out", "old.json"] + (["--pretty"] if pretty else []), project)
    assert r.returncode == 0, r.stderr
    art = pagehook.analyze_directory(project / "site")
    art["root"] = "site"
    expected = json.dumps(art, ensure_ascii=False, indent=2 if pretty else None)
    text = (project / "old.json").read_bytes().decode("utf-8")
    assert text == expected
    assert ("\n" in text) is pretty and "façade" in text
    assert r.stdout == f"pagehook: {len(art['files'])} file(s) with frontend content, {len(art['anchors'])} anchors -> old.json\n"


@pytest.mark.parametrize("arg, root, key", [("site/index.html", "site", "index.html"),
                                            ("index.html", ".", "index.html")])
def test_single_file(project, arg, root, key):
    cwd = project if arg.startswith("site") else project / "site"
    r = run([arg], cwd)
    assert r.returncode == 0, r.stderr
    out = (cwd / "pagehook_fileIR.json").read_text(encoding="utf-8")
    text = (project / "site" / "index.html").read_text(encoding="utf-8")
    files = {key: pagehook.analyze_file(key, text)}
    pagehook.compute_cascades(files)
    expected = {"schema": "pagehook/1", "root": root, "files": files, "anchors": pagehook.build_anchors(files)}
    assert out == json.dumps(expected, ensure_ascii=False)
    assert r.stdout.startswith("pagehook: 1 file(s) with frontend content, ")


def test_file_without_content(tmp_path):
    (tmp_path / "notes.html").write_text("plain words", encoding="utf-8")
    r = run(["notes.html", "--out", "sub.json"], tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout == "pagehook: 0 file(s) with frontend content, 0 anchors -> sub.json\n"
    assert json.loads((tmp_path / "sub.json").read_text()) == {"schema": "pagehook/1", "root": ".", "files": {},
                                                               "anchors": {}}


@pytest.mark.parametrize("args", [[], ["x.html", "--bogus"], ["--out"]])
def test_usage_errors(tmp_path, args):
    (tmp_path / "x.html").write_text("<p>x</p>")
    r = run(args, tmp_path)
    assert r.returncode == 2 and r.stderr.startswith("usage: pagehook")
    assert not (tmp_path / "pagehook_fileIR.json").exists()


def test_help(tmp_path):
    r = run(["--help"], tmp_path)
    assert r.returncode == 0
    assert "Build the frontend anchor IR (declare/style/grab)." in r.stdout
    assert "output json (default: pagehook_fileIR.json)" in r.stdout and "a file or directory" in r.stdout


def test_missing_input(tmp_path):
    r = run(["missing.html", "--out", "o.json"], tmp_path)
    assert r.returncode == 1
    assert "No such file or directory" in r.stderr and "missing.html" in r.stderr
    assert r.stdout == "" and not (tmp_path / "o.json").exists()


def test_unwritable_output(project):
    r = run(["site", "--out", "no/such/dir/o.json"], project)
    assert r.returncode == 1 and "no/such/dir/o.json" in r.stderr and r.stdout == ""
