import colloquy as c
import keepsake
import pytest

from conftest import load_probe

CHAT_ORDER = [
    "read_reference", "list_files", "list_dependencies", "list_unlisted_files", "list_unresolved_calls",
    "sorvo_grep", "search_symbols", "get_definition", "profile", "get_hierarchy", "list_external_calls",
    "get_callers", "call_tree", "skim_source", "read_source", "trace_path", "backflow", "forwardflow",
    "set_selection", "markup_list_files", "markup_find_anchor", "markup_get_definition", "in_flight_message"]


def test_lists_hold_their_tools_in_order():
    names = lambda tools: [t["name"] for t in tools]
    assert names(c.CHAT_TOOLS) == CHAT_ORDER
    assert names(c.MEMORY_TOOLS) == ["remember", "recall", "forget"]
    assert names(c.EDIT_TOOLS) == ["edit_lines", "create_file", "delete_file", "rollback_edit", "update_plan"]
    assert names(c.EXEC_TOOLS) == ["execute_from", "check_last_execution", "shell", "execute_generated_testcase"]
    assert names(c.ESCALATE_TOOLS) == ["upgrade_to_pro"]
    assert c.SHELL_ONLY_TOOLS == [c.EXEC_TOOLS[2]] and c.SHELL_ONLY_TOOLS[0] is c.EXEC_TOOLS[2]


def all_tools():
    return c.CHAT_TOOLS + c.MEMORY_TOOLS + c.EDIT_TOOLS + c.EXEC_TOOLS + c.ESCALATE_TOOLS


def walk_properties(schema):
    for prop in schema.get("properties", {}).values():
        yield prop
        if "items" in prop:
            yield prop["items"]
            yield from walk_properties(prop["items"])


def test_every_schema_has_the_catalogue_shape():
    allowed_types = ("string", "integer", "boolean", "array", "object", ["string", "array"])
    for tool in all_tools():
        assert list(tool) == ["name", "description", "input_schema"], tool["name"]
        schema = tool["input_schema"]
        assert list(schema)[:2] == ["type", "properties"] and schema["type"] == "object"
        assert set(schema.get("required", [])) <= set(schema["properties"]), tool["name"]
        for prop in walk_properties(schema):
            assert list(prop)[0] == "type" and prop["type"] in allowed_types, tool["name"]
            assert "default" not in prop


@pytest.mark.parametrize("name, required", [
    ("list_unlisted_files", None), ("markup_list_files", None),
    ("list_files", None), ("list_dependencies", None), ("list_unresolved_calls", None),
    ("list_external_calls", None), ("rollback_edit", None), ("execute_from", None), ("check_last_execution", None),
    ("call_tree", ["name_or_id", "direction"]), ("update_plan", ["steps"]),
    ("remember", ["name", "description", "body"]), ("sorvo_grep", ["pattern"]),
])
def test_required_arguments(name, required):
    (tool,) = [t for t in all_tools() if t["name"] == name]
    assert tool["input_schema"].get("required") == required
    if name in ("list_unlisted_files", "markup_list_files"):
        assert tool["input_schema"]["properties"] == {}
    if name == "update_plan":
        assert tool["input_schema"]["properties"]["steps"]["items"]["required"] == ["step", "status"]


def test_remember_type_comes_last_from_keepsake():
    props = c.MEMORY_TOOLS[0]["input_schema"]["properties"]
    assert list(props)[-1] == "type"
    assert props["type"]["enum"] == keepsake.TYPES and props["type"]["enum"] is not keepsake.TYPES
    assert props["type"]["description"] == "convention | gotcha | decision | finding | preference"


def test_reference_topics_open_with_their_leads():
    assert list(c.REFERENCE_TOPICS) == ["artifact", "uids", "languages", "markup"]
    leads = {k: v.splitlines()[0] for k, v in c.REFERENCE_TOPICS.items()}
    assert leads["artifact"] == "ARTIFACT DETAILS -- how the map fits together, and the tables your tools query."
    assert leads["uids"] == "UID NAMING CONVENTIONS -- the addressing scheme, both alphabets."
    assert leads["languages"] == "LANGUAGE GOTCHAS -- how deep the map goes, per language, and where it stops."
    assert leads["markup"] == "THE MARKUP ENGINE (pagehook) -- the second index, for what RENDERS."


CLAUSE = "reach here for the detail behind an index line when it's relevant to the task"
GATE_PROBE = """
print(json.dumps([c.TOOL_PHILOSOPHY_ENABLED, c.MEMORY_TOOLS[1]["description"],
                  [t["description"] for t in c.CHAT_TOOLS + c.EXEC_TOOLS]]))
"""


@pytest.mark.parametrize("value, enabled", [
    (None, False), (" off ", False), ("no", False), ("0", False), ("false", False),
    ("1", True), ("False", True), ("", True), ("yes", True), ("OFF", True),
])
def test_directive_gate_per_setting(value, enabled):
    env = {} if value is None else {"SORVO_TOOL_PHILOSOPHY": value}
    on, recall, others = load_probe(GATE_PROBE, **env)
    assert on is enabled
    assert (CLAUSE in recall) is enabled
    if not enabled:
        assert recall.endswith("lists what exists -- ).")
    assert others == [t["description"] for t in c.CHAT_TOOLS + c.EXEC_TOOLS]


def test_gate_edits_the_list_in_place_and_returns_it():
    tools = [{"name": "recall", "description": "a  " + CLAUSE + "  b"}, {"name": "x", "description": " y  z "}]
    out = c._apply_tool_philosophy_gate(tools)
    assert out is tools
    if not c.TOOL_PHILOSOPHY_ENABLED:
        assert tools == [{"name": "recall", "description": "a b"}, {"name": "x", "description": " y  z "}]
