"""Code index cost on a real code map, against json.loads of the same map text.

Run by hand:  PYTHONPATH=build/<dir>/py:outside python3 bench/code_index_bench.py [ROOT]

Default tree: the host's own standard library (code nobody here wrote),
compiled by cartograph2 and dumped to JSON text in a temporary file. Measured
in one run:
  - construction of CodeIndex vs json.loads of the map text (best of 3 each;
    target: at most 1.5x);
  - p99 latency of search_symbols, get_definition and get_callers over 2,000
    seeded labels and ids, the first pass right after construction and a
    repeated one (target: under 1 ms), and of call_tree (both
    directions) and get_hierarchy (target: under 10 ms);
  - resident memory growth of building the index vs that of json.loads, each
    in a fresh subprocess (target: the index grows at most as much).
"""
import json
import os
import random
import subprocess
import sys
import sysconfig
import tempfile
import time

import cartograph2
import colloquy
from basefacts_bench import best_of

RSS_PROBE = r"""
import json, sys
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
text = open(sys.argv[1], encoding="utf-8").read()
if sys.argv[2] == "json":
    before = rss(); data = json.loads(text); after = rss()
else:
    import colloquy
    data = json.loads(text); before = rss(); idx = colloquy.CodeIndex(data); after = rss()
print(after - before)
"""


def p99(fn, args):
    times = []
    for a in args:
        t = time.perf_counter()
        fn(a)
        times.append(time.perf_counter() - t)
    times.sort()
    return times[min(len(times) - 1, int(len(times) * 0.99))] * 1000


def rss_growth(path, mode):
    out = subprocess.run([sys.executable, "-c", RSS_PROBE, path, mode], capture_output=True, text=True, check=True,
                         env=dict(os.environ))
    return int(out.stdout.strip())


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else sysconfig.get_paths()["stdlib"]
    text = json.dumps(cartograph2.analyze_directory(root))
    with tempfile.NamedTemporaryFile("w", suffix=".map.json", delete=False, encoding="utf-8") as f:
        f.write(text)
        path = f.name
    try:
        loads_s, data = best_of(3, lambda: json.loads(text))
        build_s, idx = best_of(3, lambda: colloquy.CodeIndex(data))
        print(f"map: {root}: {len(text) / 1e6:.1f} MB, {len(idx.nodes)} nodes")
        print(f"json.loads        {loads_s:8.3f} s")
        print(f"CodeIndex         {build_s:8.3f} s  ({build_s / loads_s:5.2f}x json.loads; target <= 1.5x)")

        rng = random.Random(0)
        ids = list(idx.nodes)
        seeds = [rng.choice(ids) if i % 2 else idx.nodes[rng.choice(ids)]["label"] for i in range(2000)]
        for name, fn in (("search_symbols", idx.search_symbols), ("get_definition", idx.get_definition),
                         ("get_callers", idx.get_callers)):
            first = p99(fn, seeds)
            print(f"{name:17s} p99 {first:7.3f} ms, repeated {p99(fn, seeds):7.3f} ms  (target < 1 ms)")
        tree_seeds = [rng.choice(ids) for _ in range(500)]
        for name, fn in (("call_tree fwd", lambda s: idx.call_tree(s, "forward")),
                         ("call_tree rev", lambda s: idx.call_tree(s, "reverse")),
                         ("get_hierarchy", idx.get_hierarchy)):
            print(f"{name:17s} p99 {p99(fn, tree_seeds):7.3f} ms  (target < 10 ms)")

        idx = data = None
        grow_json = rss_growth(path, "json")
        grow_index = rss_growth(path, "index")
        print(f"RSS growth        json.loads {grow_json / 1e6:8.1f} MB, CodeIndex {grow_index / 1e6:8.1f} MB "
              f"({grow_index / grow_json:5.2f}x; target <= 1x)")
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
