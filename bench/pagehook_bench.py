"""Web anchor map speed on real code: a directory scan cold and warm, and the
CSS rule-shape test on large literals.

The corpus is a PyPI source distribution nobody here wrote (Django: about
2,800 Python files plus 500 HTML, CSS and JS files), fetched once into
bench/corpus/ with pip; pass --root DIR to scan other trees instead.

    PYTHONPATH=build/<dir>/py:build/<dir>/py/_sorvo_native:outside \\
        python3 bench/pagehook_bench.py [--root DIR ...] [--repeat 3]

Cold: every file read and analysed (a fresh stat cache). Warm: a second scan
with the same cache while every file is unchanged (one status read per file).
Baselines in the same run: listing, stat and reading the same files in
Python, and, when the test hooks are importable, a bare tree-sitter parse of
them. `_css_shaped` must stay linear: the time for 1 MB within 15x that for
100 KB, on texts without braces and on brace-heavy texts.
"""
import argparse
import os
import subprocess
import sys
import tarfile
import time

import pagehook

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
SDIST = ("django", "4.2.16")
WEB = {".html": "html", ".htm": "html", ".css": "css", ".js": "javascript", ".mjs": "javascript", ".py": "python"}
SKIP = {".git", "node_modules", "__pycache__", ".venv", "backups", "ui_backups"}


def fetch_corpus():
    name, version = SDIST
    target = os.path.join(CORPUS, f"{name}-{version}")
    if os.path.isdir(target):
        return target
    os.makedirs(CORPUS, exist_ok=True)
    subprocess.run([sys.executable, "-m", "pip", "download", "--no-binary", ":all:", "--no-deps",
                    f"{name}=={version}", "-d", CORPUS], check=True)
    archive = next(os.path.join(CORPUS, f) for f in os.listdir(CORPUS)
                   if f.lower().startswith(f"{name}-{version}") and f.endswith(".tar.gz"))
    with tarfile.open(archive) as tar:
        tar.extractall(CORPUS, filter="data")
    extracted = next(os.path.join(CORPUS, d) for d in os.listdir(CORPUS)
                     if d.lower() == f"{name}-{version}" and os.path.isdir(os.path.join(CORPUS, d)))
    if extracted != target:
        os.rename(extracted, target)
    return target


def candidates(root):
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP)
        for f in sorted(filenames):
            if os.path.splitext(f)[1].lower() in WEB:
                out.append(os.path.join(dirpath, f))
    return out


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def scan_bench(roots, repeat):
    paths = [p for r in roots for p in candidates(r)]
    print(f"corpus: {len(paths)} candidate files under {', '.join(roots)}")

    def read_all():
        for p in paths:
            os.stat(p)
            with open(p, "rb") as f:
                f.read()

    rows = [("list+stat+read (python)", best(read_all, repeat))]
    try:
        import _sorvo_testhooks as hooks
        sources = [(WEB[os.path.splitext(p)[1].lower()], open(p, "rb").read()) for p in paths]
        rows.append(("bare tree-sitter parse", best(lambda: [hooks.tree_depth(k, b) for k, b in sources], repeat)))
    except ImportError:
        pass

    def cold():
        for r in roots:
            pagehook.analyze_directory(r, cache={})

    caches = {r: {} for r in roots}
    for r in roots:
        pagehook.analyze_directory(r, cache=caches[r])

    def warm():
        for r in roots:
            pagehook.analyze_directory(r, cache=caches[r])

    rows.append(("analyze_directory cold", best(cold, repeat)))
    rows.append(("analyze_directory warm", best(warm, repeat)))
    records = sum(len(pagehook.analyze_directory(r, cache=caches[r])["files"]) for r in roots)
    scanned = sum(len(c) for c in caches.values())
    print(f"files scanned: {scanned}, with web content: {records}")
    for label, secs in rows:
        print(f"  {label:<26} {secs:8.3f} s  {scanned / secs:10.0f} files/s")


def shaped_bench(repeat):
    print("_css_shaped, 1 MB against 100 KB (must stay within 15x):")
    shapes = {
        "base64, no braces": "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODkrLw==",
        "selector and open brace": "a{",
        "block without ';'": "a { b: c } ",
        "':' runs": "x{:::::::::",
        "non-ASCII words": "é字 ",
    }
    worst = 0.0
    for label, unit in shapes.items():
        small = (unit * (100_000 // len(unit) + 1))[:100_000]
        large = (unit * (1_000_000 // len(unit) + 1))[:1_000_000]
        assert pagehook._css_shaped(large) is False
        t_small = best(lambda: pagehook._css_shaped(small), repeat)
        t_large = best(lambda: pagehook._css_shaped(large), repeat)
        ratio = t_large / t_small
        worst = max(worst, ratio)
        print(f"  {label:<26} 100 KB {t_small * 1e3:8.3f} ms   1 MB {t_large * 1e3:8.3f} ms   x{ratio:5.1f}")
    print(f"  worst ratio x{worst:.1f}: {'ok' if worst <= 15 else 'NOT LINEAR'}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", action="append", default=None)
    ap.add_argument("--repeat", type=int, default=3, help="best of N runs")
    args = ap.parse_args()
    roots = args.root or [fetch_corpus()]
    scan_bench(roots, args.repeat)
    shaped_bench(max(args.repeat, 5))


if __name__ == "__main__":
    main()
