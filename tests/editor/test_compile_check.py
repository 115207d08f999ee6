import os
import shutil
import stat
import tempfile
from pathlib import Path

import pytest

import editor

C_ROW = editor._COMPILER_LANGS["c"]
JAVA_ROW = editor._COMPILER_LANGS["java"]


def needs(name):
    exe = shutil.which(name)
    if exe is None:
        pytest.skip(f"{name} is not installed")
    return exe


def touch(path, text=""):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    return path


def fake(tmp_path, body, name="fakecc"):
    """An executable shell script in its own bin directory; returns its absolute path."""
    exe = tmp_path / "bin" / name
    touch(exe, "#!/bin/sh\n" + body + "\n")
    exe.chmod(exe.stat().st_mode | stat.S_IXUSR)
    return str(exe)


def state_of(pid):
    """None when the process is gone, else its /proc state letter."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return None


def test_tables():
    assert list(editor._COMPILER_LANGS) == ["cpp", "c", "java"]
    assert [list(r) for r in editor._COMPILER_LANGS.values()] == [["exe", "std", "diag", "context", "label"]] * 3
    assert editor._COMPILER_LANGS["cpp"]["exe"] == ("c++", "g++", "clang++")
    assert C_ROW["context"] is editor._cpp_context and JAVA_ROW["context"] is editor._java_context
    assert C_ROW["diag"] is editor._GCC_DIAG and JAVA_ROW["std"] is None
    m = editor._GCC_DIAG.search("x.c:12:3: fatal error: y.h: No such file\nnext")
    assert (m["line"], m["msg"]) == ("12", "y.h: No such file")
    assert editor._PKG_RE.search("// x\n  package a.b_c ;\n")[1] == "a.b_c"


@pytest.mark.parametrize(
    "marker_at, start, expected",
    [
        ("proj", "proj/src/a.c", "proj"),  # a ".git" file, as worktrees keep
        ("proj/src", "proj/src/a.c", "proj/src"),
        (None, "proj/src/a.c", "proj/src"),
        (None, "proj/src", "proj/src"),  # a directory is its own base
        ("proj", "proj/src/missing.c", "proj"),
    ],
)
def test_repo_root(tmp_path, marker_at, start, expected):
    touch(tmp_path / "proj/src/a.c")
    if marker_at:
        touch(tmp_path / marker_at / ".git", "gitdir: /elsewhere\n")
    root = editor._repo_root(str(tmp_path / start))
    assert isinstance(root, Path)
    assert root == tmp_path / expected


@pytest.mark.parametrize("levels, found", [(49, True), (50, False)])
def test_repo_root_examines_fifty_directories(tmp_path, levels, found):
    base = tmp_path.joinpath(*["d"] * levels)
    base.mkdir(parents=True)
    (tmp_path / ".git").mkdir()
    f = touch(base / "a.c")
    assert editor._repo_root(str(f)) == (tmp_path if found else base)


def test_cpp_context(tmp_path):
    lone = tmp_path / "lone"
    touch(lone / ".git")
    f = touch(lone / "main.c")
    assert editor._cpp_context(str(f)) == (["-I", str(lone)], str(lone))

    proj = tmp_path / "proj"
    touch(proj / ".git")
    (proj / "include").mkdir()
    deep = touch(proj / "src/net/Main.C")
    args, cwd = editor._cpp_context(str(deep))
    assert cwd == str(proj)
    assert args == ["-I", str(proj), "-I", str(proj / "include"), "-I", str(proj / "src"), "-I", str(deep.parent)]
    for header in ("util.h", "util.hpp", "noext"):
        assert editor._cpp_context(str(touch(proj / "src" / header))) is None


def java_file(root, rel, package):
    decl = f"package {package};\n" if package else ""
    name = Path(rel).stem
    return touch(root / rel, f"{decl}public class {name} {{ }}\n")


@pytest.mark.parametrize(
    "rel, package, source_root",
    [
        ("src/main/java/com/acme/app/Main.java", "com.acme.app", "src/main/java"),
        ("src/main/java/com/other/app/Main.java", "com.acme.app", "src/main/java/com/other/app"),
        ("src/Main.java", None, "src"),
        ("Main.JAVA", "Main", "."),
    ],
)
def test_java_context_source_root(tmp_path, rel, package, source_root):
    touch(tmp_path / ".git")
    f = java_file(tmp_path, rel, package)
    args, cwd = editor._java_context(str(f))
    assert cwd == str(tmp_path)
    expected = tmp_path if source_root == "." else tmp_path / source_root
    assert args == ["-sourcepath", str(expected)]  # no build directories: no -cp


def test_java_context_class_path(tmp_path):
    touch(tmp_path / ".git")
    (tmp_path / "target/classes").mkdir(parents=True)
    (tmp_path / "build/classes/java/main").mkdir(parents=True)
    deps = tmp_path / "target/dependency"
    for n in ("b.jar", "a.jar", "notes.txt", "c.JAR"):
        touch(deps / n)
    f = java_file(tmp_path, "Main.java", None)
    args, _ = editor._java_context(str(f))
    jars = [str(deps / n) for n in os.listdir(deps) if n.endswith(".jar")]
    entries = [str(tmp_path / "target/classes"), str(tmp_path / "build/classes/java/main")] + jars
    assert args[2:] == ["-cp", os.pathsep.join(entries)]


def test_java_context_refusals(tmp_path):
    assert editor._java_context(str(tmp_path / "Missing.java")) is None
    assert editor._java_context(str(touch(tmp_path / "Main.kt"))) is None
    bad = tmp_path / "Bad.java"
    bad.write_bytes(b"class Bad { String s = \"\xff\"; }\n")
    with pytest.raises(UnicodeDecodeError):
        editor._java_context(str(bad))


def test_real_javac_accepts_two_class_path_entries(tmp_path):
    javac = needs("javac")
    touch(tmp_path / ".git")
    for out, cls in (("target/classes", "One"), ("build/classes/java/main", "Two")):
        src = touch(tmp_path / "libsrc" / cls / f"{cls}.java", f"public class {cls} {{ public static int v() {{ return 1; }} }}\n")
        (tmp_path / out).mkdir(parents=True)
        assert os.system(f"'{javac}' -d '{tmp_path / out}' '{src}'") == 0
    main = touch(tmp_path / "src/Main.java", "public class Main { int x = One.v() + Two.v(); }\n")
    ctx = editor._java_context(str(main))
    assert "-cp" in ctx[0]
    assert editor._compile_errors(javac, "java", JAVA_ROW, str(main), ctx) == []
    broken = touch(tmp_path / "src/Broken.java", "public class Broken { int x = Three.v(); }\n")
    errors = editor._compile_errors(javac, "java", JAVA_ROW, str(broken), editor._java_context(str(broken)))
    assert errors == [("cannot find symbol", 1)]


def test_find_exe_searches_absolute_path_entries_only(tmp_path, monkeypatch):
    planted = tmp_path / "project"
    fake(planted, "exit 0", name="cc")
    os.rename(planted / "bin" / "cc", planted / "cc")
    (planted / "rel").mkdir()
    os.symlink(planted / "cc", planted / "rel" / "cc")
    monkeypatch.chdir(planted)
    monkeypatch.setenv("PATH", os.pathsep.join(["", ".", "rel", "bin"]))
    assert editor._find_exe(["cc"]) is None
    assert editor._find_exe(["./cc"]) is None

    good = fake(tmp_path, "exit 0", name="mycc")
    (tmp_path / "other").mkdir()
    touch(tmp_path / "other" / "mycc")  # not executable
    (tmp_path / "other" / "dircc").mkdir()
    monkeypatch.setenv("PATH", os.pathsep.join([".", str(tmp_path / "other"), str(tmp_path / "bin")]))
    assert editor._find_exe(["nothere", "dircc", "mycc"]) == good
    assert editor._find_exe([good]) == good
    monkeypatch.setenv("PATH", "")
    assert editor._find_exe(["mycc"]) is None


@pytest.mark.parametrize(
    "body, expected",
    [
        ("echo 'a.c:1:1: error: looks like one' >&2; exit 0", []),
        ("echo 'something went wrong' >&2; exit 1", None),
        ("echo 'cc: fatal error: no input files' >&2; exit 1", None),  # the driver's own line
        ("printf 'a.c:3:1: warning: w\\na.c:4:2: note: n\\n' >&2; exit 1", None),
        ("echo 'a.c:9:1: error: same' ; echo 'a.c:2:5: error:   same  ' >&2;"
         " echo 'b.h:7:1: fatal error: x.h: No such file or directory' >&2; exit 1",
         [("same", 2), ("x.h: No such file or directory", 7), ("same", 9)]),
        ("printf 'a.c:5:1: error: bad \\377 byte\\r\\n' >&2; exit 1", [("bad \ufffd byte", 5)]),
        ("kill -SEGV $$", None),
    ],
)
def test_compile_results_with_fakes(tmp_path, body, expected):
    exe = fake(tmp_path, body)
    src = touch(tmp_path / "a.c", "int x;\n")
    assert editor._compile_errors(exe, "c", C_ROW, str(src), ([], str(tmp_path))) == expected


def test_compile_that_cannot_start(tmp_path):
    src = touch(tmp_path / "a.c")
    ctx = ([], str(tmp_path))
    not_exec = touch(tmp_path / "plain")
    bad_interp = touch(tmp_path / "badinterp", "#!/nonexistent/interpreter\n")
    bad_interp.chmod(0o755)
    for exe in (str(tmp_path / "absent"), str(not_exec), str(bad_interp)):
        assert editor._compile_errors(exe, "c", C_ROW, str(src), ctx) is None
    exe = fake(tmp_path, "exit 1")
    assert editor._compile_errors(exe, "c", C_ROW, str(src), ([], str(tmp_path / "gone"))) is None


def test_command_line_and_child_surroundings(tmp_path, monkeypatch):
    log = tmp_path / "log"
    exe = fake(tmp_path, f'{{ pwd; readlink /proc/self/fd/0; for a in "$@"; do echo "arg:$a"; done;'
                         f' echo "LC_MESSAGES=${{LC_MESSAGES-unset}} LANGUAGE=${{LANGUAGE-unset}}'
                         f' LC_ALL=${{LC_ALL-unset}} LC_CTYPE=${{LC_CTYPE-unset}}";'
                         f' for a in "$@"; do case "$a" in */sorvo_jc_*) [ -d "$a" ] && echo "dir:$a";; esac; done;'
                         f' }} > {log}; exit 0')
    monkeypatch.setenv("LANGUAGE", "de")
    monkeypatch.setenv("LC_ALL", "de_DE.UTF-8")
    monkeypatch.setenv("LC_CTYPE", "fr_FR.UTF-8")
    monkeypatch.setenv("LC_MESSAGES", "de_DE.UTF-8")
    src = touch(tmp_path / "proj/a.c")
    assert editor._compile_errors(exe, "c", C_ROW, str(src), (["-I", "/inc"], str(tmp_path / "proj"))) == []
    lines = log.read_text().splitlines()
    assert lines[:2] == [str(tmp_path / "proj"), "/dev/null"]
    assert lines[2:-1] == ["arg:" + a for a in
                           ["-fsyntax-only", "-std=gnu11", "-w", "-fno-diagnostics-color", "-I", "/inc", str(src)]]
    assert lines[-1] == "LC_MESSAGES=C LANGUAGE=unset LC_ALL=unset LC_CTYPE=de_DE.UTF-8"

    src = touch(tmp_path / "proj/Main.java")
    assert editor._compile_errors(exe, "java", JAVA_ROW, str(src), (["-sourcepath", "/s"], str(tmp_path))) == []
    lines = log.read_text().splitlines()
    args = [line[4:] for line in lines if line.startswith("arg:")]
    class_dir = args[3]
    assert args[:3] == ["-proc:none", "-nowarn", "-d"] and args[4:] == ["-sourcepath", "/s", str(src)]
    assert os.path.basename(class_dir).startswith("sorvo_jc_")
    assert os.path.dirname(class_dir) == tempfile.gettempdir()
    assert f"dir:{class_dir}" in lines  # it existed during the run
    assert not os.path.exists(class_dir)


def test_time_out_kills_the_whole_group(tmp_path, monkeypatch):
    pidfile = tmp_path / "pid"
    exe = fake(tmp_path, f'for a in "$@"; do case "$a" in */sorvo_jc_*) echo "$a" > {tmp_path}/dir;; esac; done;'
                         f" sleep 300 & echo $! > {pidfile}; wait")
    monkeypatch.setattr(editor, "_COMPILE_TIMEOUT_S", 0.5)
    src = touch(tmp_path / "Main.java")
    assert editor._compile_errors(exe, "java", JAVA_ROW, str(src), ([], str(tmp_path))) is None
    grandchild = int(pidfile.read_text())
    assert state_of(grandchild) in (None, "Z", "X")
    assert not os.path.exists((tmp_path / "dir").read_text().strip())


def test_real_gcc(tmp_path):
    cc = needs("cc")
    touch(tmp_path / ".git")
    touch(tmp_path / "include/util.h", "int util(int);\n")
    good = touch(tmp_path / "src/ok.c", '#include "util.h"\nint main(void) { return util(1); }\n')
    bad = touch(tmp_path / "src/bad.c", "int main(void) {\n  return missing_name;\n}\n")
    assert editor._compile_errors(cc, "c", C_ROW, str(good), editor._cpp_context(str(good))) == []
    errors = editor._compile_errors(cc, "c", C_ROW, str(bad), editor._cpp_context(str(bad)))
    assert len(errors) == 1 and errors[0][1] == 2 and "missing_name" in errors[0][0]
