"""The live re-index after one edited file, against a full compile of the
same tree in the same run.

    PYTHONPATH=build/<dir>/py:outside python3 bench/reindex_bench.py [ROOT] [--edit REL] [--repeat 3]

Corpus: the host's standard library (default ROOT), copied to a temporary
directory so that a file can be edited. A stub session is warmed by one
re-index (the cold build of its parse cache and fragment state, reported but
not judged); then each timed run appends a function to the edited file (a new
modification time and size) and calls _incremental_analyze, the dispatch
point the agent calls after a write, with the fast path on and verify mode
off: the stat walk of every file, one parse, the fragment update, the
inventory keys. An unchanged re-index is reported too.

Reported: the best of --repeat runs of each and its share of the best of
--repeat full compiles (analyze_directory); target: at most 2%.
"""
import argparse
import os
import sysconfig
import tempfile
import time

import cartograph2
import colloquy
from bench_common import best, copy_tree


class Session:
    pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root", nargs="?", default=sysconfig.get_paths()["stdlib"])
    ap.add_argument("--edit", default="json/decoder.py")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    os.environ.pop("SORVO_INCREMENTAL_TABLES", None)
    os.environ.pop("SORVO_INCREMENTAL_VERIFY", None)
    with tempfile.TemporaryDirectory() as tmp:
        run(copy_tree(args.root, os.path.join(tmp, "tree")), args)


def run(root, args):
    full = best(lambda: cartograph2.analyze_directory(root), args.repeat)
    print(f"full compile: {full:.2f}s (best of {args.repeat})")

    s = Session()
    t0 = time.perf_counter()
    out = colloquy._incremental_analyze(s, root)
    print(f"warm-up re-index (cold cache): {time.perf_counter() - t0:.2f}s, {len(out['files'])} files")
    del out

    def report(label, t):
        print(f"{label}: {t * 1000:.0f} ms ({100 * t / full:.2f}% of full; target <= 2%)")

    report("re-index, nothing changed", best(lambda: colloquy._incremental_analyze(s, root), args.repeat))
    path = os.path.join(root, args.edit)
    count = [0]

    def edit():
        count[0] += 1
        with open(path, "a", encoding="utf-8") as f:
            f.write(f"\n\ndef _bench_added_{count[0]}(x):\n    return x\n")

    report(f"re-index after editing {args.edit}", best(lambda: colloquy._incremental_analyze(s, root), args.repeat,
                                                        before=edit))


if __name__ == "__main__":
    main()
