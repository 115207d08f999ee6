import json
import os

import colloquy as c
import keepsake
import pytest
import runprobe

from tool_helpers import Session, index_of, write_tree

PROJECT = {
    "pkg/__init__.py": "",
    "pkg/shapes.py": (
        "def area(w, h):\n    return w * h\n\n\n"
        "class Box:\n    def size(self, w):\n        return area(w, w)\n"
    ),
    "tools/main.py": (
        "import os, sys, threading\nfrom pkg.shapes import Box, area\n\n\n"
        "def worker(n):\n    return area(n, 2)\n\n\n"
        "print(Box().size(3))\nt = threading.Thread(target=worker, args=(5,))\nt.start(); t.join()\n"
        "print(sorted(k for k in os.environ if 'KEY' in k or 'TOKEN' in k), file=sys.stderr)\n"
    ),
    "main.py": "print('root main')\n",
    "quiet.py": "x = 1\n",
    "UPPER.PY": "print('upper')\n",
    "boom.py": "def go():\n    raise ValueError('bad input')\n\n\ngo()\n",
    "oneline.py": "import sys\nsys.stderr.write('')\nraise SystemExit('plain exit')\n",
}


@pytest.fixture
def project(tmp_path):
    root = write_tree(tmp_path / "proj", PROJECT)
    (tmp_path / "outside.py").write_text("print('outside')\n")
    os.symlink(tmp_path / "outside.py", root / "link_out.py")
    return root


@pytest.fixture
def session(project):
    return Session(index=index_of(project), exec_config={"root": str(project)})


def rootless_index(idx):
    rootless = c.CodeIndex({k: v for k, v in idx.raw.items() if k != "root"})
    assert rootless.source_root is None
    return rootless


RECEIPT_KEYS = ["status", "summary", "changes_since_last_run", "saved", "note"]


def test_a_traced_run_stamps_the_index_and_records_what_it_saw(project, session, monkeypatch):
    monkeypatch.setenv("ANTHROPIC_API_KEY", "sk-ant-secret")
    monkeypatch.setenv("NONANTHROPIC_API_KEY", "sk-other")
    monkeypatch.setenv("SORVO_TOKEN", "tok")
    out = c.run_index_tool(session.index, "execute_from", {"path": " tools\\main.py "}, session)
    assert list(out) == RECEIPT_KEYS + ["stdout_tail", "stderr_tail"]
    assert out["status"] == "finished cleanly"
    assert out["changes_since_last_run"] == "first recorded run (nothing to compare)"
    assert out["saved"] == "lastExecutionParsedIR.json" and out["stdout_tail"] == "9\n"
    assert out["stderr_tail"].strip() == "[]"
    assert "sk-" not in json.dumps(out) and "tok" not in out["stderr_tail"]
    rt = session._turn_runtime
    assert list(rt) == ["collapsed", "dynamic", "confirmed", "program_error"] and rt["program_error"] == ""
    dynamic = {(r["caller"], r["callee"]) for r in rt["dynamic"]}
    assert ("threading.Thread.run", "tools/main.py::worker#Function") in dynamic
    confirmed = {(r["caller"], r["callee"]) for r in rt["confirmed"]}
    assert ("pkg/shapes.py::Box#Class.size#Method", "pkg/shapes.py::area#Function") in confirmed
    assert out["summary"] == (
        f"0 ambiguous call site(s) resolved by this run, {len(rt['dynamic'])} runtime-only call(s) observed, "
        f"{len(rt['confirmed'])} static edges exercised, "
        f"{len(runprobe.load_execution_ir(str(project))['execution']['external'])} external calls (stdlib/third-party).")
    assert "tools/main.py::worker#Function" in session.index._observed_node_ids

    facts = c.run_index_tool(session.index, "check_last_execution", {"about": ["WORKER"]}, session)
    assert facts["with_current_code"]["resolved"] == []
    [line] = facts["with_current_code"]["runtime_only"]
    assert line.startswith("threading.Thread.run called tools/main.py::worker#Function (x1) -- runtime-only")
    assert line.endswith(" -- e.g. worker(n=5) -> 10 [" + line.split(" [")[-1])

    again = c.run_index_tool(session.index, "execute_from", {"path": "tools/main.py"}, session)
    assert again["changes_since_last_run"] == "first recorded run (nothing to compare)"
    c.run_index_tool(session.index, "execute_from", {"path": "quiet.py"}, session)
    assert session._turn_runtime["dynamic"] == []


@pytest.mark.parametrize("path, error", [
    ("/main.py", None),
    ("UPPER.PY", None),
    ("../outside.py", "that path is outside the project"),
    ("pkg/../../outside.py", "that path is outside the project"),
    ("link_out.py", "that path is outside the project"),
    ("pkg", "not a runnable .py file: pkg"),
    ("README.md", "not a runnable .py file: README.md"),
    ("missing.py", "not a runnable .py file: missing.py"),
    ("  ", "pass `path`: the project-relative .py file to run under the tracer"),
    (None, "pass `path`: the project-relative .py file to run under the tracer"),
    ("///", "pass `path`: the project-relative .py file to run under the tracer"),
])
def test_the_run_path_is_confined_to_the_project(session, path, error):
    out = c.run_index_tool(session.index, "execute_from", {"path": path}, session)
    if error:
        assert out == {"error": error} and not hasattr(session, "_turn_runtime")
    else:
        assert out["status"] == "finished cleanly" and out["stdout_tail"] in ("root main\n", "upper\n")


def test_program_errors_split_into_status_and_traceback(session):
    out = c.run_index_tool(session.index, "execute_from", {"path": "boom.py"}, session)
    assert out["status"].startswith("program raised: ") and "ValueError" in out["crash_traceback"] + out["status"]
    assert out["crash_traceback"] == out["crash_traceback"].strip() and "stdout_tail" not in out
    assert session._turn_runtime["program_error"]
    quiet = c.run_index_tool(session.index, "execute_from", {"path": "quiet.py"}, session)
    assert list(quiet) == RECEIPT_KEYS and quiet["changes_since_last_run"] != "first recorded run (nothing to compare)"


def test_a_one_line_program_error_has_no_traceback(session, monkeypatch):
    def observed(*args):
        return {"merged": {"collapsed": [], "dynamic": [], "confirmed": [], "external": []},
                "program_error": "SystemExit: plain exit", "changes": [], "stdout_tail": " \n", "stderr_tail": "warn"}
    monkeypatch.setattr(runprobe, "execute_and_observe", observed)
    out = c.run_index_tool(session.index, "execute_from", {"path": "quiet.py"}, session)
    assert out["status"] == "program raised: SystemExit: plain exit"
    assert list(out) == RECEIPT_KEYS + ["stderr_tail"]


def test_tracer_failures_and_missing_configuration_are_records(project, session, monkeypatch):
    idx = session.index
    for who in (None, Session(index=idx)):
        assert c.run_index_tool(idx, "execute_from", {"path": "main.py"}, who) == {
            "error": "execution isn't enabled in this session"}
    rootless = rootless_index(idx)
    assert c.run_index_tool(rootless, "execute_from", {"path": "main.py"}, session) == {
        "error": "no project root available to run in"}

    def refuse(*args):
        raise RuntimeError("no such file to run: x")
    monkeypatch.setattr(runprobe, "execute_and_observe", refuse)
    assert c.run_index_tool(idx, "execute_from", {"path": "main.py"}, session) == {"error": "no such file to run: x"}
    monkeypatch.setattr(runprobe, "execute_and_observe", lambda *a: {"program_error": ""})
    assert c.run_index_tool(idx, "execute_from", {"path": "main.py"}, session)["error"].startswith("KeyError: 'merged'")


def test_check_last_execution_without_a_root_or_a_run(project, session):
    no_run = {"error": "no recorded execution yet -- run a .py file to record one (click its run button on the "
                       "graph, or call execute_from)"}
    assert c.run_index_tool(session.index, "check_last_execution", {}, session) == no_run
    assert c.run_index_tool(rootless_index(session.index), "check_last_execution", {}) == no_run


# Facts over recorded runs written by hand.

def rec(caller, callee, count=1, examples=None):
    r = {"caller": caller, "callee": callee, "count": count}
    if examples is not None:
        r["examples"] = examples
    return r


PARSE = "cli.py::parse_args#Function"
RUN = {
    "execution": {
        "collapsed": [rec("cli.py::main#Function", PARSE, 2, [
            {"args": {"argv": "['-v']"}, "ret": "Namespace()", "ms": 0.5},
            {"args": {"argv": "['-v']"}, "ret": "again"},
            None,
            {"args": {"argv": "[]"}, "raised": "SystemExit: 2", "ret": "x", "ms": 1},
            {"args": {"argv": "['-q']"}, "ret": "third"},
        ])],
        "dynamic": [rec("threading.Thread.run", "cli.py::Worker#Class.loop#Method", 3, [{"ret": "None"}])],
    },
    "enriched": {
        "symbols": {PARSE: {"label": "parse_args"}, "cli.py::Worker#Class.loop#Method": {"label": "parse_loop"}},
        "candidate_edges": [
            {"caller": "cli.py::main#Function", "callee_name": "parse_args", "candidates": ["a.py::x", "b.py::y"]},
            {"caller": "cli.py::other#Function", "callee_name": "parse_args", "candidates": ["z"]},
        ],
    },
}
RESOLVED = ("in cli.py::main#Function, parse_args() resolved to cli.py::parse_args#Function (x2) (was one of: "
            "a.py::x | b.py::y) -- e.g. parse_args(argv=['-v']) -> Namespace() [0.5ms]; also "
            "parse_args(argv=[]) -- RAISED SystemExit: 2 [1ms]")
RUNTIME = ("threading.Thread.run called cli.py::Worker#Class.loop#Method (x3) -- runtime-only: dispatched through a "
           "value (callback/thread/reflection), no static edge exists -- e.g. parse_loop() -> None")


@pytest.mark.parametrize("about, resolved, runtime, note", [
    (None, [RESOLVED], [RUNTIME], None),
    (["pars"], [RESOLVED], [], None),
    (["PARSE"], [RESOLVED], [], None),
    ("Worker", [], [RUNTIME], None),
    ("zzz", [], [], "nothing matched"),
    ([], [RESOLVED], [RUNTIME], None),
    (["parse_loop"], [], [], "nothing matched"),
])
def test_facts_filter_on_callers_callees_and_resolved_names(about, resolved, runtime, note):
    out = c._execution_facts(RUN, about)
    assert out["with_current_code"] == {"resolved": resolved, "runtime_only": runtime}
    assert out.get("note") == note


def test_facts_of_a_run_that_raised_keep_the_last_4000_characters():
    for length, kept in [(4000, "x" * 4000), (4001, "...[earlier frames truncated]...\n" + "x" * 4000)]:
        out = c._execution_facts({"execution": {"program_error": "  " + "y" * (length - 4000) + "x" * 4000 + "\n"}},
                                 ["nomatch"])
        assert list(out) == ["with_current_code", "run_raised", "note"]
        assert out["run_raised"] == (kept if length == 4001 else "x" * 4000)
        assert out["note"].startswith("the last run RAISED before finishing")


@pytest.mark.parametrize("execution, tracer_note", [
    ({}, None), ({"hook_errors": 0}, None), ({"hook_errors": 3}, "3"),
])
def test_facts_name_the_tracers_own_errors(execution, tracer_note):
    out = c._execution_facts({"execution": execution})
    assert out["note"] == "the run finished cleanly but resolved no ambiguous call sites and saw no runtime-only calls"
    if tracer_note is None:
        assert "tracer_note" not in out
    else:
        assert out["tracer_note"] == (
            "the tracer's own instrumentation hit 3 internal error(s) while recording this run -- some calls may be "
            "missing from the facts above. Not a crash of the traced program itself.")


def test_facts_name_a_callee_without_a_node_by_its_id_tail_and_need_call_record_keys():
    out = c._execution_facts({"execution": {"collapsed": [rec("m", "a.py::Foo.bar", 1, [{"args": None}])]}})
    assert out["with_current_code"]["resolved"] == ["in m, Foo.bar() resolved to a.py::Foo.bar (x1) -- e.g. Foo.bar()"]
    with pytest.raises(KeyError):
        c._execution_facts({"execution": {"dynamic": [{"caller": "m", "callee": "x"}]}})


def test_check_last_execution_reads_the_recorded_run_with_its_filter(project, session):
    d = keepsake.ensure_sorvo_dir(project)
    (d / runprobe.EXECUTION_IR_NAME).write_text(json.dumps(RUN))
    out = c.run_index_tool(session.index, "check_last_execution", {"about": ["worker"]})
    assert out["with_current_code"] == {"resolved": [], "runtime_only": [RUNTIME]}
