"""One incremental update after editing one file, against a full compile.

Run by hand:  PYTHONPATH=build/<dir>/py:outside python3 bench/incremental_bench.py [ROOT] [--edit REL ...]

The default corpus is the host's own standard library (code nobody here
wrote, already on the machine). In one process: the full compile
(analyze_directory, records converted to Python included), the agent-style
parse cache (classify_and_analyze per file, not timed against the target),
the cold incremental init, then for each edited file an update with that one
key in `changed` (its record analysed again, as the agent does after a
write), and an update with nothing changed. Reported: seconds and the
update's share of the full compile (target: at most 5% for a file outside
the C/C++ cohort).
"""
import argparse
import os
import sysconfig
import time

import cartograph2

DEFAULT_EDITS = ["json/decoder.py", "email/message.py", "asyncio/base_events.py"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root", nargs="?", default=sysconfig.get_paths()["stdlib"])
    ap.add_argument("--edit", action="append", help="root-relative file to re-analyse and update (repeatable)")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    root = os.path.realpath(args.root)

    t0 = time.perf_counter()
    art = cartograph2.analyze_directory(root)
    full = time.perf_counter() - t0
    print(f"full compile: {full:.2f}s, {len(art['files'])} files, {len(art['edges'])} edges")
    del art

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

    def timed(changed):
        best = None
        for _ in range(args.repeat):
            for key in changed:
                status, rec = cartograph2.classify_and_analyze(key, root)
                cache[key] = rec
            t0 = time.perf_counter()
            cartograph2.incremental_apply(state, ordered, cache, set(changed), set(), root)
            dt = time.perf_counter() - t0
            best = dt if best is None else min(best, dt)
        return best

    dt = timed([])
    print(f"update, nothing changed: {dt * 1000:.0f} ms ({100 * dt / full:.2f}% of full)")
    for rel in args.edit or DEFAULT_EDITS:
        key = os.path.join(root, rel)
        if key not in cache:
            print(f"skip {rel}: not analysed under {root}")
            continue
        before = dict(state["post"])
        dt = timed([key])
        refreshed = sum(1 for k, v in state["post"].items() if before.get(k) is not v)
        lang = state["meta"][key]["language"]
        print(f"update after editing {rel} ({lang}): {dt * 1000:.0f} ms ({100 * dt / full:.2f}% of full), "
              f"{refreshed} files resolved again")


if __name__ == "__main__":
    main()
