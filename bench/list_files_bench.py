"""Directory listing: the raw file view of a big tree, and a normal listing of a big map.

Run by hand:  PYTHONPATH=build/<dir>/py:outside python3 bench/list_files_bench.py [ROOT]

(1) Raw mode: an index whose map holds no file over a real tree of at least
10,000 files. The host's standard library is taken when it holds that many
after the walk's skips; otherwise the first of /usr/include, /usr/share and
/usr/lib that does (Debian ships them; nothing is copied or committed). Each
run is a fresh index, so list_files("") pays for the project walk; the
baseline is an os.scandir walk of the same tree with the same skips
(DEFAULT_SKIP_DIRS and the ignore file, names compared lower-cased, links to
directories not entered, links to files kept when they resolve inside).
Reported: best-of-N seconds and the ratio (target <= 1.2).
(2) A normal listing: a map of 10,000 files in nested directories; the
per-call time of list_files at the root and one level down.
"""
import os
import sys
import sysconfig
import time

import cartograph2
import colloquy
from bench_common import best

REPEAT = 5
MIN_FILES = 10_000


def skip_set(root):
    return {n.lower() for n in cartograph2.DEFAULT_SKIP_DIRS} | {n.lower() for n in cartograph2.load_ignore(root)}


def scandir_walk(root, skip):
    real_root = os.path.realpath(root) + os.sep
    out = []
    stack = [""]
    while stack:
        rel = stack.pop()
        try:
            it = os.scandir(os.path.join(root, rel) if rel else root)
        except OSError:
            continue
        with it:
            for e in it:
                if e.name.lower() in skip:
                    continue
                sub = f"{rel}/{e.name}" if rel else e.name
                try:
                    if e.is_dir(follow_symlinks=False):
                        stack.append(sub)
                    elif e.is_file():
                        # A link to a file counts only when it resolves inside the tree.
                        if not e.is_symlink() or os.path.realpath(e.path).startswith(real_root):
                            out.append(sub)
                except OSError:
                    pass
    return out


def empty_map():
    return {"schema": 3, "root": "", "files": [], "edges": [], "references": [], "inheritance": [],
            "external_calls": {}, "defs": {}, "flow": {}}


def pick_root():
    if len(sys.argv) > 1:
        return os.path.realpath(sys.argv[1])
    for root in (sysconfig.get_paths()["stdlib"], "/usr/include", "/usr/share", "/usr/lib"):
        root = os.path.realpath(root)
        if os.path.isdir(root):
            n = len(scandir_walk(root, skip_set(root)))
            print(f"{root}: {n} files after the skips")
            if n >= MIN_FILES:
                return root
    sys.exit("no tree of 10,000 files found")




def raw_mode(root):
    skip = skip_set(root)
    listing, walked = colloquy.CodeIndex(empty_map(), root).list_files(""), scandir_walk(root, skip)
    ours = best(lambda: colloquy.CodeIndex(empty_map(), root).list_files(""), REPEAT)
    base = best(lambda: scandir_walk(root, skip), REPEAT)
    n = len(colloquy.CodeIndex(empty_map(), root)._all_repo_files())
    assert n == len(walked), (n, len(walked))
    listed = len(listing["files"]) + sum(s["files"] for s in listing["subdirs"])
    print(f"raw mode over {root}: {n} files ({listed} counted by the listing)")
    print(f"  list_files('') fresh index {ours:.3f}s  scandir walk {base:.3f}s  ratio {ours / base:.2f} (target <= 1.2)")
    return ours / base <= 1.2


def normal_listing():
    files = [{"path": f"d{i % 10}/s{i % 100}/f{i}.py", "language": "python", "line_count": 10, "structure": []}
             for i in range(10_000)]
    data = dict(empty_map(), files=files)
    ix = colloquy.CodeIndex(data)
    ix.files_meta  # built once with the index
    for path in ("", "d3"):
        n = 200
        t = time.perf_counter()
        for _ in range(n):
            ix.list_files(path)
        per = (time.perf_counter() - t) / n
        print(f"normal listing of a 10,000-file map, path {path!r}: {per * 1e3:.3f} ms per call")


def main():
    ok = raw_mode(pick_root())
    normal_listing()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
