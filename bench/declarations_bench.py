"""Declaration tree and span lookups on real code, against a bare parse.

Corpus: code nobody here wrote, already on the machine: the host's standard
library (python), Debian's C and C++ headers (/usr/include), plus any roots
given with --root (Go, Rust or Ruby sources from Debian packages, unpacked
PyPI sdists). Timings are native (test hooks), so no Python conversion is
counted. The lookup part compares one plain scan of the flat view per offset
with the index, probing every --step bytes of each file, and checks that both
choose the same node everywhere.

    PYTHONPATH=build/<dir>/py:outside python3 bench/declarations_bench.py [--files 1500] [--step 16] [--root DIR ...]
"""
import argparse
import collections
import os
import sys
import sysconfig

import tallthread  # the test hooks sit beside the core library it loads

sys.path.append(os.path.join(os.path.dirname(tallthread.__file__), "_sorvo_native"))

import dialects  # noqa: E402
import _sorvo_testhooks as hooks  # noqa: E402

MAX_BYTES = 2_000_000


def corpus(roots, limit):
    for root in roots:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for name in sorted(filenames):
                lang = dialects.EXTENSION_TO_LANGUAGE.get(os.path.splitext(name)[1].lower())
                if lang in (None, "html", "css"):
                    continue
                path = os.path.join(dirpath, name)
                if os.path.islink(path) or os.path.getsize(path) > MAX_BYTES:
                    continue
                yield path, lang
                limit -= 1
                if limit <= 0:
                    return


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--files", type=int, default=1500)
    ap.add_argument("--step", type=int, default=16)
    ap.add_argument("--root", action="append", default=[])
    args = ap.parse_args()
    roots = [sysconfig.get_paths()["stdlib"], "/usr/include"] + args.root
    per_lang = collections.defaultdict(lambda: collections.Counter())
    for path, lang in corpus(roots, args.files):
        with open(path, "rb") as f:
            data = f.read()
        r = hooks.decl_bench(lang, data, args.step)
        c = per_lang[lang]
        c["files"] += 1
        c["bytes"] += len(data)
        for k in ("parse", "pack", "passes", "scan", "index_build", "index_lookups"):
            c[k] += r[k]
        for k in ("nodes", "lookups", "mismatches"):
            c[k] += r[k]
    print(f"{'lang':<12}{'files':>6}{'MB':>7}{'parse s':>9}{'pack s':>8}{'passes s':>9}"
          f"{'lookups':>10}{'scan s':>9}{'index s':>9}{'mismatch':>9}")
    for lang, c in sorted(per_lang.items()):
        print(f"{lang:<12}{c['files']:>6}{c['bytes'] / 1e6:>7.2f}{c['parse']:>9.3f}{c['pack']:>8.3f}"
              f"{c['passes']:>9.3f}{c['lookups']:>10}{c['scan']:>9.3f}"
              f"{c['index_build'] + c['index_lookups']:>9.3f}{c['mismatches']:>9}")


if __name__ == "__main__":
    main()
