import json
import os
import subprocess
import sys

import pytest

import colloquy as c

SESSION_MARKERS = ("__ENGINE_LINE__", "__TALKING__", "__SESSION_CAPABILITIES__")


def test_page_kinds_fill_the_fixed_slots_and_keep_the_session_ones():
    plain = c.chat_system_prompt()
    assert plain == c.CHAT_SYSTEM_PROMPT == c.chat_system_prompt(None)
    for ui in (None, "graph", "snippets"):
        text = c.chat_system_prompt(ui)
        for marker in SESSION_MARKERS:
            assert text.count(marker) == 1
        for marker in ("__SCREEN__", "__UI_BACKTICK_BLOCK__", "__CHAT_TIERS__", "__CHAT_NAVIGATION__",
                       "__CHAT_REFERENCE_TOPICS__"):
            assert marker not in text
        assert c.CHAT_TIERS in text and c.CHAT_NAVIGATION in text and c.CHAT_REFERENCE_TOPICS in text
    assert "THE SCREEN" not in plain and c._SELECTION_NOTE not in plain
    assert list(c._UI_BLOCKS) == ["graph", "snippets"]
    for ui, blocks in c._UI_BLOCKS.items():
        text = c.chat_system_prompt(ui)
        assert list(blocks) == ["__SCREEN__", "__UI_BACKTICK_BLOCK__"]
        assert blocks["__SCREEN__"] in text and blocks["__UI_BACKTICK_BLOCK__"] in text
        assert c._SELECTION_NOTE in blocks["__SCREEN__"]
        # screen block between the capability slot and the answer rules
        assert text.index("__SESSION_CAPABILITIES__") < text.index("THE SCREEN") < text.index("WRITING THE ANSWER")


@pytest.mark.parametrize("ui, shown", [("", "''"), ("web", "'web'"), ("Graph", "'Graph'"), (5, "5")])
def test_unknown_page_kind(ui, shown):
    with pytest.raises(ValueError) as e:
        c.chat_system_prompt(ui)
    assert str(e.value) == "unknown ui " + shown + "; expected None or one of ['graph', 'snippets']"


@pytest.mark.parametrize("prompt, engine, caps, talking, expected", [
    ("P", "E", "", "", "P\n\nE"),
    ("P", "E", "C", "T", "P\n\nE\n\nT\nC\n"),
    ("a__ENGINE_LINE__|__TALKING__|__SESSION_CAPABILITIES__|", "E", "", "", "a E|\n||"),
    ("a__ENGINE_LINE__|__TALKING__|__SESSION_CAPABILITIES__|", "E", "C", "T", "a E|\nT\n\n|\nC\n|"),
    ("__ENGINE_LINE__/__ENGINE_LINE__", "E", "", "", " E/ E"),
    ("__TALKING__x__TALKING__", "E", "", "T", "\nT\n\nx\nT\n\n\n\nE"),
])
def test_fill_session_slots(prompt, engine, caps, talking, expected):
    assert c.fill_session_slots(prompt, engine, caps, talking) == expected


def test_template_layout_with_and_without_session_texts():
    base = c.CHAT_SYSTEM_PROMPT
    bare = c.fill_session_slots(base, "ENGINE", "")
    assert bare.startswith("You are Sorvo, a coding agent built for speed and precision")
    assert bare.split("\n", 1)[0].endswith("asks). ENGINE")
    trust_end = bare.index("\n", bare.index("- The shell is for running things"))
    assert bare[trust_end:].startswith("\n\nHOW TO PICK A TOOL")
    assert c.CHAT_REFERENCE_TOPICS + "\n\nWRITING THE ANSWER" in bare
    assert bare.endswith("\n\nConcise, precise, fast: lead with the answer, TL;DR first on long ones.")
    full = c.fill_session_slots(base, "ENGINE", "CAPS", c.UI_TOOLS_PROMPT_ADDENDUM)
    assert "\n\n" + c.UI_TOOLS_PROMPT_ADDENDUM + "\n\nHOW TO PICK A TOOL" in full
    assert c.CHAT_REFERENCE_TOPICS + "\n\nCAPS\n\nWRITING THE ANSWER" in full


def test_fixed_texts():
    assert c.CHAT_KICKOFF.startswith(
        "You are Sorvo, an AI coding agent that has just loaded and indexed a new repository.")
    assert "in_flight_message" in c.CHAT_KICKOFF
    assert c.SELF_ORIENT_KICKOFF.startswith(
        "You've just spawned into this codebase and the user is about to ask you to do things in it.")
    assert c.COMPACTION_PROMPT.endswith("\n")
    for n, title in enumerate(["Primary request and intent", "Key technical concepts", "Files and code touched",
                               "Errors and how they were fixed", "Pending tasks",
                               "Current work and the next step"]):
        assert title in c.COMPACTION_PROMPT
    leads = {
        "EDIT_PROMPT_ADDENDUM": "EDITING -- this session writes the project's real files.",
        "READONLY_PROMPT_ADDENDUM": "READ-ONLY --",
        "EXEC_PROMPT_ADDENDUM": "RUNNING CODE -- this session can execute.",
        "ON_FLY_SHELL_PROMPT_ADDENDUM": "RESTRICTED SHELL --",
        "PACE_PROMPT_ADDENDUM": "PACE -- be precise about the fix and fast about reaching it; careful is not slow.",
        "ESCALATE_PROMPT_ADDENDUM": "MORE REASONING -- you're on the fast tier.",
        "PLANNER_PROMPT": "\n\nHOW YOU WORK -- plan, then work the plan.",
        "MEMORY_PROMPT": "MEMORY -- per-repo facts that persist across sessions.",
        "NO_MEMORY_NOTE": "NO MEMORY -- nothing from this session carries over.",
        "UI_TOOLS_PROMPT_ADDENDUM": "TALKING WHILE YOU WORK -- thinking isn't talking",
    }
    for name, lead in leads.items():
        assert getattr(c, name).startswith(lead), name
    assert c.PLANNER_PROMPT_ENABLED is False
    # the navigation names every tool of the catalogue, offered or not
    for lst in (c.CHAT_TOOLS, c.MEMORY_TOOLS, c.EDIT_TOOLS, c.EXEC_TOOLS, c.ESCALATE_TOOLS):
        for tool in lst:
            assert tool["name"] in c.CHAT_NAVIGATION, tool["name"]


def test_running_code_section_names_the_machine_and_shell():
    assert c.POSIX_SHELL
    assert c._SHELL_NAME == "POSIX sh (" + c.POSIX_SHELL + ")"
    assert c._SHELL_CAVEATS == ""
    assert "Windows" not in c.EXEC_PROMPT_ADDENDUM
    assert ("real execution on this machine. Environment: " + c._OS_NAME + ", commands run under\n    "
            + c._SHELL_NAME + ". The shell decides syntax") in c.EXEC_PROMPT_ADDENDUM


def test_running_code_section_without_a_posix_shell():
    env = dict(os.environ, PATH="/nonexistent")
    code = ("import colloquy as c, json; print(json.dumps([c.POSIX_SHELL, c._SHELL_NAME, c._SHELL_CAVEATS, "
            "c.EXEC_PROMPT_ADDENDUM]))")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    shell, name, caveats, section = json.loads(out.stdout)
    assert shell is None and name == "/bin/sh (POSIX)"
    assert caveats.startswith(" On Windows, 2>/dev/null does not work")
    assert "commands run under\n    /bin/sh (POSIX)." + caveats + " The shell decides syntax" in section
