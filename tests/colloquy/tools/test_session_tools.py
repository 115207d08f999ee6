import colloquy as c
import pytest

from conftest import Session


class Index:
    """Resolves each name in `known` to one id; "dup" to two."""

    def __init__(self, known=("a", "b")):
        self.known = known

    def _resolve(self, text):
        if text == "dup":
            return ["x.py::dup", "y.py::dup"]
        return [f"m.py::{text}"] if text in self.known else []


def run(name, tool_input, session=None, index=None):
    return c.run_index_tool(index or Index(), name, tool_input, session)


def test_selection_resolves_dedupes_and_caps():
    s = Session()
    out = run("set_selection", {"names": ["a", "a", "zzz", "dup", "b"]}, s)
    assert out == {"selected": ["m.py::a", "m.py::b"], "unresolved": ["a", "zzz", "dup"],
                   "note": "unresolved names were skipped (no single match); the rest are now selected for the user"}
    assert s.pending_selection == ["m.py::a", "m.py::b"]
    many = [f"n{i}" for i in range(35)]
    out = run("set_selection", {"names": many}, s, Index(known=many))
    assert len(out["selected"]) == 30 and "n30" not in str(out) and list(out) == ["selected"]
    assert run("set_selection", {"names": ["q"]}, s)["selected"] == [] and s.pending_selection == []
    assert run("set_selection", {"names": "a"}, None) == {"selected": ["m.py::a"]}
    assert run("set_selection", {}, None) == {"selected": []}


@pytest.mark.parametrize("topic, found", [(" ArtiFact ", "artifact"), ("markup", "markup"),
                                          ("artifacts", None), ("", None), (None, None)])
def test_read_reference(topic, found):
    out = run("read_reference", {} if topic is None else {"topic": topic})
    if found:
        assert out == {"topic": found, "text": c._alias_text(c.REFERENCE_TOPICS[found])}
    else:
        normal = (topic or "").strip().lower()
        assert out == {"error": "no such reference topic " + repr(normal),
                       "available": ["artifact", "languages", "markup", "uids"]}


def test_reference_text_names_tools_by_alias_when_aliasing_is_on():
    text = run("read_reference", {"topic": "artifact"})["text"]
    if c.TOOL_ALIASES_ON:
        assert "trace_value_origin" in text and "backflow" not in text


@pytest.mark.parametrize("steps, plan, note", [
    ([{"step": " a ", "status": "done"}, {"step": "b"}], [("a", "done"), ("b", "pending")], "1/2"),
    ([{"step": "a", "status": "Done"}, "bare text", {"step": "  "}, {"status": "done"}], [("a", "pending")], "0/1"),
    ([{"step": 3, "status": "in_progress"}], [("3", "in_progress")], "0/1"),
    ([], [], "0/0"),
    (None, [], "0/0"),
    ([{"step": f"s{i}", "status": "done"} for i in range(45)], [(f"s{i}", "done") for i in range(40)], "40/40"),
])
def test_update_plan(steps, plan, note):
    s = Session(plan=[{"step": "old", "status": "done"}])
    out = run("update_plan", {} if steps is None else {"steps": steps}, s)
    want = [{"step": a, "status": b} for a, b in plan]
    assert out == {"plan": want, "note": note + " done -- checklist updated and shown to the user live"}
    assert s.plan == want


@pytest.mark.parametrize("steps", ["do it", {"step": "a"}, 5])
def test_update_plan_refuses_a_non_list_and_keeps_the_plan(steps):
    s = Session(plan=[{"step": "old", "status": "done"}])
    assert run("update_plan", {"steps": steps}, s) == {
        "error": "steps must be a list of {step, status} records -- the plan is unchanged"}
    assert s.plan == [{"step": "old", "status": "done"}]


def test_in_flight_message_and_escalation():
    s = Session()
    assert run("in_flight_message", {"message": "  working on it "}, s) == {"note": "shown to the user"}
    assert s.narrations == ["working on it"]
    assert run("in_flight_message", {"message": "   "}, s) == {"error": "empty message -- nothing shown"}
    assert run("in_flight_message", {"message": "hi"}) == {"note": "shown to the user"}
    assert len(s.narrations) == 1
    assert run("upgrade_to_pro", {"reason": None}, s) == {"upgraded": True, "reason": ""}
    assert run("upgrade_to_pro", {"reason": ["stuck"]}, s)["reason"] == "['stuck']"
    assert run("upgrade_to_pro", {"reason": "x"}) == {"error": "no session -- escalation unavailable here"}
