"""Per-file analysis speed on real code, against a bare parse of the same files.

The corpus is code nobody here wrote, already on the machine: the host's
standard library (python) and Debian's C and C++ headers (/usr/include). Add
roots with --root (for example an unpacked PyPI sdist or a Debian source
tree). Each root gives an equal share of --files, in walk order, of the
files that have a language.

    PYTHONPATH=build/<dir>/py:build/<dir>/py/_sorvo_native:outside \
        python3 bench/analyze_file_bench.py [--files 1000] [--root DIR ...]
"""
import argparse
import collections
import os
import sysconfig
import time

import cartograph2
import dialects
import _sorvo_testhooks as hooks


def corpus(roots, limit):
    """An equal share of each root, in walk order."""
    roots = [r for r in roots if os.path.isdir(r)]
    picked = []
    for i, root in enumerate(roots):
        share = (limit - len(picked)) // (len(roots) - i)
        taken = 0
        for path in cartograph2.iter_files(root):
            if taken == share:
                break
            if os.path.splitext(path)[1].lower() in dialects.EXTENSION_TO_LANGUAGE:
                picked.append(path)
                taken += 1
    return picked


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--files", type=int, default=1000)
    ap.add_argument("--root", action="append", default=None)
    ap.add_argument("--repeat", type=int, default=3, help="best of N runs")
    args = ap.parse_args()
    roots = args.root or [sysconfig.get_paths()["stdlib"], "/usr/include"]
    paths = corpus(roots, args.files)
    sources = {p: open(p, "rb").read() for p in paths}

    results = {p: cartograph2.analyze_file(p) for p in paths}  # warm-up; also fixes each file's language
    analysed = [p for p in paths if results[p] is not None]
    langs = {p: results[p]["language"] for p in analysed}
    total_mb = sum(len(sources[p]) for p in analysed) / 1e6
    by_lang = collections.Counter(langs.values())

    def best(fn):
        times = []
        for _ in range(args.repeat):
            t = time.perf_counter()
            fn()
            times.append(time.perf_counter() - t)
        return min(times)

    bare = best(lambda: [hooks.files_bare_parse(langs[p], sources[p]) for p in analysed])
    full = best(lambda: [cartograph2.analyze_file(p) for p in analysed])

    print(f"files: {len(paths)} picked, {len(analysed)} analysed ({len(paths) - len(analysed)} skipped as data)")
    print("languages:", ", ".join(f"{k} {v}" for k, v in by_lang.most_common()))
    print(f"size: {total_mb:.2f} MB")
    print(f"bare parse:   {bare:7.3f} s  {bare / total_mb * 1000:8.1f} ms/MB")
    print(f"analyze_file: {full:7.3f} s  {full / total_mb * 1000:8.1f} ms/MB  ({full / bare:.1f}x bare parse)")


if __name__ == "__main__":
    main()
