import os
import random
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import editor

LINES = 20000  # about 2 MB per version


def _version(ch):
    return "".join(f"{ch * 99}\n" for _ in range(LINES))


CHILD = textwrap.dedent("""
    import sys
    import editor
    root, path = sys.argv[1], sys.argv[2]
    versions = ["".join(f"{ch * 99}\\n" for _ in range(%d)) for ch in "ab"]
    print("ready", flush=True)
    i = 0
    while True:
        editor.apply_block(root, path, 1, %d, versions[i %% 2])
        i += 1
""" % (LINES, LINES))


def test_a_killed_writer_leaves_one_whole_version(proj):
    f = proj / "big.txt"
    f.write_text(_version("z"))
    os.chmod(f, 0o640)
    whole = {_version(ch).encode() for ch in "abz"}
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    rng = random.Random(5)
    seen = set()
    for _ in range(6):
        child = subprocess.Popen([sys.executable, "-c", CHILD, str(proj), str(f)], stdout=subprocess.PIPE,
                                 env=env)
        assert child.stdout.readline() == b"ready\n"
        time.sleep(rng.uniform(0.05, 0.4))
        child.send_signal(signal.SIGKILL)
        child.wait()
        child.stdout.close()
        data = f.read_bytes()
        assert data in whole
        seen.add(data[:1])
        assert os.stat(f).st_mode & 0o777 == 0o640
    # The child did get to write between the kills.
    assert seen & {b"a", b"b"}


def test_a_name_at_the_file_system_limit_is_written_and_restored(proj):
    path = str(proj / ("n" * 251 + ".txt"))  # 255 bytes, the longest name allowed
    assert editor.create_file(str(proj), path, "a\n")["created"] == path
    stack = [editor.take_snapshot({}, path)]
    assert editor.apply_block(str(proj), path, 1, None, "b\n")["replaced"] == ["a"]
    assert editor.rollback_steps(stack, 1, str(proj))["restored"] == [path]
    with open(path) as f:
        assert f.read() == "a\n"
    assert sorted(os.listdir(proj)) == sorted(["sub", os.path.basename(path)])


def test_hard_links_share_the_new_text(proj):
    f, twin = proj / "f.txt", proj / "sub" / "twin.txt"
    f.write_text("a\n")
    os.link(f, twin)
    editor.apply_block(str(proj), str(f), 1, None, "b\n")
    assert twin.read_text() == "b\n" and os.stat(f).st_ino == os.stat(twin).st_ino


@pytest.mark.skipif(os.geteuid() != 0, reason="giving a file to another user needs root")
def test_the_owner_of_a_file_is_kept(proj):
    f = proj / "theirs.txt"
    f.write_text("a\n")
    os.chown(f, 12345, 23456)
    stack = [editor.take_snapshot({}, str(f))]
    editor.apply_block(str(proj), str(f), 1, None, "b\n")
    assert (os.stat(f).st_uid, os.stat(f).st_gid) == (12345, 23456)
    editor.rollback_steps(stack, 1, str(proj))
    assert (os.stat(f).st_uid, os.stat(f).st_gid, f.read_text()) == (12345, 23456, "a\n")
