"""Whole-tree compile: the five ratios of the code map's speed and memory.

Run by hand:  PYTHONPATH=build/<dir>/py:outside python3 bench/compile_bench.py [--cores N,..] [--repeat N] [--no-incremental] [ROOT ...]

The default corpus is code nobody here wrote, already on the machine: the
host's own standard library and the C/C++ headers Debian installs under
/usr/include (libc6-dev, linux-libc-dev, libstdc++-*-dev; install them with
apt-get when missing). Nothing is copied into the repository.

Every run is a fresh child process pinned to its cores with
sched_setaffinity (the compile's default thread count follows them), so peak
memory is each run's own. The parse, each command-line run and ctags are
timed --repeat times (default 3) and the best time is kept, with the highest
peak of those runs: on a shared machine a single run mostly measures the
neighbours. They run in rounds, each round one run of every one of them, so
that a slow spell of the machine falls on all the figures a ratio compares,
not on one of them alone. Per root:
  parse        bare tree-sitter parse of every file the compile parses, one
               thread (files read and languages chosen before the clock starts)
  cli c        the command line writing the compact map to a file, on c cores,
               in a process of its own (its peak is the compile's alone; the
               time and the minor page faults are those of cartograph2._main())
  compile      analyze_directory as a host calls it (records converted to
               Python included), on every core up to 8
  process      the command line as a whole fresh process on the widest core
               count, spawn to exit (best of three), as ctags is timed; and
               the start-up alone: `import cartograph2` time and resident
               memory against a bare interpreter
  ctags        `ctags -R` on the same tree, when ctags is installed
  incremental  one file edited (a comment line inserted, every later line
               moves) and incremental_apply with that key changed, against
               the full compile; the tree is copied to a temporary directory
The goals, printed as ratios with "ok" or "MISS":
  1. one-core command line <= 1.5x the bare parse
  2. c cores (2 <= c <= min(8, available)): wall <= 1.25 * (one-core wall / c) + 0.15 s
  3. peak memory of the widest command-line run <= 8x the source bytes
  4. the command line on min(8, available) cores faster than ctags -R
  5. the incremental update <= 2% of the full compile
"""
import argparse
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import copy_tree  # noqa: E402

# A file each corpus edits for the incremental run (the first analysed file when absent).
EDIT_CANDIDATES = ["json/decoder.py", "email/message.py", "zlib.h", "stdio.h"]


def default_roots():
    roots = [sysconfig.get_paths()["stdlib"], "/usr/include"]
    missing = [r for r in roots if not os.path.isdir(r)]
    if missing:
        sys.exit(f"corpus missing: {missing} (apt-get install libc6-dev linux-libc-dev libstdc++-12-dev)")
    return roots


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def hooks_module():
    import tallthread

    sys.path.append(os.path.join(os.path.dirname(tallthread.__file__), "_sorvo_native"))
    import _sorvo_testhooks

    return _sorvo_testhooks


def parse_jobs(root):
    import cartograph2

    ext = cartograph2.EXTENSION_TO_LANGUAGE
    cpp_only = cartograph2._CPP_ONLY_RE
    jobs = []
    for path in cartograph2.iter_files(root):
        name = os.path.basename(path)
        dot = name.rfind(".")
        lang = ext.get(name[dot:].lower()) if dot > 0 else None
        if not lang:
            continue
        with open(path, "rb") as f:
            data = f.read()
        text = data.decode("utf-8", "replace")
        if text and max(map(len, text.splitlines() or [""])) > cartograph2.MAX_ANALYZED_LINE:
            continue  # the compile declines it before parsing
        if lang == "c" and name.lower().endswith(".h") and cpp_only is not None and cpp_only.search(text):
            lang = "cpp"
        jobs.append((path, lang, data))
    return jobs


def phase_parse(root):
    hooks = hooks_module()
    jobs = parse_jobs(root)
    for lang in {lang for _, lang, _ in jobs}:
        hooks.grammar_status(lang)  # grammars load on first use: not on the clock
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    t0 = time.perf_counter()
    for _, lang, data in jobs:
        hooks.files_bare_parse(lang, data)
    seconds = time.perf_counter() - t0
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
    return {"parsed": len(jobs), "bytes": sum(len(d) for _, _, d in jobs), "seconds": seconds, "faults": faults}


def phase_compile(root):
    import cartograph2

    t0 = time.perf_counter()
    art = cartograph2.analyze_directory(root)
    seconds = time.perf_counter() - t0
    walked = len(art["files"]) + art.get("unindexed_total", len(art.get("unindexed", [])))
    return {"walked": walked, "analysed": len(art["files"]), "edges": len(art["edges"]), "seconds": seconds,
            "peak_mib": peak_mib()}


def phase_cli(root):
    # The command line runs in a process of its own, as a user runs it: the
    # peak is the compile's, not that of this harness's imports.
    with tempfile.TemporaryDirectory() as tmp:
        out, result = os.path.join(tmp, "map.json"), os.path.join(tmp, "result")
        subprocess.run([sys.executable, "-c", CLI_TIMED, root, out, result], check=True, stdout=subprocess.DEVNULL)
        with open(result) as f:
            seconds, peak, faults = map(float, f.read().split())
        size = os.path.getsize(out)
    return {"seconds": seconds, "map_mib": size / 2**20, "peak_mib": peak, "faults": int(faults)}


def comment_line(path):
    return "# edited\n" if path.endswith((".py", ".rb", ".sh")) else "// edited\n"


def phase_incremental(root):
    from concurrent.futures import ThreadPoolExecutor

    import cartograph2

    with tempfile.TemporaryDirectory() as tmp:
        tree = copy_tree(root, os.path.join(tmp, "tree"))
        t0 = time.perf_counter()
        art = cartograph2.analyze_directory(tree)
        full = time.perf_counter() - t0
        del art
        paths = list(cartograph2.iter_files(tree, None))
        with ThreadPoolExecutor(min(8, len(os.sched_getaffinity(0)))) as pool:
            outcomes = list(pool.map(lambda p: cartograph2.classify_and_analyze(p, tree), paths))
        ordered = [p for p, (status, _) in zip(paths, outcomes) if status == "ok"]
        cache = {p: rec for p, (status, rec) in zip(paths, outcomes) if status == "ok"}
        del outcomes
        state = cartograph2.incremental_state()
        cartograph2.incremental_apply(state, ordered, cache, set(ordered), set(), tree)
        key = next((os.path.join(tree, c) for c in EDIT_CANDIDATES if os.path.join(tree, c) in cache), ordered[0])
        with open(key, encoding="utf-8", errors="surrogateescape") as f:
            original = f.read()
        best = None
        for _ in range(3):
            with open(key, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(comment_line(key) + original)
            cache[key] = cartograph2.classify_and_analyze(key, tree)[1]
            t0 = time.perf_counter()
            core = cartograph2.incremental_apply(state, ordered, cache, {key}, set(), tree)
            dt = time.perf_counter() - t0
            del core
            best = dt if best is None else min(best, dt)
            with open(key, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(original)
            cache[key] = cartograph2.classify_and_analyze(key, tree)[1]
            cartograph2.incremental_apply(state, ordered, cache, {key}, set(), tree)
    return {"full": full, "update": best, "edited": os.path.relpath(key, tree)}


PHASES = {"parse": phase_parse, "compile": phase_compile, "cli": phase_cli, "incremental": phase_incremental}


def child(phase, root, cores):
    p = subprocess.run([sys.executable, __file__, "--phase", phase, root], capture_output=True, text=True,
                       preexec_fn=pinned(cores))
    if p.returncode != 0:
        sys.exit(f"{phase} on {root} failed:\n{p.stderr}")
    return json.loads(p.stdout.strip().splitlines()[-1])


# `_main()` alone is timed: start-up and exit are reported apart.
CLI_TIMED = """\
import resource, sys, time
import cartograph2
root, out, result = sys.argv[1:4]
sys.argv = ["cartograph2", root, "--out", out]
faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
t0 = time.perf_counter()
cartograph2._main()
seconds = time.perf_counter() - t0
usage = resource.getrusage(resource.RUSAGE_SELF)
with open(result, "w") as f:
    f.write(f"{seconds} {usage.ru_maxrss / 1024} {usage.ru_minflt - faults}")
"""
CLI_PROCESS = ("import sys, cartograph2; sys.argv = ['cartograph2', sys.argv[1], '--out', sys.argv[2]]; "
               "cartograph2._main()")
STARTUP = """\
import sys, time
t0 = time.perf_counter()
if sys.argv[1] == "import":
    import cartograph2
seconds = time.perf_counter() - t0
with open("/proc/self/statm") as f:
    rss = int(f.read().split()[1]) * 4096 / 2**20
print(seconds, rss)
"""


def best_of(runs):
    """The fastest of the runs, with the highest peak any of them reached."""
    best = min(runs, key=lambda r: r["seconds"])
    if "peak_mib" in best:
        best = dict(best, peak_mib=max(r["peak_mib"] for r in runs))
    return best


def rounds(timed, repeat):
    """Runs every (name, run) of `timed` once per round, `repeat` rounds; the runs of each name."""
    runs = {name: [] for name, _ in timed}
    for _ in range(repeat):
        for name, run in timed:
            runs[name].append(run())
    return runs


def pinned(cores):
    cpus = sorted(os.sched_getaffinity(0))[:cores]
    return lambda: os.sched_setaffinity(0, cpus)


def process_seconds(root, cores, repeat=3):
    """The command line as a fresh process, spawn to exit; the best of `repeat`."""
    best = None
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(repeat):
            t0 = time.perf_counter()
            subprocess.run([sys.executable, "-c", CLI_PROCESS, root, os.path.join(tmp, "map.json")], check=True,
                           stdout=subprocess.DEVNULL, preexec_fn=pinned(cores))
            seconds = time.perf_counter() - t0
            best = seconds if best is None else min(best, seconds)
    return best


def startup(repeat=5):
    """(import seconds, resident MiB after it, resident MiB of a bare interpreter); best of `repeat`."""
    def run(what):
        rows = [subprocess.run([sys.executable, "-c", STARTUP, what], check=True, capture_output=True, text=True,
                               preexec_fn=pinned(1)).stdout.split() for _ in range(repeat)]
        return min(float(r[0]) for r in rows), min(float(r[1]) for r in rows)
    seconds, rss = run("import")
    return seconds, rss, run("bare")[1]


def ctags_run(ctags, root):
    with tempfile.TemporaryDirectory() as tmp:
        t0 = time.perf_counter()
        subprocess.run([ctags, "-R", "-f", os.path.join(tmp, "tags"), root], capture_output=True)
        return {"seconds": time.perf_counter() - t0}


def verdict(ok):
    return "ok" if ok else "MISS"


def bench_root(root, core_counts, incremental, repeat):
    widest = core_counts[-1]
    ctags = shutil.which("ctags")
    timed = [("parse", lambda: child("parse", root, 1))]
    timed += [(c, lambda c=c: child("cli", root, c)) for c in [1] + core_counts]
    if ctags:
        timed.append(("ctags", lambda: ctags_run(ctags, root)))
    runs = rounds(timed, repeat)
    parse = best_of(runs.pop("parse"))
    tags = best_of(runs.pop("ctags"))["seconds"] if ctags else None
    cli = {c: best_of(r) for c, r in runs.items()}
    comp = child("compile", root, widest)
    mib = parse["bytes"] / 2**20
    print(f"{root}")
    print(f"  walked {comp['walked']} files, analysed {comp['analysed']}, parsed by baseline {parse['parsed']} "
          f"({mib:.1f} MiB), edges {comp['edges']}")
    print(f"  bare parse, 1 thread      {parse['seconds']:7.2f} s   page faults {parse['faults']}")
    for c, r in cli.items():
        print(f"  command line, {c} core(s)  {r['seconds']:7.2f} s   peak {r['peak_mib']:6.0f} MiB   "
              f"map {r['map_mib']:.1f} MiB   page faults {r['faults']}")
    print(f"  analyze_directory, {widest} cores {comp['seconds']:7.2f} s   peak {comp['peak_mib']:6.0f} MiB")
    whole = process_seconds(root, widest)
    print(f"  command line as a process, {widest} core(s) {whole:5.2f} s spawn to exit "
          f"({whole - cli[widest]['seconds']:.2f} s of it outside _main)")
    one = cli[1]["seconds"]
    r1 = one / parse["seconds"]
    print(f"  1. one core / bare parse: {r1:.2f}x (<= 1.5x) {verdict(r1 <= 1.5)}")
    for c in core_counts:
        bound = 1.25 * one / c + 0.15
        got = cli[c]["seconds"]
        print(f"  2. {c} cores: {got:.2f} s vs bound {bound:.2f} s ({got / bound:.2f} of it; "
              f"{got / parse['seconds']:.2f}x the bare parse) {verdict(got <= bound)}")
    peak = max(r["peak_mib"] for r in cli.values())
    print(f"  3. peak memory / source bytes: {peak / mib:.1f}x (<= 8x) {verdict(peak / mib <= 8)}")
    if tags is not None:
        r4 = cli[widest]["seconds"] / tags
        print(f"  4. {widest} cores / ctags -R ({tags:.2f} s): {r4:.2f}x (< 1x) {verdict(r4 < 1)}; "
              f"as a whole process {whole / tags:.2f}x")
    if incremental:
        inc = child("incremental", root, widest)
        r5 = inc["update"] / inc["full"]
        print(f"  5. incremental update after editing {inc['edited']}: {inc['update'] * 1000:.0f} ms of "
              f"{inc['full']:.2f} s full = {100 * r5:.2f}% (<= 2%) {verdict(r5 <= 0.02)}")


def main(argv):
    if len(argv) >= 3 and argv[0] == "--phase":
        print(json.dumps(PHASES[argv[1]](argv[2])))
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("roots", nargs="*")
    ap.add_argument("--cores", help="comma-separated core counts for goal 2 (default 2..min(8, available))")
    ap.add_argument("--repeat", type=int, default=3, help="runs per timing, the best kept (default 3)")
    ap.add_argument("--no-incremental", action="store_true")
    args = ap.parse_args(argv)
    avail = len(os.sched_getaffinity(0))
    counts = [int(c) for c in args.cores.split(",")] if args.cores else list(range(2, min(8, avail) + 1))
    counts = sorted(c for c in counts if 2 <= c <= avail) or [1]
    if args.repeat < 1:
        ap.error("--repeat must be at least 1")
    print(f"cores available: {avail}; scaling measured on {counts}; best of {args.repeat} runs")
    seconds, rss, bare = startup()
    print(f"start-up: import cartograph2 {seconds * 1000:.0f} ms, resident {rss:.1f} MiB "
          f"({rss - bare:.1f} MiB over a bare interpreter)")
    for root in args.roots or default_roots():
        bench_root(root, counts, not args.no_incremental, args.repeat)


if __name__ == "__main__":
    main(sys.argv[1:])
