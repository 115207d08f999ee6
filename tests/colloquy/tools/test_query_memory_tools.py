import json

import colloquy as c
import keepsake
import pytest
import runprobe

from tool_helpers import Session, index_of, write_tree


class Index:
    """Records each query with its arguments; read_source and backflow answer with given records."""

    def __init__(self, source_root=None, answers=None):
        self.source_root = source_root
        self.answers = answers or {}
        self.calls = []

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)

        def method(*args):
            self.calls.append((name, list(args)))
            answer = self.answers.get(name)
            return json.loads(json.dumps(answer)) if answer is not None else {"called": name}
        return method


@pytest.mark.parametrize("tool, given, method, args", [
    ("markup_list_files", {}, "markup_list_files", []),
    ("markup_find_anchor", {"query": "nav"}, "markup_find_anchor", ["nav"]),
    ("markup_get_definition", {"name_or_id": "#top"}, "markup_get_definition", ["#top"]),
    ("search_symbols", {"query": ["a", "b"]}, "search_symbols", [["a", "b"]]),
    ("skim_source", {"name_or_id": "f"}, "skim_source", ["f", 0]),
    ("skim_source", {"name_or_id": "f", "offset": None}, "skim_source", ["f", 0]),
    ("skim_source", {"name_or_id": "f", "offset": "40"}, "skim_source", ["f", 40]),
    ("read_source", {"name_or_id": "f", "end_line": None}, "read_source", ["f", None, None]),
    ("get_definition", {"name_or_id": "f"}, "get_definition", ["f"]),
    ("profile", {"name_or_id": "f"}, "profile", ["f"]),
    ("get_hierarchy", {"name_or_id": "K"}, "get_hierarchy", ["K"]),
    ("list_external_calls", {}, "list_external_calls", [None]),
    ("external_calls", {"name_or_id": "a.py"}, "list_external_calls", ["a.py"]),
    ("get_callers", {"name_or_id": "f"}, "get_callers", ["f"]),
    ("call_tree", {"name_or_id": "f"}, "call_tree", ["f", "forward", False]),
    ("call_tree", {"name_or_id": "f", "direction": None, "include_candidates": True}, "call_tree", ["f", None, True]),
    ("trace_path", {"from_name_or_id": "a", "to_name_or_id": "b"}, "trace_path", ["a", "b"]),
    ("forwardflow", {"name_or_id": "f"}, "forwardflow", ["f"]),
    ("backflow", {"name_or_id": "f"}, "backflow", ["f"]),
])
def test_query_tools_forward_their_arguments_with_defaults(tool, given, method, args):
    idx = Index()
    assert c.run_index_tool(idx, tool, given) == {"called": method}
    assert idx.calls == [(method, args)]


def test_a_missing_required_argument_calls_nothing():
    idx = Index()
    out = c.run_index_tool(idx, "trace_path", {"from_name_or_id": "a"})
    assert out["error"].startswith("KeyError: 'to_name_or_id'") and idx.calls == []


SLICE = {"name": "f", "start_line": 10, "end_line": 14, "source": "..."}


@pytest.mark.parametrize("answer, grows", [
    (SLICE, 5),
    (dict(SLICE, window_note="window inverted; whole symbol returned"), 5),
    ({"start_line": 7, "end_line": 6, "source": ""}, 0),
    ({"error": "no symbol or file named 'nope'"}, 0),
    ({"ambiguous": [{"id": "a.py::f"}, {"id": "b.py::f"}]}, 0),
    ({"start_line": 3, "source": "x"}, 0),
])
def test_read_source_adds_the_returned_lines_to_the_session(answer, grows):
    s = Session(source_lines_read=100)
    out = c.run_index_tool(Index(answers={"read_source": answer}), "read_source", {"name_or_id": "f"}, s)
    assert out == answer
    assert s.source_lines_read == 100 + grows


def test_read_source_without_a_session_counts_nothing_and_returns_the_slice():
    assert c.run_index_tool(Index(answers={"read_source": SLICE}), "read_source", {"name_or_id": "f"}) == SLICE


TARGET = "pkg/m.py::helper#Function"
FEEDS = {"target": {"id": TARGET, "name": "helper"}, "parameters": ["x", "y"], "feeds": {"x": []}}


def record_run(root, execution):
    d = keepsake.ensure_sorvo_dir(root)
    (d / runprobe.EXECUTION_IR_NAME).write_text(json.dumps({"execution": execution, "enriched": {}}))


def call(args_list, callee=TARGET):
    return {"caller": "run.py::<module>", "callee": callee, "count": len(args_list),
            "examples": [{"args": a, "ret": "1"} for a in args_list]}


@pytest.mark.parametrize("execution, real_values", [
    ({"confirmed": [call([{"x": "2"}, {"x": "2"}, {"x": "2"}])]}, {"x": ["2"]}),
    ({"confirmed": [call([{"x": str(i)} for i in range(7)])]}, {"x": ["0", "1", "2", "3", "4"]}),
    ({"collapsed": [call([{"x": "1", "y": "a"}])], "dynamic": [call([{"y": "b"}, {"x": "1"}])]},
     {"x": ["1"], "y": ["a", "b"]}),
    ({"confirmed": [call([{}, None]), {"caller": "c", "callee": TARGET, "count": 1, "examples": [{"ret": "1"}]}]},
     None),
    ({"confirmed": [call([{"x": "9"}], callee="other.py::helper#Function")]}, None),
    ({"program_error": "", "hook_errors": 0, "note": "text", "n": 3, "confirmed": ["junk", 4, call([{"x": "5"}])]},
     {"x": ["5"]}),
])
def test_backflow_adds_the_values_the_recorded_run_saw(tmp_path, execution, real_values):
    record_run(tmp_path, execution)
    out = c.run_index_tool(Index(tmp_path, {"backflow": FEEDS}), "backflow", {"name_or_id": "helper"})
    assert out.get("real_values") == real_values
    assert {k: v for k, v in out.items() if k != "real_values"} == FEEDS


@pytest.mark.parametrize("answer, root", [
    ({"target": {"id": TARGET}, "note": "no recorded parameters"}, "set"),
    ({"target": {"id": TARGET}, "feeds": None}, "set"),
    (FEEDS, None),
])
def test_backflow_without_feeds_a_root_or_a_run_is_the_plain_result(tmp_path, answer, root):
    record_run(tmp_path, {"confirmed": [call([{"x": "1"}])]})
    idx = Index(tmp_path if root else None, {"backflow": answer})
    assert c.run_index_tool(idx, "backflow", {"name_or_id": "helper"}) == answer
    fresh = tmp_path / "norun"
    fresh.mkdir()
    assert c.run_index_tool(Index(fresh, {"backflow": FEEDS}), "backflow", {"name_or_id": "helper"}) == FEEDS


# Memory tools over the real keepsake stand-in.

@pytest.fixture
def project(tmp_path):
    return write_tree(tmp_path / "proj", {"a.py": "def f():\n    return 1\n"})


@pytest.mark.parametrize("tool, given", [("remember", {}), ("recall", {"name": "x"}), ("forget", {})])
def test_memory_without_a_project_root_refuses_before_reading_arguments(tool, given):
    out = c.run_index_tool(Index(), tool, given)
    assert out == {"error": "no project root -- memory needs a repo on disk"}


def test_memory_round_trip_with_defaults_and_index(project):
    idx = index_of(project)
    assert c.run_index_tool(idx, "remember", {"name": "Build steps"}).get("error") is None
    got = c.run_index_tool(idx, "recall", {"name": "Build steps"})
    assert "error" not in got and got["type"] == "finding" and got["description"] == "" and got["body"] == ""
    c.run_index_tool(idx, "remember", {"name": "Tabs", "description": "indent", "body": "use tabs", "type": "convention"})
    listed = keepsake.load_index(project).splitlines()
    assert len(listed) == 2 and any("Tabs" in line for line in listed)
    assert "error" not in c.run_index_tool(idx, "forget", {"name": "Tabs"})
    assert c.run_index_tool(idx, "recall", {"name": "Tabs"}) == {"error": "no memory named 'Tabs'"}
    assert c.run_index_tool(idx, "recall", {})["error"].startswith("KeyError: 'name'")


def test_memory_type_null_reaches_keepsake_and_path_like_names_stay_in_the_data_directory(project, tmp_path):
    idx = index_of(project)
    nulled = c.run_index_tool(idx, "remember", {"name": "n", "type": None})
    assert "error" not in nulled and c.run_index_tool(idx, "recall", {"name": "n"})["type"] == "finding"
    c.run_index_tool(idx, "remember", {"name": "../../escape/../me", "body": "b"})
    data = keepsake.project_dir(project)
    stored = [p for p in tmp_path.rglob("*.json") if "escape" in p.name or p.name.startswith("me")]
    assert stored and all(data in p.parents for p in stored)
    assert not list(project.rglob("*.json"))
