"""Engine cost of one tool round of a chat question (prompt assembly, dispatch,
stubbing and compaction checks, transcript), apart from the provider's time.

A session over the code map of a host standard-library package asks one
question that runs N tool rounds (list_files, search_symbols, read_source in
turn) on a history seeded near 100000 estimated tokens, against the scripted
local provider, which answers each request after a fixed delay and measures
its own serve time. Per round: the question's wall time minus the serve time
the server measured in the same run, divided by the requests. Both providers.
Target: under 5% of a 1-second turn (50 ms).

    python bench/session_round_bench.py [--rounds N] [--delay S] [--package NAME]
"""
import argparse
import importlib
import json
import os
import pathlib
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests/colloquy/session"))

import anthropic  # noqa: E402
import openai  # noqa: E402

import cartograph2  # noqa: E402
import colloquy  # noqa: E402
from fake_provider import FakeProvider, call, claude, gpt, text, tool_use  # noqa: E402

# Small results, so the rounds stay under the compaction mark and only the rounds are timed.
TOOLS = [("list_files", {"path": "mime"}), ("search_symbols", {"query": "decode"}), ("read_source", {"name_or_id": "decode_b"})]


def seeded_history(provider_kind, tokens):
    """Earlier rounds of plain text worth about `tokens` estimated tokens."""
    msgs = [{"role": "system", "content": "sys"}] if provider_kind == "openai" else []
    chunk = "earlier context " * 500
    while sum(len(json.dumps(m)) for m in msgs) // 4 < tokens:
        msgs.append({"role": "user", "content": chunk})
        msgs.append({"role": "assistant", "content": chunk if provider_kind == "openai" else [
            {"type": "text", "text": chunk}]})
    return msgs


def script(kind, rounds, delay):
    steps = []
    for i in range(rounds):
        name, args = TOOLS[i % len(TOOLS)]
        if kind == "anthropic":
            steps.append(claude(text(f"round {i}"), tool_use(f"t{i}", name, args), delay=delay))
        else:
            steps.append(gpt(f"round {i}", call(0, f"c{i}", name, json.dumps(args)), finish="tool_calls", delay=delay))
    steps.append(claude(text("done"), delay=delay) if kind == "anthropic" else gpt("done", delay=delay))
    return steps


def _listing_stand_in(self, path=""):
    # Root listing for the prompt, until the index has its own.
    base = pathlib.Path(self.source_root) / path
    return {"path": path, "files": sorted(p.name for p in base.iterdir() if p.is_file()), "dirs": []}


def run(kind, data, root, rounds, delay, history_tokens):
    fake = FakeProvider()
    try:
        session = colloquy.ChatSession(data, "sonnet" if kind == "anthropic" else "gpt", source_root=str(root))
        if kind == "anthropic":
            session.client = anthropic.Anthropic(base_url=fake.url, api_key="bench-key", max_retries=0)
        else:
            session.client = openai.OpenAI(base_url=fake.url + "/v1", api_key="bench-key", max_retries=0)
        session.messages[:] = seeded_history(kind, history_tokens)
        fake.add(*script(kind, rounds, delay))
        start = time.perf_counter()
        session.ask("walk the package")
        wall = time.perf_counter() - start
        served = sum(fake.serve_seconds)
        requests = len(fake.requests)
        if "_(compacting" in session.transcript:
            print(f"note: {kind}: the history crossed the compaction mark, so a summary request was timed too")
        return (wall - served) / requests, requests, sum(len(json.dumps(m, default=str)) for m in session.messages) // 4
    finally:
        fake.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=20)
    ap.add_argument("--delay", type=float, default=1.0)
    ap.add_argument("--package", default="email")
    ap.add_argument("--history", type=int, default=100_000)
    args = ap.parse_args()
    root = pathlib.Path(importlib.import_module(args.package).__file__).parent
    data = cartograph2.analyze_directory(str(root))
    if not hasattr(colloquy.CodeIndex, "list_files"):
        colloquy.CodeIndex.list_files = _listing_stand_in
    if not hasattr(colloquy, "_bottom_up_edit_order"):  # no edit tools in this build: calls keep their order
        colloquy._bottom_up_edit_order = lambda index, root, calls: (list(range(len(calls))), {})
    with tempfile.TemporaryDirectory() as home:
        os.environ.update({"SORVO_HOME": home, "ANTHROPIC_API_KEY": "bench-key", "NONANTHROPIC_API_KEY": "bench-key",
                           "SORVO_TOKEN": "bench-key"})
        for kind in ("anthropic", "openai"):
            run(kind, data, root, 1, 0, 1_000)  # warm-up: the client library's first-use imports
            per_round, requests, tokens = run(kind, data, root, args.rounds, args.delay, args.history)
            share = per_round / args.delay * 100 if args.delay else float("nan")
            print(f"{kind:9s}  {requests} requests  history ~{tokens} tokens  engine {per_round * 1000:7.2f} ms/round"
                  f"  ({share:.2f}% of a {args.delay:g} s turn; target < 5%)")


if __name__ == "__main__":
    main()
