"""One incremental update after editing one file, against a full compile.

Run by hand:  PYTHONPATH=build/<dir>/py:outside python3 bench/incremental_bench.py [ROOT] [--edit REL ...]

The default corpus is the host's own standard library (code nobody here
wrote, already on the machine), copied to a temporary directory so that its
files can be edited. In one process: the full compile (analyze_directory,
records converted to Python included), the agent-style parse cache
(classify_and_analyze per file, not timed against the target), the cold
incremental init, an update with nothing changed, then for each edited file
and each kind of edit: the edit written to disk, the file analysed again (as
the agent does after a write, not timed), and the update with that one key in
`changed`, timed; the edit is then undone (untimed) before the next one.

Kinds of edit:
  same      the file analysed again, content unchanged
  line      a comment line inserted before the first top-level definition,
            which moves every line after it (the common edit: a body change)
  function  a new function appended, which changes the file's declarations

A timed call ends when incremental_apply returns; the map it returned is
dropped after the clock is read, as the full compile's is. Reported: the best
of --repeat runs in milliseconds and as a share of the best of --repeat full
compiles (target: at most 5% for a file outside the C/C++ cohort). Also
reported: a plain copy of the returned map, which every update makes (the map
it returns shares no list or dict with the state it keeps), as the floor of
any update.
"""
import argparse
import gc
import os
import re
import shutil
import sys
import sysconfig
import tempfile
import time

import cartograph2
import tallthread

sys.path.append(os.path.join(os.path.dirname(tallthread.__file__), "_sorvo_native"))
import _sorvo_testhooks as hooks  # noqa: E402

DEFAULT_EDITS = ["json/decoder.py", "email/message.py", "asyncio/base_events.py"]


def insert_line(text):
    m = re.search(r"(?m)^(?:def|class|async def) ", text)
    at = m.start() if m else 0
    return text[:at] + "# edited\n" + text[at:]


def add_function(text):
    return text + ("" if text.endswith("\n") else "\n") + "\n\ndef _bench_added(x):\n    return x\n"


EDIT_KINDS = {"same": lambda text: text, "line": insert_line, "function": add_function}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root", nargs="?", default=sysconfig.get_paths()["stdlib"])
    ap.add_argument("--edit", action="append", help="root-relative file to edit (repeatable)")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "tree")
        shutil.copytree(os.path.realpath(args.root), root, symlinks=True,
                        ignore=shutil.ignore_patterns("__pycache__"))
        run(root, args)


def run(root, args):
    times = []
    for _ in range(args.repeat):
        t0 = time.perf_counter()
        art = cartograph2.analyze_directory(root)
        times.append(time.perf_counter() - t0)
        files, edges = len(art["files"]), len(art["edges"])
        del art
    full = min(times)
    print(f"full compile: {full:.2f}s (best of {len(times)}; slowest {max(times):.2f}s), {files} files, {edges} edges")

    t0 = time.perf_counter()
    ordered, cache = [], {}
    for path in cartograph2.iter_files(root, None):
        status, rec = cartograph2.classify_and_analyze(path, root)
        if status == "ok":
            ordered.append(path)
            cache[path] = rec
    print(f"parse cache: {time.perf_counter() - t0:.2f}s, {len(ordered)} records")

    state = cartograph2.incremental_state()
    t0 = time.perf_counter()
    core = cartograph2.incremental_apply(state, ordered, cache, set(ordered), set(), root)
    cold = time.perf_counter() - t0
    print(f"cold incremental init: {cold:.2f}s ({100 * cold / full:.1f}% of full), {len(core['files'])} files")

    def copy_once():
        gc.collect()
        gc.disable()  # as incremental_apply does while it builds the map
        t0 = time.perf_counter()
        dup = hooks.incremental_copy(core)
        dt = time.perf_counter() - t0
        gc.enable()
        del dup
        return dt

    best = min(copy_once() for _ in range(args.repeat))
    print(f"plain copy of the returned map: {best * 1000:.0f} ms ({100 * best / full:.2f}% of full)")
    del core

    def update(changed):
        for key in changed:
            status, rec = cartograph2.classify_and_analyze(key, root)
            cache[key] = rec
        gc.collect()
        t0 = time.perf_counter()
        core = cartograph2.incremental_apply(state, ordered, cache, set(changed), set(), root)
        dt = time.perf_counter() - t0
        del core
        return dt

    def report(label, times):
        best = min(times)
        print(f"{label}: {best * 1000:.0f} ms ({100 * best / full:.2f}% of full)")

    report("update, nothing changed", [update([]) for _ in range(args.repeat)])
    for rel in args.edit or DEFAULT_EDITS:
        key = os.path.join(root, rel)
        if key not in cache:
            print(f"skip {rel}: not analysed under {root}")
            continue
        with open(key, encoding="utf-8") as f:
            original = f.read()
        lang = cache[key]["language"]
        for kind, edit in EDIT_KINDS.items():
            times = []
            for _ in range(args.repeat):
                with open(key, "w", encoding="utf-8") as f:
                    f.write(edit(original))
                times.append(update([key]))
                with open(key, "w", encoding="utf-8") as f:
                    f.write(original)
                update([key])
            report(f"update after a '{kind}' edit of {rel} ({lang})", times)


if __name__ == "__main__":
    main()
