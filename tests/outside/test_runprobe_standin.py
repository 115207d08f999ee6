import json
import os
import textwrap
import time

import pytest

import cartograph2
import keepsake
import runprobe


@pytest.fixture
def project(tmp_path, monkeypatch):
    monkeypatch.setenv("SORVO_HOME", str(tmp_path / "home"))
    root = tmp_path / "proj"
    (root / "pkg").mkdir(parents=True)
    (root / "pkg" / "__init__.py").write_text("")
    (root / "pkg" / "shapes.py").write_text(textwrap.dedent("""\
        def area(w, h):
            return w * h

        class Box:
            def size(self, w):
                def inner(v):
                    return area(v, v)
                return inner(w)

        def fail(x):
            raise KeyError(x)
        """))
    (root / "main.py").write_text(textwrap.dedent("""\
        import os, sys, threading
        from pkg.shapes import Box, area, fail

        def worker(n):
            return area(n, 2)

        print(Box().size(3))
        t = threading.Thread(target=worker, args=(5,))
        t.start(); t.join()
        try:
            fail("k")
        except KeyError:
            pass
        print(sorted(k for k in os.environ if "KEY" in k or "TOKEN" in k), file=sys.stderr)
        print(os.getcwd())
        """))
    return root


def enriched_of(root):
    m = cartograph2.analyze_directory(str(root))
    # The tracer reads the map's edges and candidate lists only.
    return {"symbols": {}, "edges": m["edges"], "candidate_edges": [
        {"caller": "main.py::<module>", "callee_name": "size", "candidates": ["pkg/shapes.py::Box#Class.size#Method"]}]}


def test_a_traced_run_is_sorted_against_the_map_and_recorded(project, monkeypatch):
    monkeypatch.setenv("ANTHROPIC_API_KEY", "sk-never-shown")
    monkeypatch.setenv("SORVO_TOKEN", "tok")
    run = runprobe.execute_and_observe(enriched_of(project), str(project / "main.py"), str(project), 120)
    assert list(run) == ["merged", "program_error", "changes", "stdout_tail", "stderr_tail"]
    pairs = {cls: {(r["caller"], r["callee"]) for r in recs} for cls, recs in run["merged"].items()}
    assert ("main.py::<module>", "pkg/shapes.py::Box#Class.size#Method") in pairs["collapsed"]
    assert ("pkg/shapes.py::Box#Class.size#Method.inner#Function", "pkg/shapes.py::area#Function") in pairs["confirmed"]
    assert ("threading.Thread.run", "main.py::worker#Function") in pairs["dynamic"]
    assert ("main.py::<module>", "builtins.sorted") in pairs["external"]
    assert run["program_error"] == "" and run["changes"] == []
    assert run["stdout_tail"] == "9\n%s\n" % os.path.realpath(project)
    assert "sk-never-shown" not in run["stderr_tail"] and run["stderr_tail"].startswith("[]")
    fail = next(r for r in run["merged"]["confirmed"] + run["merged"]["dynamic"] if r["callee"].endswith("fail#Function"))
    assert fail["examples"][0]["args"] == {"x": "'k'"} and fail["examples"][0]["raised"] == "KeyError: 'k'"
    size = next(r for r in run["merged"]["collapsed"])
    assert size["count"] == 1 and size["examples"][0]["ret"] == "9" and size["examples"][0]["ms"] >= 0

    ir = runprobe.load_execution_ir(str(project))
    assert (keepsake.project_dir(project) / runprobe.EXECUTION_IR_NAME).is_file()
    assert ir["execution"]["collapsed"] == run["merged"]["collapsed"]
    assert ir["enriched"]["candidate_edges"][0]["callee_name"] == "size"

    (project / "main.py").write_text("from pkg.shapes import area\narea(1, 2)\n")
    again = runprobe.execute_and_observe(enriched_of(project), str(project / "main.py"), str(project), 120)
    assert "main.py::<module> -> pkg/shapes.py::area#Function: confirmed (was not seen)" in again["changes"]
    assert any(c.endswith("not seen (was dynamic)") for c in again["changes"])


def test_generated_script_outside_the_root_reports_calls_into_the_project(project, tmp_path):
    script = tmp_path / "x_repro.py"
    script.write_text("from pkg.shapes import Box\nBox().size(2)\nraise RuntimeError('boom')\n")
    rec = runprobe.run_entry_traced(str(script), str(project), "not a number")
    head, _, rest = rec["program_error"].partition("\n")
    assert head == "RuntimeError: boom" and rest.startswith("Traceback") and "runpy" not in rest
    found = {(o["callee_path"], o["callee_qual"]) for o in rec["observed"]}
    shapes = runprobe._norm_path(project / "pkg" / ".." / "pkg" / "shapes.py")
    assert (shapes, "Box#Class.size#Method") in found
    assert (shapes, "Box#Class.size#Method.inner#Function") in found
    assert all(o["callee_path"].startswith(runprobe._norm_path(project)) for o in rec["observed"])


def test_time_limit_kills_the_group_and_keeps_what_was_seen(project):
    (project / "slow.py").write_text(
        "import subprocess, time\nfrom pkg.shapes import area\narea(1, 1)\n"
        "subprocess.Popen(['sleep', '300'])\ntime.sleep(300)\n")
    start = time.monotonic()
    rec = runprobe.run_entry_traced(str(project / "slow.py"), str(project), 1)
    assert time.monotonic() - start < 30
    assert rec["program_error"].startswith("TimeoutError")
    assert any(o["callee_qual"] == "area#Function" for o in rec["observed"])


@pytest.mark.parametrize("script, root", [("missing.py", "."), ("main.py", "no-such-dir")])
def test_missing_script_or_root_is_a_readable_runtime_error(project, script, root):
    with pytest.raises(RuntimeError, match="no such"):
        runprobe.run_entry_traced(str(project / script), str(project / root), 5)


def test_no_or_unreadable_recorded_run_loads_as_none(project):
    assert runprobe.load_execution_ir(str(project)) is None
    d = keepsake.ensure_sorvo_dir(project)
    (d / runprobe.EXECUTION_IR_NAME).write_text("{not json")
    assert runprobe.load_execution_ir(str(project)) is None
