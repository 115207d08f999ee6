"""Regex search of a compiled tree against a plain host re scan of the same files.

Run by hand:  PYTHONPATH=build/<dir>/py:outside python3 bench/grep_bench.py [ROOT]

The default corpus is the host's own standard library (its site-packages is
skipped by the walk), already on the machine; nothing is copied or committed.
The tree is compiled and indexed, the web anchor map is built once (its first
cost is reported), then each pattern runs through CodeIndex.grep and through a
host re scan of the same search universe (each file read with universal
newlines and replacement, lines split as str.splitlines, re.search per line;
re.finditer over the whole text in multiline mode). Counts must agree.
Reported: best-of-N seconds of both and their ratio (target <= 0.5).
"""
import os
import re
import sys
import sysconfig
import time

import cartograph2
import colloquy
from bench_common import best

PATTERNS = [
    ("literal", "return None", False),
    ("class header", r"\bclass\s+\w+\(", False),
    ("multiline", r"def __init__\(self[^)]*\):\n\s+\"\"\"", True),
]
REPEAT = 3


def universe(ix, root):
    """The search universe as the search builds it: map files, then unskipped web files."""
    skip = {n.lower() for n in cartograph2.DEFAULT_SKIP_DIRS} | {n.lower() for n in cartograph2.load_ignore(root)}
    out = [f["path"] for f in ix.files_meta]
    taken = set(out)
    for p in ix.markup()["files"]:
        if p not in taken and not any(part.lower() in skip for part in p.split("/")):
            out.append(p)
            taken.add(p)
    return out


def host_scan(root, rels, pattern, multiline):
    rx = re.compile(pattern, re.DOTALL if multiline else 0)
    total = 0
    for rel in rels:
        try:
            with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as fh:
                text = fh.read()
        except OSError:
            continue
        if multiline:
            total += sum(1 for _ in rx.finditer(text))
        else:
            total += sum(1 for line in text.splitlines() if rx.search(line))
    return total




def main():
    root = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else sysconfig.get_paths()["stdlib"])
    t = time.perf_counter()
    data = cartograph2.analyze_directory(root)
    print(f"compiled {len(data['files'])} files of {root} in {time.perf_counter() - t:.2f}s")
    t = time.perf_counter()
    ix = colloquy.CodeIndex(data, root)
    print(f"index built in {time.perf_counter() - t:.2f}s")
    t = time.perf_counter()
    ix.markup()
    print(f"web anchor map, first build: {time.perf_counter() - t:.2f}s ({len(ix.markup()['files'])} web files)")
    rels = universe(ix, root)
    print(f"search universe: {len(rels)} files")
    failed = False
    for label, pattern, multiline in PATTERNS:
        r, n = ix.grep(pattern, multiline=multiline), host_scan(root, rels, pattern, multiline)
        ours = best(lambda: ix.grep(pattern, multiline=multiline), REPEAT)
        base = best(lambda: host_scan(root, rels, pattern, multiline), REPEAT)
        assert r["count"] == n, (label, r["count"], n)
        assert not r.get("timed_out"), label
        ratio = ours / base
        failed |= ratio > 0.5
        print(f"{label:13} {n:7} hits  grep {ours:.3f}s  re scan {base:.3f}s  ratio {ratio:.2f} (target <= 0.5)")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
