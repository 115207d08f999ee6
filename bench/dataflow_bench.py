"""Data-flow, call-path and source-read latency on a real code map.

Run by hand:  PYTHONPATH=build/<dir>/py:outside python3 bench/dataflow_bench.py [ROOT]

Default tree: the host's own standard library (code nobody here wrote),
compiled by cartograph2. With a fixed seed, 100 random functions (and 100
random pairs of them, most unconnected):
  - p99 of backflow, forwardflow and trace_path (target: under 10 ms each);
  - p99 of read_source of 100 symbols (target: under 1 ms), against reading
    and splitting the same files in Python in the same run (the ratio is
    reported).
Tables are typed per scope on first use, inside the timed queries; the
process's one-time start-up (regexes, Unicode tables) is timed apart.
"""
import random
import sys
import sysconfig
import time

import cartograph2
import colloquy

SEED = 20
GOAL_WALK_MS = 10.0
GOAL_READ_MS = 1.0


def p99(fn, args):
    times = []
    for a in args:
        t = time.perf_counter()
        fn(*a) if isinstance(a, tuple) else fn(a)
        times.append(time.perf_counter() - t)
    times.sort()
    return times[min(len(times) - 1, int(len(times) * 0.99))] * 1000


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else sysconfig.get_paths()["stdlib"]
    t = time.perf_counter()
    data = cartograph2.analyze_directory(root)
    print(f"map of {root}: {len(data['files'])} files in {time.perf_counter() - t:.1f} s")
    idx = colloquy.CodeIndex(data, root)
    rng = random.Random(SEED)
    funcs = sorted(k for k, n in idx.nodes.items() if n.get("UI_category") == "function")
    picked = rng.sample(funcs, 100)
    pairs = [(rng.choice(funcs), rng.choice(funcs)) for _ in range(100)]

    # One-time costs of the process (regex compilation, the text layer's
    # Unicode tables), timed apart from the queries.
    t = time.perf_counter()
    idx.backflow(picked[0])
    idx._origins_of_expr("a + b", picked[0], 1, 6, set(), [])
    print(f"first walk (process start-up): {(time.perf_counter() - t) * 1000:.1f} ms")

    ok = True
    for name, fn, args in [("backflow", idx.backflow, picked), ("forwardflow", idx.forwardflow, picked),
                           ("trace_path", idx.trace_path, pairs)]:
        ms = p99(fn, args)
        ok &= ms < GOAL_WALK_MS
        print(f"{name:12s} p99 {ms:7.3f} ms (goal < {GOAL_WALK_MS} ms)")

    def baseline(sym):
        node = idx.nodes[sym]
        with open(f"{root}/{node['path']}", encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        return "\n".join(lines[node["start_line"] - 1:node["end_line"]])

    read = p99(idx.read_source, picked)
    base = p99(baseline, picked)
    ok &= read < GOAL_READ_MS
    print(f"read_source  p99 {read:7.3f} ms (goal < {GOAL_READ_MS} ms); Python read+split p99 {base:.3f} ms; "
          f"ratio {read / base:.2f}")
    print("all goals met" if ok else "GOAL MISSED")


if __name__ == "__main__":
    main()
