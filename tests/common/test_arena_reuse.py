"""The layer that keeps freed object arenas mapped for reuse.

It is process-wide and cannot be taken out again, so every case runs in a
fresh interpreter.
"""
import subprocess
import sys
import textwrap

import pytest

PRELUDE = textwrap.dedent("""
    import gc, sys, threading
    sys.path.append(sys.argv[1])
    import _sorvo_testhooks as hooks

    def churn(n, tag):
        # Enough small containers to fill and then empty many arenas.
        data = [{"k": [tag, i]} for i in range(n)]
        assert all(d["k"] == [tag, i] for i, d in enumerate(data))
        return data
""")

CASES = {
    # Freed arenas are kept, within the budget, and taken again by later
    # allocations, whose contents come out intact.
    "kept and taken again": """
        installed, kept, budget = hooks.arena_reuse_state()
        assert not installed and kept == 0
        hooks.arena_reuse_install()
        hooks.arena_reuse_install()
        data = churn(300000, "a"); del data; gc.collect()
        installed, kept, budget = hooks.arena_reuse_state()
        assert installed and 0 < kept <= budget, (kept, budget)
        data = churn(300000, "b")
        assert hooks.arena_reuse_state()[1] < kept
        del data
    """,
    # Frames' value-stack chunks come from the same allocator, in other
    # sizes and in the arena size: deep recursion and frames with many locals
    # on several threads, interleaved with arena churn, must never get back a
    # block of the wrong size.
    "value-stack chunks": """
        hooks.arena_reuse_install()
        sys.setrecursionlimit(20000)
        threading.stack_size(256 << 20)
        def wide(n):
            src = "def f():\\n" + "".join(f"    v{i} = {i}\\n" for i in range(n)) + f"    return v{n - 1}\\n"
            scope = {}
            exec(src, scope)
            return scope["f"]
        wides = [(n, wide(n)) for n in (3000, 70000)]
        def deep(n):
            return 1 + (deep(n - 1) if n else 0)
        def work(seed):
            for round in range(3):
                data = churn(50000, seed); del data
                assert deep(3000 + 1000 * round) == 3001 + 1000 * round
                for n, f in wides:
                    assert f() == n - 1
        threads = [threading.Thread(target=work, args=(s,)) for s in range(4)]
        for t in threads: t.start()
        for t in threads: t.join()
        work(99)
    """,
    # An incremental update puts the layer in place.
    "installed by an update": """
        import os, tempfile, cartograph2
        assert not hooks.arena_reuse_state()[0]
        root = tempfile.mkdtemp()
        path = os.path.join(root, "a.py")
        open(path, "w").write("def f():\\n    return 1\\n")
        status, rec = cartograph2.classify_and_analyze(path, root)
        state = cartograph2.incremental_state()
        cartograph2.incremental_apply(state, [path], {path: rec}, {path}, set(), root)
        assert hooks.arena_reuse_state()[0]
    """,
}


@pytest.mark.parametrize("body", CASES.values(), ids=CASES.keys())
def test_arena_reuse(body):
    code = PRELUDE + textwrap.dedent(body) + "print('ok')\n"
    native = [p for p in sys.path if p.endswith("_sorvo_native")][0]
    r = subprocess.run([sys.executable, "-c", code, native], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"
