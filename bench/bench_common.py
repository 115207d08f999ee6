"""Helpers shared by the benchmarks of the agent's caches and re-index."""
import os
import shutil
import time


def best(fn, repeat, before=None):
    """The best of repeat timed calls of fn; before runs untimed ahead of
    each, and the result is dropped after the clock is read."""
    times = []
    for _ in range(repeat):
        if before:
            before()
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
        del result
    return min(times)


def copy_tree(src, dst):
    """A copy of a corpus tree without byte-code caches, links kept as links."""
    shutil.copytree(os.path.realpath(src), dst, symlinks=True, ignore=shutil.ignore_patterns("__pycache__"))
    return dst
