"""Map base layer cost against the compile of the same tree, in one run.

Run by hand:  PYTHONPATH=build/<dir>/py:outside python3 bench/basefacts_bench.py [ROOT]

Default tree: the host's own standard library (code nobody here wrote). The
map is compiled once with analyze_directory (timed as the baseline), then
basefacts.parse and basefacts.build_skims run on it, best of three.
"""
import sys
import sysconfig
import time

import basefacts
import cartograph2


def best_of(n, fn):
    best, out = None, None
    for _ in range(n):
        t = time.perf_counter()
        out = fn()
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    return best, out


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else sysconfig.get_paths()["stdlib"]
    t = time.perf_counter()
    data = cartograph2.analyze_directory(root)
    compile_s = time.perf_counter() - t
    parse_s, enriched = best_of(3, lambda: basefacts.parse(data))
    skims_s, skims = best_of(3, lambda: basefacts.build_skims(data, enriched["candidate_edges"], None))
    print(f"tree: {root}: {len(data['files'])} files, {len(enriched['symbols'])} symbols, {len(skims)} skims")
    print(f"compile            {compile_s:8.3f} s")
    print(f"parse              {parse_s:8.3f} s  ({parse_s / compile_s:6.1%} of compile)")
    print(f"build_skims        {skims_s:8.3f} s  ({skims_s / compile_s:6.1%} of compile)")
    print(f"parse + skims      {parse_s + skims_s:8.3f} s  ({(parse_s + skims_s) / compile_s:6.1%} of compile)")


if __name__ == "__main__":
    main()
