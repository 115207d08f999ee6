"""Whole-tree compile against a bare tree-sitter parse of the same files.

Run by hand:  PYTHONPATH=build/<dir>/py:outside python3 bench/compile_bench.py [ROOT ...]

The default corpus is code nobody here wrote, already on the machine: the
host's own standard library and the C/C++ headers Debian installs under
/usr/include (libc6-dev, linux-libc-dev, libstdc++-*-dev; install them with
apt-get when missing). Nothing is copied or committed.

For every root, in fresh child processes so that peak memory is each phase's
own: (1) the baseline, a bare tree-sitter parse of every file the compile
parses (files read and languages chosen before the clock starts); (2) the
full compile, analyze_directory as a host calls it, records converted to
Python included; (3) the command line writing the compact JSON map.
Reported: seconds, compile/parse ratio (target <= 2), files per second and
peak resident memory.
"""
import json
import os
import resource
import subprocess
import sys
import sysconfig
import tempfile
import time


def default_roots():
    roots = [sysconfig.get_paths()["stdlib"], "/usr/include"]
    missing = [r for r in roots if not os.path.isdir(r)]
    if missing:
        sys.exit(f"corpus missing: {missing} (apt-get install libc6-dev linux-libc-dev libstdc++-12-dev)")
    return roots


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def phase_parse(root):
    import cartograph2
    import tallthread

    sys.path.append(os.path.join(os.path.dirname(tallthread.__file__), "_sorvo_native"))
    import _sorvo_testhooks as hooks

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
        jobs.append((lang, data))
    t0 = time.perf_counter()
    for lang, data in jobs:
        hooks.files_bare_parse(lang, data)
    seconds = time.perf_counter() - t0
    return {"parsed": len(jobs), "bytes": sum(len(d) for _, d in jobs), "seconds": seconds, "peak_mib": peak_mib()}


def phase_compile(root):
    import cartograph2

    t0 = time.perf_counter()
    art = cartograph2.analyze_directory(root)
    seconds = time.perf_counter() - t0
    walked = len(art["files"]) + art.get("unindexed_total", len(art.get("unindexed", [])))
    reasons = {}
    for row in art.get("unindexed", []):
        reasons[row["reason"]] = reasons.get(row["reason"], 0) + 1
    return {"walked": walked, "analysed": len(art["files"]), "edges": len(art["edges"]), "unindexed": reasons,
            "seconds": seconds, "peak_mib": peak_mib()}


def phase_cli(root):
    import cartograph2

    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "map.json")
        sys.argv = ["cartograph2", root, "--out", out]
        t0 = time.perf_counter()
        with open(os.devnull, "w") as null:
            saved, sys.stdout = sys.stdout, null
            try:
                cartograph2._main()
            finally:
                sys.stdout = saved
        seconds = time.perf_counter() - t0
        size = os.path.getsize(out)
    return {"seconds": seconds, "map_mib": size / 2**20, "peak_mib": peak_mib()}


PHASES = {"parse": phase_parse, "compile": phase_compile, "cli": phase_cli}


def child(phase, root):
    p = subprocess.run([sys.executable, __file__, "--phase", phase, root], capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"{phase} on {root} failed:\n{p.stderr}")
    return json.loads(p.stdout.strip().splitlines()[-1])


def main(argv):
    if len(argv) >= 3 and argv[0] == "--phase":
        print(json.dumps(PHASES[argv[1]](argv[2])))
        return
    roots = argv or default_roots()
    print(f"analysis threads: {min(len(os.sched_getaffinity(0)), 8)} (one per available core, at most 8)")
    total = {"parse": 0.0, "compile": 0.0, "cli": 0.0, "walked": 0, "parsed": 0}
    for root in roots:
        parse, comp, cli = child("parse", root), child("compile", root), child("cli", root)
        print(f"{root}")
        print(f"  walked {comp['walked']} files, analysed {comp['analysed']}, parsed by baseline {parse['parsed']} "
              f"({parse['bytes'] / 2**20:.1f} MiB), unindexed {comp['unindexed']}, edges {comp['edges']}")
        print(f"  bare parse   {parse['seconds']:8.2f} s   peak {parse['peak_mib']:7.0f} MiB")
        print(f"  compile      {comp['seconds']:8.2f} s   peak {comp['peak_mib']:7.0f} MiB   "
              f"ratio {comp['seconds'] / parse['seconds']:.2f}x   {comp['walked'] / comp['seconds']:.0f} files/s")
        print(f"  command line {cli['seconds']:8.2f} s   peak {cli['peak_mib']:7.0f} MiB   map {cli['map_mib']:.1f} MiB")
        total["parse"] += parse["seconds"]
        total["compile"] += comp["seconds"]
        total["cli"] += cli["seconds"]
        total["walked"] += comp["walked"]
        total["parsed"] += parse["parsed"]
    if len(roots) > 1:
        print(f"total: {total['walked']} files walked, {total['parsed']} parsed; bare parse {total['parse']:.2f} s, "
              f"compile {total['compile']:.2f} s, ratio {total['compile'] / total['parse']:.2f}x, "
              f"{total['walked'] / total['compile']:.0f} files/s; command line {total['cli']:.2f} s")


if __name__ == "__main__":
    main(sys.argv[1:])
