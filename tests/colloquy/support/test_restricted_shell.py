import os
import random
import shlex

import pytest

import _sorvo_testhooks as hooks
import colloquy

ALLOWED = "cat, diff, egrep, fgrep, file, find, grep, head, ls, sort, tail, uniq, wc"
METACHAR = ("this session's shell is restricted: no ; & | ` < > , newlines, or $(...) -- one plain command, no "
            "chaining/piping/redirection/substitution. Try the command alone, or use sorvo_grep/read_source/list_files "
            "instead.")


def denied(prog):
    return {"refused": True, "error": f"that flag isn't allowed on {prog} in this restricted shell -- read-only "
            "inspection only, nothing that runs another program, deletes, follows a symlink out of this directory, "
            "or writes a file."}


def outside(tok):
    return {"refused": True, "error": f"{tok} resolves outside this session's project root -- the restricted shell "
            "can only touch files inside it."}


def not_allowed(prog):
    return {"refused": True, "error": f"{prog} isn't available in this session's restricted shell. Allowed: {ALLOWED}."}


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "proj"
    (root / "sub").mkdir(parents=True)
    (tmp_path / "secret.txt").write_text("TOP SECRET\n")
    (root / "a.txt").write_text("one\ntwo\ntwo\n")
    (root / "a b.txt").write_text("spaced\n")
    (root / "sub" / "b.txt").write_text("bee\n")
    os.symlink(tmp_path / "secret.txt", root / "out")
    os.symlink(root / "sub", root / "in")
    return root


def rsh(root, command, timeout=None):
    return colloquy.run_restricted_shell(str(root), command, timeout)


class TestRefusals:
    @pytest.mark.parametrize("command,want", [
        ("", {"error": "empty command"}),
        ("  \t ", {"error": "empty command"}),
        ("''", not_allowed("''")),
        ("ls; rm -rf .", {"refused": True, "error": METACHAR}),
        ("cat a.txt | wc", {"refused": True, "error": METACHAR}),
        ("ls && ls", {"refused": True, "error": METACHAR}),
        ("cat `ls`", {"refused": True, "error": METACHAR}),
        ("cat $(ls)", {"refused": True, "error": METACHAR}),
        ("cat < a.txt", {"refused": True, "error": METACHAR}),
        ("ls\nrm x", {"refused": True, "error": METACHAR}),
        ("ls\r", {"refused": True, "error": METACHAR}),
        ("cat 'a", {"error": "could not parse command: No closing quotation"}),
        ("cat a\\", {"error": "could not parse command: No escaped character"}),
        ("rm a.txt", not_allowed("'rm'")),
        ("/bin/cat a.txt", not_allowed("'/bin/cat'")),
        ("CAT a.txt", not_allowed("'CAT'")),
        ("cat.exe a.txt", not_allowed("'cat.exe'")),
        ("\"it's\" x", not_allowed("\"it's\"")),
        ("sort -o x a.txt", denied("'sort'")),
        ("sort -ox a.txt", denied("'sort'")),
        ("sort --out=x a.txt", denied("'sort'")),
        ("sort -rno x", denied("'sort'")),
        ("wc --files0-from=list", denied("'wc'")),
        ("find . -delete", denied("'find'")),
        ("find . -- -exec", denied("'find'")),
        ("find -files0-from list", denied("'find'")),
        ("file -z a.txt", denied("'file'")),
        ("file -f list", denied("'file'")),
        ("file --magic=x a.txt", denied("'file'")),
        ("grep -R two .", denied("'grep'")),
        ("egrep -rf pats .", denied("'egrep'")),
        ("fgrep --dereference-recursive x .", denied("'fgrep'")),
        ("ls -L", denied("'ls'")),
        ("diff -X pats a.txt a.txt", denied("'diff'")),
        ("uniq a.txt b.txt", {"refused": True, "error": "uniq can only read a file here, not write one -- pass at most one file."}),
        ("cat ../secret.txt", outside("'../secret.txt'")),
        ("cat sub/../../secret.txt", outside("'sub/../../secret.txt'")),
        ("cat /etc/passwd", outside("'/etc/passwd'")),
        ("cat out", outside("'out'")),
        ("grep x ../../etc", outside("'../../etc'")),
        ("cat -- ../secret.txt", outside("'../secret.txt'")),
        ("sort --random-source=/etc/passwd a.txt", outside("'--random-source=/etc/passwd'")),
        ("grep --exclude-dir=../x two .", outside("'--exclude-dir=../x'")),
    ])
    def test_refused_before_anything_runs(self, project, command, want):
        assert rsh(project, command) == want

    def test_first_offending_token_decides(self, project):
        assert rsh(project, "sort ../x -o y") == outside("'../x'")
        assert rsh(project, "sort -o y ../x") == denied("'sort'")

    def test_tables(self):
        assert sorted(colloquy.RESTRICTED_SHELL_ALLOWED_BINS) == ALLOWED.split(", ")
        flags = colloquy.RESTRICTED_SHELL_DENIED_GETOPT_FLAGS
        assert flags["egrep"] is flags["grep"] and flags["fgrep"] is flags["grep"]
        assert flags["grep"] == {"short": {"f", "R"}, "long": {"file", "exclude-from", "include-from",
                                                               "dereference-recursive"}}
        assert flags["file"]["short"] == set("fmCzZ")
        assert set(flags) == {"sort", "wc", "diff", "grep", "egrep", "fgrep", "ls", "file"}
        assert set(colloquy.RESTRICTED_SHELL_DENIED_TOKENS) == {"find"}
        assert len(colloquy.RESTRICTED_SHELL_DENIED_TOKENS["find"]) == 13
        assert colloquy._SHELL_METACHAR_RE.pattern == "[;&|`<>\\n\\r]|\\$\\("


class TestRuns:
    @pytest.mark.parametrize("command,stdout", [
        ("ls", "a b.txt\na.txt\nin\nout\nsub\n"),
        ("ls .", "a b.txt\na.txt\nin\nout\nsub\n"),
        ("cat 'a b.txt'", "spaced\n"),
        ("cat a\\ b.txt", "spaced\n"),
        ("uniq -c a.txt", "      1 one\n      2 two\n"),
        ("wc -l a.txt", "3 a.txt\n"),
        ("grep -c two a.txt", "2\n"),
        ("cat in/b.txt", "bee\n"),
        ("head -n1 -- a.txt", "one\n"),
        ("cat -- -- a.txt", None),
    ])
    def test_allowed_commands(self, project, command, stdout):
        r = rsh(project, command)
        if stdout is not None:
            assert r == {"exit_code": 0, "stdout": stdout, "stderr": ""}
        else:
            assert "exit_code" in r

    def test_root_given_as_absolute_operand(self, project):
        assert rsh(project, f"ls {project}/sub")["stdout"] == "b.txt\n"

    def test_missing_file_inside_reaches_the_program(self, project):
        r = rsh(project, "cat nope.txt")
        assert r["exit_code"] == 1 and "nope.txt" in r["stderr"]

    def test_dollar_reaches_the_program_literally(self, project):
        (project / "$HOME").write_text("literal\n")
        assert rsh(project, "cat $HOME")["stdout"] == "literal\n"

    def test_dash_is_an_operand(self, project):
        assert rsh(project, "cat -") == {"exit_code": 0, "stdout": "", "stderr": ""}

    def test_diff_does_not_read_through_links(self, project, tmp_path):
        (project / "d1").mkdir()
        (project / "d2").mkdir()
        os.symlink(tmp_path / "secret.txt", project / "d1" / "x")
        (project / "d2" / "x").write_text("plain\n")
        r = rsh(project, "diff d1 d2")
        assert "SECRET" not in r["stdout"] + r["stderr"]

    def test_time_out(self, project):
        r = rsh(project, "tail -f a.txt", 1)
        assert r == colloquy._shell_timed_out(1, True)


class TestChildEnvironment:
    def test_only_the_search_path_and_only_absolute_entries(self, project, tmp_path, monkeypatch):
        bin_dir = tmp_path / "bin"
        bin_dir.mkdir()
        os.symlink("/usr/bin/env", bin_dir / "head")
        trap = project / "cat"
        trap.write_text("#!/bin/sh\necho TRAPPED\n")
        trap.chmod(0o755)
        monkeypatch.setenv("ANTHROPIC_API_KEY", "secret")
        monkeypatch.setenv("PATH", f".::sub:{bin_dir}:/usr/bin:/bin")
        r = rsh(project, "head")
        assert r["stdout"].split() == [f"PATH={bin_dir}:/usr/bin:/bin"]
        assert rsh(project, "cat a.txt")["stdout"] == "one\ntwo\ntwo\n"

    def test_no_absolute_entry_falls_back(self, project, monkeypatch):
        monkeypatch.setenv("PATH", "relative:.")
        assert rsh(project, "cat a.txt")["stdout"] == "one\ntwo\ntwo\n"


class TestBadInput:
    @pytest.mark.parametrize("root,command", [(1, "ls"), (None, "ls"), (".", 1), (".", None)])
    def test_non_text(self, root, command):
        with pytest.raises(TypeError):
            colloquy.run_restricted_shell(root, command)

    def test_nul_never_cuts_the_run(self, project):
        with pytest.raises(ValueError, match="embedded null byte"):
            rsh(project, "cat a.txt\0../secret.txt")

    def test_missing_root(self, tmp_path):
        r = colloquy.run_restricted_shell(str(tmp_path / "gone"), "ls")
        assert r["error"].startswith("could not run: [Errno 2]")


@pytest.mark.parametrize("tok,want", [
    ("-o", True), ("-ofile", True), ("-rno", True), ("-nr", False), ("--output", True), ("--out=x", True),
    ("--o", True), ("--t", True), ("--c=x", True), ("--co", True), ("--files0", True), ("--outputs", False),
    ("--", False), ("--=x", False), ("-", False), ("o", False), ("-k2o", True), ("--reverse", False), ("-é", False),
])
def test_getopt_reading(tok, want):
    sort = colloquy.RESTRICTED_SHELL_DENIED_GETOPT_FLAGS["sort"]
    assert colloquy._flag_matches_denied_getopt(tok, sort["short"], sort["long"]) is want


def test_splitting_matches_the_host():
    rng = random.Random(3)
    alphabet = " \t'\"\\ab#$é"
    for _ in range(3000):
        s = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 10)))
        try:
            want = (shlex.split(s), None)
        except ValueError as e:
            want = (None, str(e))
        assert hooks.shell_split(s) == want, s


def test_real_paths_match_the_host(tmp_path, monkeypatch):
    base = tmp_path / "t"
    (base / "d" / "e").mkdir(parents=True)
    (base / "f").write_text("")
    links = {"up": "..", "abs": str(base / "d"), "loop1": "loop2", "loop2": "loop1", "self": "self",
             "rel": "d/e", "dangling": "nowhere/x", "chain": "rel", "d/e/back": "../..", "d/dot": "."}
    for name, target in links.items():
        os.symlink(target, base / name)
    monkeypatch.chdir(base / "d")
    parts = ["", ".", "..", "d", "e", "f", "up", "abs", "loop1", "self", "rel", "dangling", "chain", "back", "dot",
             "missing", "x"]
    rng = random.Random(5)
    cases = ["", ".", "/", "//", "///x", "rel/..", "../..", "//a//b/"]
    for _ in range(1500):
        p = "/".join(rng.choice(parts) for _ in range(rng.randint(1, 5)))
        cases.append(p)
        cases.append(str(base) + "/" + p)
    for p in cases:
        assert hooks.realpath_lenient(p) == os.path.realpath(p), p
