import pytest

import colloquy
from conftest import FakeIndex, FakeSession

LABELLED = [
    "get_definition", "profile", "get_hierarchy", "list_external_calls", "external_calls", "get_callers", "call_tree",
    "skim_source", "read_source", "backflow", "forwardflow", "trace_path", "edit_lines", "create_file",
    "rollback_edit", "search_symbols", "sorvo_grep", "shell", "execute_generated_testcase", "list_files",
    "list_dependencies", "list_unlisted_files", "list_unresolved_calls", "list_codeindex_unlisted", "execute_from",
    "check_last_execution", "markup_list_files", "markup_find_anchor", "markup_get_definition", "read_reference",
    "remember", "recall", "forget",
]
ID = "src/vehicle.py::Door.tint"
CRUMB = "vehicle.py › Door › tint"


def test_label_table_order():
    assert list(colloquy._ACTIVITY_LABELS) == LABELLED
    assert all(callable(f) for f in colloquy._ACTIVITY_LABELS.values())
    assert colloquy._ACTIVITY_EDIT_TOOLS == {"edit_lines", "create_file"}
    assert colloquy._ACTIVITY_READ_TOOLS["trace_path"] == ("from_name_or_id", "to_name_or_id")
    assert len(colloquy._ACTIVITY_READ_TOOLS) == 12


@pytest.mark.parametrize("name,tool_input,label", [
    ("get_definition", {"name_or_id": ID}, f"what is {CRUMB}?"),
    ("get_definition", {}, "what is ?"),
    ("profile", {"name_or_id": "Door"}, "diving into Door a little..."),
    ("get_hierarchy", {"name_or_id": " a.py::<module> "}, "I know what a.py › <module> looks like..."),
    ("list_external_calls", {}, "checking library calls across the repo..."),
    ("list_external_calls", {"name_or_id": ""}, "checking library calls across the repo..."),
    ("list_external_calls", {"name_or_id": "m"}, "checking library calls in m..."),
    # a zero is neither null nor empty: the scoped form, with an empty breadcrumb
    ("list_external_calls", {"name_or_id": 0}, "checking library calls in ..."),
    ("list_dependencies", {"name_or_id": None}, "checking dependencies..."),
    ("list_unresolved_calls", {"name_or_id": []}, "checking unresolved call sites across the repo..."),
    ("external_calls", {}, "checking library calls in ..."),
    ("get_callers", {"name_or_id": "f"}, "checking callflow for f..."),
    ("call_tree", {"name_or_id": "f"}, "checking forward calls from f..."),
    ("call_tree", {"name_or_id": "f", "direction": "backward"}, "checking backward calls from f..."),
    ("skim_source", {"name_or_id": "a.py::"}, "skimming through a.py..."),
    ("read_source", {"name_or_id": "x\\y\\a.py::K::m"}, "what's in a.py › K › m?"),
    ("backflow", {"name_or_id": "v"}, "tracing v..."),
    ("forwardflow", {"name_or_id": "v"}, "tracing v..."),
    ("trace_path", {"from_name_or_id": "a", "to_name_or_id": "b.py::c"}, "connecting a to b.py › c..."),
    ("edit_lines", {"path": "src/a.py"}, "editing src/a.py..."),
    ("create_file", {}, "creating ..."),
    ("rollback_edit", {"steps": 3}, "rolling back the last edit..."),
    ("search_symbols", {"query": ["Door", "tint"]}, "where is Door, tint?"),
    ("search_symbols", {"query": "Door"}, "where is Door?"),
    ("search_symbols", {}, "where is ?"),
    ("search_symbols", {"query": 0}, "where is ?"),
    ("sorvo_grep", {"pattern": "def "}, "sorvoing def ..."),
    ("shell", {"command": "c" * 200}, "running: " + "c" * 70),
    ("execute_from", {}, "running the program with the tracer..."),
    ("execute_from", {"path": ""}, "running  with the tracer..."),
    ("list_dependencies", {"name_or_id": "m"}, "checking dependencies for m..."),
    ("list_dependencies", {}, "checking dependencies..."),
    ("list_unresolved_calls", {"name_or_id": "m"}, "checking unresolved calls in m..."),
    ("list_unresolved_calls", {}, "checking unresolved call sites across the repo..."),
    ("list_codeindex_unlisted", {}, "checking unresolved call sites..."),
    ("markup_find_anchor", {"query": "nav"}, "pinning down nav..."),
    ("markup_get_definition", {"name_or_id": "h.html::div"}, "what is h.html › div?"),
    ("recall", {}, "meditating..."),
])
def test_labels(name, tool_input, label):
    assert colloquy._ACTIVITY_LABELS[name](tool_input) == label
    assert colloquy._activity_event(FakeIndex(), name, tool_input)["label"] == label


@pytest.mark.parametrize("raw,want", [
    (ID, CRUMB),
    ("src/vehicle.py::Door#Class.tint#Method", "vehicle.py › Door#Class › tint#Method"),
    ("a.py::<module>", "a.py › <module>"),
    ("a.py::", "a.py"),
    ("tools.py::profile", "tools.py › profile"),
    ("  src/a.py  ", "src/a.py"),
    ("plainName", "plainName"),
    ("a.py::A::B..c", "a.py › A › B › c"),
    (None, ""), ("", ""), (0, ""), (False, ""), (12, "12"),
])
def test_readable_id(raw, want):
    assert colloquy._readable_id(raw) == want


def test_query_text():
    assert colloquy._activity_query_text(["a", "b"]) == "a, b"
    assert colloquy._activity_query_text(None) == ""
    assert colloquy._activity_query_text(" x ") == " x "


class TestEvents:
    def test_read_event_resolves_the_raw_id(self):
        idx = FakeIndex()
        ev = colloquy._activity_event(idx, "get_definition", {"name_or_id": ID})
        assert ev == {"label": f"what is {CRUMB}?", "kind": "read", "targets": [ID] + [f"{ID}~n{i}" for i in range(1, 5)]}
        assert idx.asked == [ID]

    def test_two_names_up_to_ten_ids_without_repeats(self):
        ev = colloquy._activity_event(FakeIndex(extra=("s1", "s2", "s3", "s4")), "trace_path",
                                      {"from_name_or_id": "a", "to_name_or_id": "b"})
        assert len(ev["targets"]) == 10
        shared = colloquy._resolve_targets(FakeIndex(extra=()), ["a", "a", "b"])
        assert shared == ["a", "b"]

    def test_falsy_arguments_are_not_resolved(self):
        idx = FakeIndex()
        ev = colloquy._activity_event(idx, "trace_path", {"from_name_or_id": 0, "to_name_or_id": ""})
        assert ev["targets"] == [] and idx.asked == []

    @pytest.mark.parametrize("tool_input,raw,extra", [
        ({"path": "src/a.py", "start_line": 40}, "src/a.py:40", {"path": "src/a.py", "line": 40}),
        ({"path": "src/a.py"}, "src/a.py", {"path": "src/a.py", "line": None}),
        ({"path": "src/a.py", "start_line": 0}, "src/a.py", {"path": "src/a.py", "line": 0}),
        ({"path": "src/a.py", "start_line": "x"}, "src/a.py:x", {"path": "src/a.py", "line": "x"}),
    ])
    def test_edit_events(self, tool_input, raw, extra):
        idx = FakeIndex(extra=())
        ev = colloquy._activity_event(idx, "edit_lines", tool_input)
        assert ev == {"label": "editing src/a.py...", "kind": "edit", "targets": [raw], **extra}
        assert list(ev) == ["label", "kind", "targets", "path", "line"]

    def test_edit_without_path(self):
        assert colloquy._activity_event(FakeIndex(), "create_file", {"content": "x"}) == {
            "label": "creating ...", "kind": "edit", "targets": []}

    @pytest.mark.parametrize("name", ["markup_find_anchor", "shell", "list_files", "markup_get_definition"])
    def test_other_labelled_tools(self, name):
        ev = colloquy._activity_event(FakeIndex(), name, {"name_or_id": "x", "query": "q", "command": "ls"})
        assert ev["kind"] is None and ev["targets"] == []

    @pytest.mark.parametrize("name", ["update_plan", "set_selection", "delete_file", "upgrade_to_pro", "nope", None])
    def test_unlabelled(self, name):
        assert colloquy._activity_event(FakeIndex(), name, {}) is None


class RaisingIndex:
    def _resolve(self, text):
        raise RuntimeError("index gone")


class TestRecording:
    def test_numbering_and_trim_keep_the_list_object(self):
        s = FakeSession()
        live = s.live_activity
        for i in range(13):
            colloquy._record_activity(s, FakeIndex(), "get_definition", {"name_or_id": f"n{i}"})
            if i == 5:
                colloquy._record_activity(s, FakeIndex(), "update_plan", {"steps": []})
        assert s.live_activity is live and len(live) == 12
        assert [e["seq"] for e in live] == list(range(2, 14)) and s._activity_seq == 13
        assert list(live[0]) == ["seq", "label", "kind", "targets"]
        assert live[-1]["label"] == "what is n12?"

    def test_failures_are_swallowed(self):
        s = FakeSession()
        colloquy._record_activity(s, RaisingIndex(), "get_definition", {"name_or_id": "x"})
        colloquy._record_activity(s, FakeIndex(), "read_source", ["not", "a", "record"])
        colloquy._record_activity(s, None, "profile", {"name_or_id": "p"})
        assert [(e["seq"], e["label"], e["targets"]) for e in s.live_activity] == [
            (1, "what is x?", []), (2, "what's in ?", []), (3, "diving into p a little...", [])]

    def test_no_session(self):
        idx = FakeIndex()
        assert colloquy._record_activity(None, idx, "get_definition", {"name_or_id": "x"}) is None
        assert idx.asked == []

    def test_session_without_fields(self):
        colloquy._record_activity(object(), FakeIndex(), "get_definition", {"name_or_id": "x"})
