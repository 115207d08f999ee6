import glob
import os
import pathlib
import tempfile
import textwrap

import cartograph2
import colloquy as c
import pytest

from conftest import Session


@pytest.fixture
def project(tmp_path, monkeypatch):
    monkeypatch.setenv("SORVO_HOME", str(tmp_path / "home"))
    root = tmp_path / "proj"
    (root / "pkg").mkdir(parents=True)
    (root / "pkg" / "__init__.py").write_text("")
    (root / "pkg" / "calc.py").write_text(textwrap.dedent("""\
        def add(a, b):
            return a + b

        def twice(x):
            return add(x, x)

        def noargs():
            return None
        """))
    idx = c.CodeIndex(cartograph2.analyze_directory(str(root)), source_root=pathlib.Path(root))
    return root, idx, Session(exec_config={"root": str(root)})


def repro(idx, s, code, **extra):
    return c.run_index_tool(idx, "execute_generated_testcase", {"code": code, **extra}, s)


def leftovers():
    return set(glob.glob(os.path.join(tempfile.gettempdir(), "*_repro.py")))


def test_a_clean_run_reports_project_values_once(project):
    root, idx, s = project
    before = leftovers()
    out = repro(idx, s, "from pkg.calc import add, twice, noargs\nfor _ in range(3): twice(2)\nadd(1, 2)\nnoargs()\n"
                        "import json; json.dumps(1)\n")
    assert out == {"ran": "clean, no exception",
                   "observed_values": ["twice#Function(x=2) -> 4", "add#Function(a=2, b=2) -> 4",
                                       "add#Function(a=1, b=2) -> 3", "noargs#Function() -> None"]}
    assert leftovers() == before


def test_a_raising_run_gives_the_traceback_and_the_tails(project):
    root, idx, s = project
    out = repro(idx, s, "print('hello')\nimport sys; print('warn', file=sys.stderr)\nraise ValueError('bad')\n")
    assert out["ran"] == "raised -- ValueError: bad"
    assert out["traceback"].startswith("Traceback") and out["traceback"].endswith("ValueError: bad")
    assert out["stdout_tail"] == "hello\n" and out["stderr_tail"].startswith("warn\n")
    assert "observed_values" not in out


def test_at_most_ten_distinct_lines(project):
    root, idx, s = project
    out = repro(idx, s, "from pkg.calc import add\nfor i in range(20): add(i, 0)\n")
    assert out["observed_values"] == ["add#Function(a=0, b=0) -> 0"]  # one entry per call pair: its first example
    code = "from pkg import calc\n" + "".join(f"def f{i}():\n    return calc.add({i}, 1)\nf{i}()\n" for i in range(12))
    out = repro(idx, s, code)
    assert len(out["observed_values"]) == 10


@pytest.mark.parametrize("fields, tool_input, error", [
    ({}, {"code": "print(1)"}, "execution isn't enabled in this session"),
    (None, {"code": "print(1)"}, "execution isn't enabled in this session"),
    ({"exec_config": {"root": "."}}, {"code": "   "}, "pass `code`: a short, self-contained Python repro to run."),
    ({"exec_config": {"root": "."}}, {"code": 42}, "pass `code`: a short, self-contained Python repro to run."),
    ({"exec_config": {"root": "."}}, {}, "pass `code`: a short, self-contained Python repro to run."),
    ({"exec_config": {"root": "/no/such/dir"}}, {"code": "x=1"}, "couldn't run it: no such project directory: /no/such/dir"),
])
def test_refusals(project, fields, tool_input, error):
    _, idx, _ = project
    before = leftovers()
    s = None if fields is None else Session(**fields)
    assert c.run_index_tool(idx, "execute_generated_testcase", tool_input, s) == {"error": error}
    assert leftovers() == before
