"""Time of the code map's syntax extractors against a bare parse of the same files.

Corpus: the host's own standard library (well over 1,000 Python files, nothing
is committed here), plus any directories given on the command line, each file
taken by its extension through the dialects table. The timing runs natively
through the test hooks, so no Python conversion is counted: one parse, one
SyntaxView (the flattened tree every extractor of a file shares), each
extractor over that view; and, for comparison, every extractor called from the
bare root node (each then flattens the tree for itself).

    PYTHONPATH=build/<dir>/py:outside python3 bench/extractors_bench.py [DIR ...] [--limit N]

Target: all extractors together take at most as long as the parse.
"""
import argparse
import collections
import os
import sys
import sysconfig
import time

import tallthread  # the test hooks sit beside the core library it loads

sys.path.append(os.path.join(os.path.dirname(tallthread.__file__), "_sorvo_native"))

import dialects  # noqa: E402
import _sorvo_testhooks as hooks  # noqa: E402

MAX_BYTES = 2_000_000  # generated giants say little about ordinary files


def corpus(dirs):
    for root in dirs:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = sorted(d for d in dirnames if d not in dialects.DEFAULT_SKIP_DIRS)
            for name in sorted(filenames):
                lang = dialects.EXTENSION_TO_LANGUAGE.get(os.path.splitext(name)[1].lower())
                if lang in (None, "html", "css"):
                    continue
                path = os.path.join(dirpath, name)
                try:
                    data = open(path, "rb").read()
                except OSError:
                    continue
                if 0 < len(data) <= MAX_BYTES:
                    yield lang, path, data


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("dirs", nargs="*", help="more source trees (default: only the standard library)")
    ap.add_argument("--limit", type=int, default=0, help="stop after this many files")
    ap.add_argument("--rounds", type=int, default=1, help="timing rounds per file (the best is kept)")
    args = ap.parse_args()

    dirs = [sysconfig.get_paths()["stdlib"]] + args.dirs
    totals = collections.Counter()
    per_lang = collections.Counter()
    files = 0
    size = 0
    wall = time.perf_counter()
    for lang, path, data in corpus(dirs):
        best = None
        for _ in range(max(1, args.rounds)):
            times = dict(hooks.syntax_time_file(lang, data))
            if best is None or sum(times.values()) < sum(best.values()):
                best = times
        totals.update(best)
        per_lang[lang] += 1
        files += 1
        size += len(data)
        if args.limit and files >= args.limit:
            break
    wall = time.perf_counter() - wall

    parse = totals.pop("parse")
    per_call = totals.pop("per_call")
    extract = sum(totals.values())
    print(f"corpus: {files} files, {size / 1e6:.1f} MB ({', '.join(f'{k} {v}' for k, v in per_lang.most_common())})")
    print(f"{'parse':<24}{parse / 1e6:10.1f} ms")
    for name, ns in sorted(totals.items(), key=lambda kv: -kv[1]):
        print(f"{name:<24}{ns / 1e6:10.1f} ms  {ns / parse:6.3f}x parse")
    print(f"{'all, one shared view':<24}{extract / 1e6:10.1f} ms  {extract / parse:6.3f}x parse (target <= 1.0x)")
    print(f"{'all, from the root each':<24}{per_call / 1e6:10.1f} ms  {per_call / parse:6.3f}x parse")
    print(f"wall time {wall:.1f} s")


if __name__ == "__main__":
    main()
