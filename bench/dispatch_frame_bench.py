"""Cost of the tool-call frame (coercion, dispatch, error guard, trace, live
activity, progress) over the bare dispatcher, on the same input in the same run.

Corpus: the host standard library's `json` package, compiled into a code index.
Target: frame overhead under 1 ms per call.

    python bench/dispatch_frame_bench.py [--calls N]
"""
import argparse
import json
import os
import pathlib
import tempfile
import time

import cartograph2
import colloquy


class Session:
    def __init__(self):
        self.live_activity = []
        self._activity_seq = 0
        self.progress = 0
        self.model_id = "claude-sonnet-5-5"

    def _record_narration(self, text):
        pass


def best(fn, calls, rounds=5):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        times.append((time.perf_counter() - start) / calls)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--calls", type=int, default=2000)
    args = ap.parse_args()
    root = pathlib.Path(json.__file__).parent
    idx = colloquy.CodeIndex(cartograph2.analyze_directory(str(root)), source_root=root)
    session = Session()
    with tempfile.TemporaryDirectory() as tmp:
        os.environ["SORVO_TOOL_TRACE"] = os.path.join(tmp, "trace.jsonl")
        framed = best(lambda: colloquy.run_index_tool(
            idx, "read_reference", {"topic": "nope", "progress": 40}, session), args.calls)
        bare = best(lambda: colloquy._run_index_tool(
            idx, "read_reference", {"topic": "nope", "progress": 40}, session), args.calls)
        session.live_activity.clear()
    print(f"index of {root} ({len(idx.nodes)} symbols)")
    print(f"run_index_tool: {framed * 1e6:.1f} us/call; _run_index_tool: {bare * 1e6:.1f} us/call")
    print(f"frame overhead: {(framed - bare) * 1e3:.3f} ms/call (target < 1 ms)")


if __name__ == "__main__":
    main()
