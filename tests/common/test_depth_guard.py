import subprocess
import sys
import textwrap

import pytest

import _sorvo_testhooks as hooks
from tallthread import on_big_stack


def nested(depth):
    return b"x = " + b"(" * depth + b"1" + b")" * depth + b"\n"


def test_moderate_nesting_completes_on_big_stack():
    assert on_big_stack(hooks.tree_depth)("python", nested(15000)) > 15000


@pytest.mark.parametrize("wrap", [False, True], ids=["main-thread", "big-stack"])
def test_deep_nesting_raises_recursion_error(wrap):
    walk = on_big_stack(hooks.tree_depth) if wrap else hooks.tree_depth
    with pytest.raises(RecursionError):
        walk("python", nested(100000))


def test_limit_follows_host_recursion_limit():
    limit = sys.getrecursionlimit()
    try:
        sys.setrecursionlimit(200)
        with pytest.raises(RecursionError):
            hooks.tree_depth("python", nested(300))
        sys.setrecursionlimit(5000)
        assert hooks.tree_depth("python", nested(300)) > 300
    finally:
        sys.setrecursionlimit(limit)


def test_small_thread_stack_raises_instead_of_crashing():
    # A plain thread with a small stack and a huge recursion limit: the stack
    # check must stop the walk before it overflows.
    code = textwrap.dedent("""
        import sys, threading
        sys.path.append(sys.argv[1])
        import _sorvo_testhooks as hooks
        sys.setrecursionlimit(10**6)
        threading.stack_size(2 << 20)
        out = []
        def run():
            try:
                hooks.tree_depth("python", b"x = " + b"(" * 200000 + b"1" + b")" * 200000)
                out.append("done")
            except RecursionError:
                out.append("recursion")
        t = threading.Thread(target=run); t.start(); t.join()
        print(out[0])
    """)
    native = [p for p in sys.path if p.endswith("_sorvo_native")][0]
    r = subprocess.run([sys.executable, "-c", code, native], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "recursion"


ROUNDTRIP_CASES = [
    None, True, False, 0, -1, 2**63 - 1, -(2**63), 1.5, float("inf"), "", "héllo \U0001F600",
    [], {}, [1, [2, [3]]], {"b": 1, "a": [None, {"z": "y"}]}, (1, 2),
    # Member names on both sides of the inline/heap boundary, NUL and non-ASCII inside.
    {**{"k" * n: n for n in (0, 1, 14, 15, 16, 300)}, "a\x00b": 1, "é" * 7: 2, "é" * 8: 3},
]


@pytest.mark.parametrize("value", ROUNDTRIP_CASES, ids=repr)
def test_record_roundtrip(value):
    out = hooks.roundtrip(value)
    expected = list(value) if isinstance(value, tuple) else value
    assert out == expected
    if isinstance(value, dict):
        assert list(out) == list(value)


@pytest.mark.parametrize("bad, err", [({1: 2}, TypeError), (object(), TypeError), (2**64, OverflowError)])
def test_record_conversion_rejects_non_records(bad, err):
    with pytest.raises(err):
        hooks.roundtrip(bad)


@pytest.mark.parametrize("lang, text", [
    ("css", ".a{" * 40000), ("python", "x = " + "(" * 70000), ("javascript", "x=" + "[" * 70000),
    ("html", "<div>" * 70000), ("c", "int f() " + "{" * 70000),
    # Closers before any opener count for nothing; openers among other bytes all count.
    ("python", ")" * 70000 + "x = " + "(" * 30000), ("c", "int f() " + "{ab}c{" * 30000),
], ids=["css", "python", "javascript", "html", "c", "python-closers-first", "c-scattered"])
def test_mass_of_unclosed_constructs_is_refused_not_crashed(lang, text):
    # The runtime's error recovery corrupts memory on such input; it must end in
    # RecursionError, in a child so a crash cannot take the test run down.
    code = textwrap.dedent("""
        import sys
        sys.path.append(sys.argv[1])
        import _sorvo_testhooks as hooks
        try:
            hooks.tree_depth(sys.argv[2], sys.stdin.buffer.read())
            print("parsed")
        except RecursionError:
            print("recursion")
    """)
    native = [p for p in sys.path if p.endswith("_sorvo_native")][0]
    r = subprocess.run([sys.executable, "-c", code, native, lang], input=text.encode(), capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.decode().strip() == "recursion"


@pytest.mark.parametrize("lang, text", [
    ("python", b"x = [" + b"(), " * 30000 + b"]"),
    ("c", b"int a[] = {" + b"{1}, [2], (3), " * 10000 + b"};"),
], ids=["python", "c"])
def test_many_closed_brackets_still_parse(lang, text):
    assert hooks.tree_depth(lang, text) > 1


def test_balanced_deep_html_and_many_optional_end_tags_still_parse():
    assert hooks.tree_depth("html", b"<ul>" + b"<li>x" * 40000 + b"</ul>") > 1
    assert on_big_stack(hooks.tree_depth)("html", b"<div>" * 10000 + b"</div>" * 10000) > 10000
