import os
import shutil
import stat
import sys
import tempfile

import pytest

import editor

pyflakes = pytest.importorskip("pyflakes")

# A scriptable C compiler: every line holding "ERR:<message>" is an error at
# that line; the file it was given is logged, one line per run; a file under a
# private baseline directory sleeps when it holds "SLOW".
FAKE_CC = """#!/bin/sh
PATH=/usr/bin:/bin
for last; do :; done
echo "$last" >> {log}
case "$last" in *sorvo_base_*) grep -q SLOW "$last" && sleep 300;; esac
awk '/ERR:/ {{ sub(/.*ERR:/, ""); print FILENAME ":" NR ":1: error: " $0; n++ }} END {{ exit n > 0 }}' "$last" >&2
"""


@pytest.fixture
def private_tmp(tmp_path, monkeypatch):
    """The host's temporary area, moved where the test can see what is left in it."""
    area = tmp_path / "tmparea"
    area.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(area))
    yield area
    assert os.listdir(area) == []


@pytest.fixture
def fake_cc(tmp_path, monkeypatch):
    bin_dir = tmp_path / "fakebin"
    bin_dir.mkdir()
    log = tmp_path / "runs.log"
    exe = bin_dir / "cc"
    exe.write_text(FAKE_CC.format(log=log))
    exe.chmod(exe.stat().st_mode | stat.S_IXUSR)
    monkeypatch.setenv("PATH", str(bin_dir))

    def runs():
        return log.read_text().splitlines() if log.exists() else []

    return runs


def project_file(tmp_path, name, text):
    (tmp_path / "proj").mkdir(exist_ok=True)
    (tmp_path / "proj" / ".git").touch()
    p = tmp_path / "proj" / name
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_text(text, encoding="utf-8")
    return str(p)


def stamp(path):
    st = os.stat(path)
    with open(path, "rb") as f:
        return f.read(), st.st_mtime_ns


def checked(path, lang, before):
    """The delta verdict, asserting the file was left exactly as it was."""
    was = stamp(path)
    verdict = editor._semantic_delta_check(path, lang, before)
    assert stamp(path) == was
    return verdict


class Msg:
    def __init__(self, message, args, lineno=3):
        self.message, self.message_args, self.lineno = message, args, lineno


class UndefinedName(Msg):
    pass


class UnusedImport(Msg):
    pass


def test_collector_records_counted_classes_only():
    out = []
    c = editor._Collector(out)
    c.flake(UndefinedName("undefined name %r", ("x",), 4))
    c.flake(UnusedImport("%r imported but unused", ("os",)))
    c.flake(UndefinedName("needs %s and %s", ("one",)))  # formatting fails: the bare template
    c.syntaxError("f.py", "bad", 1, 1, "x")
    c.unexpectedError("f.py", "oops")
    assert out == [("undefined name 'x'", 4), ("needs %s and %s", 3)]
    assert len(editor._PYFLAKES_ERROR_TYPES) == 11 and "IfTuple" in editor._PYFLAKES_ERROR_TYPES


@pytest.mark.parametrize(
    "text, expected",
    [
        ("import os\ndef f():\n    return missing\n", [("undefined name 'missing'", 3)]),
        ("\ufeffx = 1\nprint(y)\n", [("undefined name 'y'", 2)]),
        ("def f(:\n    return missing\n", []),  # syntax errors belong to the syntax check
        ("import os\n", []),
        ("def f(a, a):\n    return\n", [("duplicate argument 'a' in function definition", 1)]),
    ],
)
def test_pyflakes_errors(tmp_path, text, expected):
    assert editor._pyflakes_errors(project_file(tmp_path, "m.py", text)) == expected


def test_pyflakes_absent_or_unusable(tmp_path, monkeypatch):
    path = project_file(tmp_path, "m.py", "print(missing)\n")
    assert editor._pyflakes_errors(str(tmp_path / "gone.py")) is None
    monkeypatch.setitem(sys.modules, "pyflakes", None)
    assert editor._pyflakes_errors(path) is None
    assert checked(path, "python", "") is None


def test_semantic_errfn(tmp_path, fake_cc):
    c_file = project_file(tmp_path, "a.c", "int x;\n")
    label, fn = editor._semantic_errfn(c_file, "c")
    assert label == "c"
    assert fn(c_file) == []
    assert editor._semantic_errfn(project_file(tmp_path, "a.h", ""), "c") is None
    assert editor._semantic_errfn(c_file, "cpp") is None  # no c++ on this PATH
    assert editor._semantic_errfn(c_file, "javascript") is None
    assert editor._semantic_errfn(c_file, "python") == ("python", editor._pyflakes_errors)


@pytest.mark.parametrize(
    "before, after, expected",
    [
        ("ERR:a\nERR:b\n", "\n\nERR:b\nERR:a\n", None),  # moved
        ("ERR:a\n", "ERR:a\nok\nERR:a\n", "c error: a (line 3)"),  # one more: the later one
        ("ERR:a\n", "ERR:b\nERR:a\nERR:c\n", "c error: b (line 1)"),  # a new text: its first
        ("", "ok\nERR:a\n", "c error: a (line 2)"),
        ("ERR:a\nERR:a\n", "ERR:a\n", None),
    ],
)
def test_delta_by_message_and_count(tmp_path, fake_cc, private_tmp, before, after, expected):
    path = project_file(tmp_path, "a.c", after)
    assert checked(path, "c", before) == expected


def test_analyzer_runs(tmp_path, fake_cc, private_tmp):
    broken = project_file(tmp_path, "a.c", "ERR:a\n")
    assert checked(broken, "c", None) is None
    assert fake_cc() == []  # no baseline: nothing runs
    clean = project_file(tmp_path, "b.c", "int x;\n")
    assert checked(clean, "c", "ERR:old\n") is None
    assert fake_cc() == [clean]  # a clean text never analyses the earlier one
    assert checked(broken, "c", "int x;\n") == "c error: a (line 1)"
    runs = fake_cc()[1:]
    assert runs[0] == broken
    # The baseline is a same-named copy in a private directory, not the user's file.
    assert os.path.basename(runs[1]) == "a.c" and os.path.dirname(os.path.dirname(runs[1])) == str(private_tmp)


def test_baseline_time_out_gives_no_verdict(tmp_path, fake_cc, private_tmp, monkeypatch):
    monkeypatch.setattr(editor, "_COMPILE_TIMEOUT_S", 0.5)
    path = project_file(tmp_path, "a.c", "ERR:new\n")
    assert checked(path, "c", "SLOW\n") is None


@pytest.fixture
def real_cc():
    if shutil.which("cc") is None:
        pytest.skip("cc is not installed")


@pytest.mark.parametrize(
    "before, after, expected",
    [
        # The same undeclared name on other lines cancels.
        ("int a = nope;\nint b;\n", "int b;\n\nint a = nope;\n", None),
        ("int f(void) { return nope; }\n", "int f(void) { return nope; }\nint g(void) { return nope; }\n",
         "c error: \u2018nope\u2019 undeclared (first use in this function) (line 2)"),
        ('#include "gone.h"\nint a;\n', '#include "gone.h"\nint a;\nint b;\n', None),  # a missing header cancels
        ("int a;\n", "int a;\nint f(void) { return zz; }\n",
         "c error: \u2018zz\u2019 undeclared (first use in this function) (line 2)"),
    ],
)
def test_real_gcc_delta(tmp_path, real_cc, private_tmp, before, after, expected):
    path = project_file(tmp_path, "m.c", after)
    assert checked(path, "c", before) == expected


def test_baseline_keeps_the_files_own_includes(tmp_path, real_cc, private_tmp):
    (tmp_path / "proj" / "lib").mkdir(parents=True)
    (tmp_path / "proj" / "lib" / "util.h").write_text("int util(int);\n")
    path = project_file(tmp_path, "lib/m.c", '#include "util.h"\nint a = util;\nint b = nope;\n')
    assert checked(path, "c", '#include "util.h"\nint a = util;\n') == (
        "c error: \u2018nope\u2019 undeclared here (not in a function) (line 3)")


@pytest.mark.parametrize(
    "before, after, expected",
    [
        ("x = 1\nprint(a)\n", "print(a)\nx = 1\n", None),
        ("print(a)\n", "print(a)\nprint(a)\n", "python error: undefined name 'a' (line 2)"),
        ("print(a)\n", "print(b)\nprint(a)\n", "python error: undefined name 'b' (line 1)"),
        ("", "import os\nprint(a)\n", "python error: undefined name 'a' (line 2)"),
        ("", "import os\n", None),
        ("", "def f(:\n", None),
        ("print(a)\n", "\ufeffprint(a)\nprint(c)\n", "python error: undefined name 'c' (line 2)"),
    ],
)
def test_pyflakes_delta(tmp_path, private_tmp, before, after, expected):
    path = project_file(tmp_path, "m.py", after)
    assert checked(path, "python", before) == expected


def test_java_delta(tmp_path, private_tmp):
    if shutil.which("javac") is None:
        pytest.skip("javac is not installed")
    before = "package app;\npublic class Main {\n  Dep d;\n}\n"
    after = "package app;\npublic class Main {\n  int n;\n  Dep d;\n  int m = nope;\n}\n"
    path = project_file(tmp_path, "app/Main.java", after)
    assert checked(path, "java", before) == "java error: cannot find symbol (line 5)"
    assert checked(path, "java", after.replace("  int m = nope;\n", "int m = nope;\n")) is None


def test_commit_time_check(tmp_path, fake_cc, private_tmp):
    created = project_file(tmp_path, "new.c", "ok\nERR:fresh\n")
    null = project_file(tmp_path, "null.c", "ERR:x\n")
    same = project_file(tmp_path, "same.c", "\nERR:old\n")
    script = project_file(tmp_path, "app.js", "let x = ;\n")
    gone = project_file(tmp_path, "gone.c", "ERR:x\n")
    os.remove(gone)
    odd = project_file(tmp_path, "sub\\odd.py", "print(undefined)\n")
    touched = {
        created: "",
        null: None,
        same: "ERR:old\n",
        script: "",
        gone: "",
        odd: "",
        str(tmp_path / "proj" / "noext"): "",
    }
    assert editor.commit_time_check(touched) == [
        "new.c: c error: fresh (line 2)",
        "odd.py: python error: undefined name 'undefined' (line 1)",
    ]
    runs = fake_cc()
    assert runs[0::2] == [created, same]
    assert [os.path.basename(r) for r in runs[1::2]] == ["new.c", "same.c"]
    assert all(r.startswith(str(private_tmp)) for r in runs[1::2])
    assert editor.commit_time_check({}) == []


def test_commit_time_check_order_and_undecodable_text(tmp_path, fake_cc, private_tmp):
    first = project_file(tmp_path, "z.c", "ERR:z\n")
    second = project_file(tmp_path, "a.py", "print(q)\n")
    assert editor.commit_time_check({first: "", second: ""}) == [
        "z.c: c error: z (line 1)", "a.py: python error: undefined name 'q' (line 1)"]
    assert editor.commit_time_check({second: "", first: ""})[0].startswith("a.py: ")
    bad = tmp_path / "proj" / "bad.py"
    bad.write_bytes(b"x = '\xff'\n")
    with pytest.raises(UnicodeDecodeError):
        editor.commit_time_check({first: "", str(bad): ""})
