"""Agent support: the restricted shell and the tool-result encoder against
plain baselines on the host's standard library, in the same run.

- Restricted shell: `wc -l` and `grep -c` on stdlib files, rooted at the
  stdlib directory, against `subprocess.run` of the same argument vector with
  the same working directory and environment. Target: median overhead < 10 ms.
- `_safe_json("read_source", ...)` on a record of about 1 MB built from stdlib
  sources, in its source form and in its JSON fallback (a record without a
  source text), against `json.dumps` of the same record. Target: <= 1.5x.
- A TOON tool's `_safe_json` against bare `toon_format.encode` of the same
  record. Target: <= 1.5x. The encoder's own cost against `json.dumps` is
  printed for reference (no target).

    PYTHONPATH=build/<dir>/py:outside python3 bench/support_bench.py [--runs 30]
"""
import argparse
import json
import os
import statistics
import subprocess
import sysconfig
import time


def median_ms(fn, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)


def stdlib_files(limit):
    lib = sysconfig.get_paths()["stdlib"]
    names = sorted(n for n in os.listdir(lib) if n.endswith(".py") and os.path.isfile(os.path.join(lib, n)))
    return lib, names[:limit]


def source_record(lib, names, size=1_000_000):
    parts, total = [], 0
    for name in names:
        with open(os.path.join(lib, name), encoding="utf-8", errors="replace") as f:
            text = f.read()
        parts.append(text)
        total += len(text)
        if total >= size:
            break
    source = "".join(parts)[:size]
    return {"id": "os.py::<module>", "path": "os.py", "start_line": 1, "end_line": source.count("\n") + 1,
            "source": source}


def symbols_record(lib, names, size=1_000_000):
    rows, total = [], 0
    for name in names:
        with open(os.path.join(lib, name), encoding="utf-8", errors="replace") as f:
            for n, line in enumerate(f, 1):
                s = line.strip()
                if s.startswith(("def ", "class ")):
                    row = {"id": f"{name}::{s[4:40]}", "path": name, "line": n, "kind": s.split()[0], "text": s[:80]}
                    rows.append(row)
                    total += sum(len(str(v)) for v in row.values())
        if total >= size:
            break
    return {"query": "def", "matches": rows, "count": len(rows)}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=30)
    args = ap.parse_args()
    import colloquy
    import toon_format

    lib, names = stdlib_files(400)
    ok = True

    # Restricted shell against a bare subprocess of the same argv.
    path = os.environ.get("PATH") or "/usr/bin:/bin"
    env = {"PATH": ":".join(p for p in path.split(":") if p.startswith("/")) or "/usr/bin:/bin"}
    for argv in (["wc", "-l", "os.py", "typing.py"], ["grep", "-c", "def", "os.py"]):
        command = " ".join(argv)
        got = colloquy.run_restricted_shell(lib, command)
        want = subprocess.run(argv, cwd=lib, env=env, capture_output=True, text=True)
        assert got.get("stdout") == want.stdout, (got, want.stdout)
        ours = median_ms(lambda: colloquy.run_restricted_shell(lib, command), args.runs)
        bare = median_ms(lambda: subprocess.run(argv, cwd=lib, env=env, capture_output=True, text=True), args.runs)
        over = ours - bare
        ok &= over < 10
        print(f"restricted {command!r}: {ours:.2f} ms vs subprocess.run {bare:.2f} ms, overhead {over:+.2f} ms"
              f" (target < 10 ms)")

    # Source form and JSON fallback of read_source against json.dumps.
    rec = source_record(lib, names)
    fallback = {"error": "no match", "candidates": symbols_record(lib, names)["matches"]}
    for label, obj in (("source form", rec), ("JSON fallback", fallback)):
        ours = median_ms(lambda: colloquy._safe_json("read_source", obj), args.runs)
        bare = median_ms(lambda: json.dumps(obj), args.runs)
        ok &= ours <= 1.5 * bare
        print(f"_safe_json read_source, {label} ({len(json.dumps(obj)) / 1e6:.2f} MB JSON): {ours:.2f} ms vs"
              f" json.dumps {bare:.2f} ms = {ours / bare:.2f}x (target <= 1.5x)")

    # A TOON tool against the bare encoder.
    syms = symbols_record(lib, names)
    ours = median_ms(lambda: colloquy._safe_json("search_symbols", syms), max(3, args.runs // 5))
    toon = median_ms(lambda: toon_format.encode(syms), max(3, args.runs // 5))
    plain = median_ms(lambda: json.dumps(syms), args.runs)
    ok &= ours <= 1.5 * toon
    print(f"_safe_json search_symbols ({len(syms['matches'])} rows): {ours:.1f} ms vs toon_format.encode"
          f" {toon:.1f} ms = {ours / toon:.2f}x (target <= 1.5x)")
    print(f"toon_format.encode vs json.dumps {plain:.2f} ms = {toon / plain:.1f}x (reference)")
    print("targets met" if ok else "TARGETS MISSED")
    return 0 if ok else 1


if __name__ == "__main__":
    raise SystemExit(main())
