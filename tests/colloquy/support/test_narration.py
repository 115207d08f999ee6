import random
import re

import pytest

import colloquy
from conftest import FakeSession


def diff_body(bubble):
    m = re.fullmatch(r"(`{3,})diff\n(.*)\n\1", bubble, re.S)
    assert m, bubble
    return m.group(2)


def apply_unified(before, body):
    """Applies a unified diff (no line ends) to a list of lines."""
    lines = body.split("\n")
    assert lines[0].startswith("--- a/") and lines[1].startswith("+++ b/")
    out, at, i = [], 0, 2
    while i < len(lines):
        m = re.match(r"@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@$", lines[i])
        assert m, lines[i]
        start, count = int(m.group(1)), int(m.group(2) or 1)
        begin = start - 1 if count else start
        out.extend(before[at:begin])
        at = begin
        i += 1
        while i < len(lines) and not lines[i].startswith("@@"):
            tag, text = lines[i][0], lines[i][1:]
            if tag in " -":
                assert before[at] == text
                at += 1
            if tag in " +":
                out.append(text)
            i += 1
    return out + before[at:]


class TestDiffBubble:
    def test_new_file(self, session):
        colloquy._narrate_write_diff(session, "src/new.py", "", "a\nb\nc\n")
        assert session.narrations == ["```diff\n--- a/new.py\n+++ b/new.py\n@@ -0,0 +1,3 @@\n+a\n+b\n+c\n```"]

    @pytest.mark.parametrize("before,after", [("a\nb\n", "a\nb\n"), ("a\r\nb", "a\nb\n"), (None, ""), ("", None)])
    def test_same_lines_no_bubble(self, session, before, after):
        colloquy._narrate_write_diff(session, "x.py", before, after)
        assert session.narrations == []

    def test_backslash_path_labels_the_file_alone(self, session):
        colloquy._narrate_write_diff(session, "C:\\proj\\pkg\\mod.py", "x\n", "y\n")
        body = diff_body(session.narrations[0])
        assert body.split("\n")[:2] == ["--- a/mod.py", "+++ b/mod.py"]

    def test_every_line_break_counts(self, session):
        colloquy._narrate_write_diff(session, "x", "a\u2028b\x0cc", "a\nb\nc")
        assert session.narrations == []

    def test_long_diff_is_cut_inside_the_fence(self, session):
        colloquy._narrate_write_diff(session, "big.txt", "", "é" * 7000)
        body = diff_body(session.narrations[0])
        assert body.endswith("\n@@ ...diff truncated... @@")
        assert len(body) == 6000 + len("\n@@ ...diff truncated... @@")

    def test_random_edits_apply_back(self):
        rng = random.Random(2)
        for _ in range(300):
            before = [rng.choice("abcde") for _ in range(rng.randint(0, 25))]
            after = list(before)
            for _ in range(rng.randint(1, 4)):
                pos = rng.randint(0, len(after))
                op = rng.randrange(3)
                if op == 0:
                    after[pos:pos] = [rng.choice("xyz") for _ in range(rng.randint(1, 3))]
                elif op == 1:
                    del after[pos:pos + rng.randint(1, 3)]
                else:
                    after[pos:pos + 1] = [rng.choice("xyz")]
            s = FakeSession()
            colloquy._narrate_write_diff(s, "f.txt", "\n".join(before), "\n".join(after))
            if before == after:
                assert s.narrations == []
                continue
            assert apply_unified(before, diff_body(s.narrations[0])) == after

    def test_fence_outgrows_fences_in_the_file(self, session):
        after = "# Title\n````python\ncode\n````\n~~~~~\n- item\n"
        colloquy._narrate_write_diff(session, "README.md", "", after)
        bubble = session.narrations[0]
        assert bubble.startswith("``````diff\n") and bubble.endswith("\n``````")
        html = colloquy.md_to_html(bubble)
        assert html.count("<pre>") == 1 and "<li>" not in html and "<h1>" not in html


class TestConsoleBubble:
    @pytest.mark.parametrize("result,block", [
        ({"exit_code": 0, "stdout": "", "stderr": ""}, "$ ls\n(no output)"),
        ({"exit_code": 0, "stdout": "a\n\n\n", "stderr": ""}, "$ ls\na"),
        ({"exit_code": 2, "stdout": "out", "stderr": "err\n"}, "$ ls\nouterr"),
        ({"exit_code": 0, "stdout": None}, "$ ls\n(no output)"),
        ({"exit_code": 0, "stdout": "  lead\n"}, "$ ls\n  lead"),
        ({"timed_out": True, "timeout_s": 600, "note": "killed"}, "$ ls\n[timed out after 600s]"),
        ({"exit_code": 0, "stdout": "x" * 7000}, "$ ls\n" + "x" * 5995 + "\n...[output truncated]"),
    ])
    def test_block(self, session, result, block):
        colloquy._narrate_shell(session, "ls", result)
        assert session.narrations == ["```console\n" + block + "\n```"]

    @pytest.mark.parametrize("result", [
        {"refused": True, "error": "no"}, {"error": "empty command"}, {"error": "could not run: [Errno 2] x"},
        "exit 0", None, ["stdout"],
    ])
    def test_no_bubble(self, session, result):
        colloquy._narrate_shell(session, "ls", result)
        assert session.narrations == []

    def test_fence_outgrows_printed_fences(self, session):
        colloquy._narrate_shell(session, "cat README.md", {"exit_code": 0, "stdout": "```\n- x\n````\n", "stderr": ""})
        bubble = session.narrations[0]
        assert bubble.startswith("`````console\n") and bubble.endswith("\n`````")
        assert colloquy.md_to_html(bubble).count("<pre>") == 1

    def test_without_session_or_recorder(self):
        colloquy._narrate_shell(None, "ls", {"exit_code": 0, "stdout": "x", "stderr": ""})
        colloquy._narrate_write_diff(None, "x", "", "y")
        broken = FakeSession(fail_narration=True)
        colloquy._narrate_shell(broken, "ls", {"exit_code": 0, "stdout": "x", "stderr": ""})
        colloquy._narrate_write_diff(broken, "x", "", "y")
        colloquy._narrate_shell(object(), "ls", {"exit_code": 0})


@pytest.mark.parametrize("command,want", [
    ("rm -rf build", True), ("ls | xargs rm", True), ("sudo mv a b", True), ("npm test && mkdir out", True),
    ("cd x; Del y", True), ("GIT CHECKOUT main", True), ("git stash", True), ("echo hi > notes.txt", True),
    ("cat a >> b", True), ("cmd 2>>log", True),
    ("git status", False), ("cat file | grep rm", False), ("md5sum x", False), ("sudo -u me rm x", False),
    ("echo a\nrm x", False), ("cmd 2>/dev/null", False), ("cmd >&2", False), ("cmd &> log", False), ("", False),
    (None, False), (12, False),
])
def test_tree_change(command, want):
    assert colloquy._command_mutates_tree(command) is want


def test_tree_change_pattern():
    assert colloquy._TREE_MUTATING_RE.flags & re.IGNORECASE
    assert colloquy._TREE_MUTATING_RE.search("x; touch y").group(1) == "touch"
