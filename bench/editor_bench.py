"""Block edit plus ledger append on a large real file, against a plain
Python read-splitlines-splice-write of the same file in the same run.

The corpus is the host's standard library: the .py file whose line count is
nearest 5,000 lines, copied into a temporary project as .txt (no parser, so
the syntax check has nothing to judge) and, reported apart, as .py. The
ledger holds 50 steps before every timed call.

    PYTHONPATH=build/<dir>/py:outside python3 bench/editor_bench.py [--runs 50]

Targets: the .txt median under 20 ms and at most 3x the plain Python median.
"""
import argparse
import os
import shutil
import statistics
import sysconfig
import tempfile
import time


def nearest_stdlib_file(want=5000):
    lib = sysconfig.get_paths()["stdlib"]
    best = None
    for name in sorted(os.listdir(lib)):
        path = os.path.join(lib, name)
        if not name.endswith(".py") or not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            n = sum(1 for _ in f)
        if best is None or abs(n - want) < abs(best[1] - want):
            best = (path, n)
    return best


def median_ms(fn, runs, before=None):
    times = []
    for _ in range(runs):
        if before:
            before()
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=50)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="editor-bench-")
    os.environ["SORVO_HOME"] = os.path.join(work, "home")
    import editor
    import keepsake

    source, lines = nearest_stdlib_file()
    root = os.path.join(work, "proj")
    os.makedirs(root)
    copies = {}
    for suffix in (".txt", ".py"):
        copies[suffix] = os.path.join(root, "big" + suffix)
        shutil.copyfile(source, copies[suffix])
    for i in range(50):
        editor.ledger_append(root, {"tool": "edit_lines", "path": "big.txt", "step": i})
    ledger = keepsake.project_dir(root) / editor.LEDGER_NAME
    ledger_bytes = ledger.read_bytes()
    mid = lines // 2
    block = "".join(f"    value_{i} = compute({i})  # replaced\n" for i in range(10))
    entry = {"tool": "edit_lines", "path": "big.txt", "start_line": mid, "end_line": mid + 9}

    def reset_ledger():
        ledger.write_bytes(ledger_bytes)

    def engine(path):
        def run():
            got = editor.apply_block(root, path, mid, mid + 9, block)
            assert "error" not in got, got
            editor.ledger_append(root, entry)
        return run

    plain_path = os.path.join(root, "plain.txt")
    shutil.copyfile(source, plain_path)

    def plain():
        with open(plain_path, encoding="utf-8") as f:
            text = f.read()
        parts = text.splitlines(keepends=True)
        parts[mid - 1:mid + 9] = block.splitlines(keepends=True)
        with open(plain_path, "w", encoding="utf-8") as f:
            f.write("".join(parts))

    engine(copies[".txt"])()  # warm-up
    plain()
    txt = median_ms(engine(copies[".txt"]), args.runs, reset_ledger)
    base = median_ms(plain, args.runs)
    py = median_ms(engine(copies[".py"]), args.runs, reset_ledger)
    print(f"file: {source} ({lines} lines, {os.path.getsize(source)} bytes)")
    print(f"apply_block + ledger_append, .txt: {txt:.2f} ms (median of {args.runs}; target < 20 ms)")
    print(f"plain Python read-splitlines-splice-write: {base:.2f} ms")
    print(f"ratio: {txt / base:.2f}x (target <= 3x)")
    print(f"apply_block + ledger_append, .py (with the syntax check): {py:.2f} ms")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
