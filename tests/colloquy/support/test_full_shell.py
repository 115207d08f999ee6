import os
import shutil
import subprocess
import threading
import time

import pytest

import colloquy

NOTE_TAIL = (") -- narrow the command, or re-run it with a larger `timeout` if it genuinely needs longer "
             "(a full test suite, a build)")


def run(tmp_path, command, timeout=None):
    return colloquy.run_command(str(tmp_path), command, timeout)


class TestCompleted:
    def test_both_streams_and_status(self, tmp_path):
        r = run(tmp_path, "echo out; echo err >&2; exit 3")
        assert r == {"exit_code": 3, "stdout": "out\n", "stderr": "err\n"}
        assert list(r) == ["exit_code", "stdout", "stderr"]

    def test_runs_in_root_and_prints_nothing(self, tmp_path):
        (tmp_path / "marker").write_text("")
        assert run(tmp_path, "ls") == {"exit_code": 0, "stdout": "marker\n", "stderr": ""}
        assert run(tmp_path, "true") == {"exit_code": 0, "stdout": "", "stderr": ""}

    def test_large_output_on_both_streams_whole(self, tmp_path):
        r = run(tmp_path, "head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2")
        assert r["stdout"] == "a" * 300000 and r["stderr"] == "b" * 300000

    def test_line_ends_and_split_characters(self, tmp_path):
        # the two bytes of é straddle the first 64 KiB read
        r = run(tmp_path, "head -c 65535 /dev/zero | tr '\\0' a; printf '\\303\\251x\\r\\ny\\rz'")
        assert r["stdout"] == "a" * 65535 + "éx\ny\nz"

    def test_bad_bytes_become_replacement_characters(self, tmp_path):
        assert run(tmp_path, "printf 'a\\377b'")["stdout"] == "a\ufffdb"

    def test_stdin_is_empty(self, tmp_path):
        t = time.monotonic()
        assert run(tmp_path, "cat", 10) == {"exit_code": 0, "stdout": "", "stderr": ""}
        assert time.monotonic() - t < 5

    def test_secrets_stay_out_of_the_child(self, tmp_path, monkeypatch):
        for k in ("ANTHROPIC_API_KEY", "NONANTHROPIC_API_KEY", "SORVO_TOKEN"):
            monkeypatch.setenv(k, "secret-" + k)
        monkeypatch.setenv("SORVO_VISIBLE", "yes")
        env = run(tmp_path, "env")["stdout"]
        assert "secret-" not in env and "SORVO_VISIBLE=yes" in env

    def test_signal_death_is_a_negative_status(self, tmp_path):
        assert run(tmp_path, "kill -9 $$")["exit_code"] == -9

    def test_shell_choice(self, tmp_path, monkeypatch):
        assert colloquy.POSIX_SHELL == shutil.which("bash") == colloquy._pick_posix_shell()
        assert run(tmp_path, 'echo "$0"')["stdout"] == colloquy.POSIX_SHELL + "\n"
        monkeypatch.setattr(colloquy, "POSIX_SHELL", None)
        assert run(tmp_path, 'echo "$0"')["stdout"] == "/bin/sh\n"

    def test_output_is_capped_per_stream(self, tmp_path):
        r = run(tmp_path, "head -c 17000000 /dev/zero | tr '\\0' a; echo tail >&2")
        assert r["stdout"] == "a" * (16 << 20) + "\n...[output truncated]"
        assert r["stderr"] == "tail\n"

    def test_other_threads_run_meanwhile(self, tmp_path):
        ticks = []
        stop = threading.Event()

        def tick():
            while not stop.is_set():
                ticks.append(1)
                time.sleep(0.01)

        t = threading.Thread(target=tick)
        t.start()
        try:
            assert run(tmp_path, "sleep 1")["exit_code"] == 0
        finally:
            stop.set()
            t.join()
        assert len(ticks) >= 40


class TestTimeLimit:
    @pytest.mark.parametrize("raw,want", [
        (None, (600, False)), (0, (600, False)), (-3, (600, False)), ("", (600, False)), ("abc", (600, False)),
        ("1.5", (600, False)), ([], (600, False)), ([5], (600, False)), ({"a": 1}, (600, False)),
        (False, (600, False)), (True, (600, False)), (0.4, (600, False)), ("-7", (600, False)),
        ("90", (90, True)), (" 90 ", (90, True)), (90.9, (90, True)), (90, (90, True)), ("1_000", (1000, True)),
        (10 ** 30, (10 ** 30, True)), ("1" * 40, (int("1" * 40), True)),
    ])
    def test_rule(self, raw, want):
        got = colloquy._shell_timeout(raw)
        assert got == want and type(got[0]) is int and type(got[1]) is bool

    @pytest.mark.parametrize("raw,exc", [(float("inf"), OverflowError), (float("nan"), ValueError)])
    def test_non_finite_numbers_raise_as_int_does(self, raw, exc, tmp_path):
        with pytest.raises(exc):
            colloquy._shell_timeout(raw)
        with pytest.raises(exc):
            run(tmp_path, "true", raw)

    @pytest.mark.parametrize("limit,by_model,whose", [(5, True, "the timeout you set"),
                                                      (600, False, "the default limit")])
    def test_timed_out_record(self, limit, by_model, whose):
        r = colloquy._shell_timed_out(limit, by_model)
        assert r == {"timed_out": True, "timeout_s": limit, "note": f"killed after {limit}s ({whose}" + NOTE_TAIL}
        assert list(r) == ["timed_out", "timeout_s", "note"]

    def test_huge_limit_runs(self, tmp_path):
        assert run(tmp_path, "echo ok", 10 ** 30)["stdout"] == "ok\n"

    def test_kill_takes_the_whole_group(self, tmp_path):
        t = time.monotonic()
        r = run(tmp_path, "sleep 30 & echo $! > pid; sleep 30; echo never", "1")
        assert time.monotonic() - t < 4
        assert r == colloquy._shell_timed_out(1, True)
        pid = int((tmp_path / "pid").read_text())
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and alive(pid):
            time.sleep(0.05)
        assert not alive(pid)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except FileNotFoundError:
        return False


class TestStartFailure:
    def test_missing_root(self, tmp_path):
        root = str(tmp_path / "gone")
        want = "could not run: " + str(FileNotFoundError(2, os.strerror(2), root))
        assert colloquy.run_command(root, "true") == {"error": want}

    def test_root_is_a_file(self, tmp_path):
        f = tmp_path / "f"
        f.write_text("")
        want = "could not run: " + str(NotADirectoryError(20, os.strerror(20), str(f)))
        assert colloquy.run_command(str(f), "true") == {"error": want}


class TestBadInput:
    @pytest.mark.parametrize("root,command", [(123, "true"), (None, "true"), (".", 5), (".", None), (".", ["ls"])])
    def test_non_text(self, root, command):
        with pytest.raises(TypeError):
            colloquy.run_command(root, command)

    @pytest.mark.parametrize("root,command", [(".", "echo a\0b"), ("/tmp\0x", "true")])
    def test_nul(self, root, command):
        with pytest.raises(ValueError, match="embedded null byte"):
            colloquy.run_command(root, command)


class TestRunKillable:
    def test_completed_process(self, tmp_path):
        r = colloquy._run_killable(["sh", "-c", "echo a; echo b >&2; exit 4"], cwd=str(tmp_path), timeout=10)
        assert isinstance(r, subprocess.CompletedProcess)
        assert (r.args, r.returncode, r.stdout, r.stderr) == (["sh", "-c", "echo a; echo b >&2; exit 4"], 4, "a\n", "b\n")

    def test_shell_form(self, tmp_path):
        r = colloquy._run_killable("echo $0", cwd=str(tmp_path), timeout=10, shell=True)
        assert r.stdout == "/bin/sh\n"

    def test_env_is_the_whole_environment(self, tmp_path):
        r = colloquy._run_killable(["env"], cwd=str(tmp_path), timeout=10, env={"PATH": "/usr/bin:/bin", "A": "1"})
        assert sorted(r.stdout.split()) == ["A=1", "PATH=/usr/bin:/bin"]

    def test_time_out_raises(self, tmp_path):
        with pytest.raises(subprocess.TimeoutExpired) as e:
            colloquy._run_killable(["sleep", "5"], cwd=str(tmp_path), timeout=0.3)
        assert e.value.cmd == ["sleep", "5"] and e.value.timeout == 0.3

    def test_missing_program_raises_the_host_error(self, tmp_path):
        with pytest.raises(FileNotFoundError) as e:
            colloquy._run_killable(["no-such-program-here"], cwd=str(tmp_path), timeout=5)
        assert str(e.value) == str(FileNotFoundError(2, os.strerror(2), "no-such-program-here"))

    def test_permission_denied(self, tmp_path):
        prog = tmp_path / "prog"
        prog.write_text("#!/bin/sh\n")
        prog.chmod(0o644)
        with pytest.raises(PermissionError):
            colloquy._run_killable([str(prog)], cwd=str(tmp_path), timeout=5)
