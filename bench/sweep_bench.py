"""The start-of-question sweep and the project signature against a bare
os.scandir + stat walk of the same tree, with the same skips, in one run.

    PYTHONPATH=build/<dir>/py:outside python3 bench/sweep_bench.py [--repeat 5]

Corpus: the host's standard library and Debian's C and C++ headers
(/usr/include), copied side by side into a temporary directory (at least
10,000 files). The sweep runs on an unchanged tree against a parse cache that
holds every file's stamp, so it walks the whole tree (its worst case). The
baseline lists every directory with os.scandir, prunes the live-scan skip
names (compared without case, as the walker does; linked directories are
not entered, as the walker does not) and takes each file's
status. Reported: the best of --repeat warm runs of each and the ratio to the
baseline (target: at most 1.2).
"""
import argparse
import os
import sysconfig
import tempfile

import cartograph2
import colloquy
from bench_common import best, copy_tree


class Session:
    pass


def scandir_walk(root, skip):
    n = 0
    stack = [root]
    while stack:
        d = stack.pop()
        with os.scandir(d) as it:
            for e in it:
                if e.is_dir(follow_symlinks=False):
                    if e.name.lower() not in skip:
                        stack.append(e.path)
                elif e.is_file():
                    e.stat()
                    n += 1
    return n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "tree")
        copy_tree(sysconfig.get_paths()["stdlib"], os.path.join(root, "stdlib"))
        copy_tree("/usr/include", os.path.join(root, "include"))
        run(root, args.repeat)


def run(root, repeat):
    skip = {s.lower() for s in colloquy._LIVE_SCAN_SKIP_DIRS}
    base = os.path.realpath(root)
    sig = {}
    for p in cartograph2.iter_files(base, colloquy._LIVE_SCAN_SKIP_DIRS):
        st = os.stat(p)
        sig[str(p)] = (st.st_mtime_ns, st.st_size)
    s = Session()
    s._parse_cache = {"results": {}, "sig": sig, "unindexed": {}}
    assert colloquy._signatures_moved(s, root) is False
    files = scandir_walk(base, skip)
    print(f"tree: {len(sig)} walked files ({files} by the baseline walk)")

    walk = best(lambda: scandir_walk(base, skip), repeat)
    print(f"os.scandir + stat walk: {walk * 1000:.0f} ms")
    for label, fn in [("_signatures_moved", lambda: colloquy._signatures_moved(s, root)),
                      ("_project_signature", lambda: colloquy._project_signature(root))]:
        t = best(fn, repeat)
        print(f"{label}: {t * 1000:.0f} ms, {t / walk:.2f}x the walk (target <= 1.2)")


if __name__ == "__main__":
    main()
