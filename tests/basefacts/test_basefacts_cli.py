import json
import os
import subprocess
import sys

import pytest


def run(args, cwd):
    code = "import sys, basefacts; sys.argv[0] = 'basefacts'; sys.exit(basefacts._main())"
    # The child runs elsewhere: point it at the very modules this process imported.
    import basefacts
    import dialects
    here = [os.path.dirname(os.path.abspath(basefacts.__file__)),
            os.path.dirname(os.path.dirname(os.path.abspath(dialects.__file__)))]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(here))
    return subprocess.run([sys.executable, "-c", code, *args], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=60)


def small_map():
    files = [{"path": f"d/f{i}.py", "language": "python", "line_count": 1, "imports": [],
              "structure": [{"name": "héllo", "qualified_name": f"héllo{i}#Function", "type": "Function",
                             "start_line": 1, "end_line": 1, "children": []}]} for i in range(3)]
    return {"schema": 3, "root": "/x", "files": files, "edges": []}


@pytest.mark.parametrize("raw, expected", [
    ("map.json", "map.parsed.json"), ("out/map", "out/map.parsed.json"), ("a.b.json", "a.b.parsed.json"),
    (".mapdata", ".mapdata.parsed.json"), ("name.", "name.parsed.json"),
])
def test_default_output_path(tmp_path, raw, expected):
    (tmp_path / "out").mkdir()
    (tmp_path / raw).write_text(json.dumps(small_map()), encoding="utf-8")
    r = run([raw], tmp_path)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / expected).exists()
    assert r.stdout == f"Wrote 6 symbols, 0 edges, 0 candidate edge(s) to {expected}\n"


@pytest.mark.parametrize("pretty", [False, True])
def test_output_matches_json_dumps(tmp_path, pretty):
    import basefacts
    (tmp_path / "m.json").write_text(json.dumps(small_map()), encoding="utf-8")
    (tmp_path / "old.json").write_text("stale", encoding="utf-8")
    r = run(["m.json", "--out", "old.json"] + (["--pretty"] if pretty else []), tmp_path)
    assert r.returncode == 0, r.stderr
    expected = json.dumps(basefacts.parse(small_map()), ensure_ascii=False, indent=2 if pretty else None)
    written = (tmp_path / "old.json").read_bytes().decode("utf-8")
    assert written == expected
    assert "héllo" in written
    if pretty:
        assert written.startswith('{\n  "schema"')


def test_empty_out_means_default_and_zero_counts(tmp_path):
    (tmp_path / "m.json").write_text("{}", encoding="utf-8")
    r = run(["m.json", "--out", ""], tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout == "Wrote 0 symbols, 0 edges, 0 candidate edge(s) to m.parsed.json\n"


@pytest.mark.parametrize("content", [None, b"\xff\xfe not utf8", b"{not json", b'{"files": [{"structure": []}]}'])
def test_failures_exit_1_without_output(tmp_path, content):
    if content is not None:
        (tmp_path / "m.json").write_bytes(content)
    r = run(["m.json"], tmp_path)
    assert r.returncode == 1
    assert r.stdout == ""
    assert r.stderr.strip()
    assert not (tmp_path / "m.parsed.json").exists()


def test_usage_errors_exit_2(tmp_path):
    r = run([], tmp_path)
    assert r.returncode == 2 and "usage" in r.stderr
    r = run(["m.json", "--bogus"], tmp_path)
    assert r.returncode == 2
    assert os.listdir(tmp_path) == []


def test_help(tmp_path):
    r = run(["--help"], tmp_path)
    assert r.returncode == 0
    assert "Parse a cartograph2 raw IR into the enriched map." in r.stdout
    assert "indent the output" in r.stdout
