import subprocess
import sys
import textwrap
import threading

import pytest

import tallthread
from tallthread import on_big_stack


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)


def test_constants():
    assert tallthread.STACK_BYTES == 267386880
    assert tallthread.RECURSION_LIMIT == 20000


@pytest.mark.parametrize("before, after", [(1000, 20000), (19999, 20000), (20000, 20000), (50000, 50000)])
def test_import_raises_recursion_limit_never_lowers(before, after):
    out = run_python(f"""
        import sys
        sys.setrecursionlimit({before})
        import tallthread
        print(sys.getrecursionlimit())
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == str(after)


def test_result_thread_name_and_identity():
    seen = {}

    @on_big_stack
    def syntax_check(a, *, b=1):
        """Checks."""
        seen["thread"] = threading.current_thread()
        return [a, b]

    assert syntax_check(1, b=2) == [1, 2]
    t = seen["thread"]
    assert t is not threading.current_thread()
    assert t.name == "sorvo-tallthread:syntax_check"
    assert t.daemon
    assert syntax_check.__name__ == "syntax_check"
    assert syntax_check.__qualname__.endswith("syntax_check")
    assert syntax_check.__doc__ == "Checks."
    assert syntax_check.__module__ == __name__
    assert syntax_check.__wrapped__.__name__ == "syntax_check"


def test_attributes_and_annotations_copied():
    def fn(x: int) -> str:
        return str(x)

    fn.marker = 7
    w = on_big_stack(fn)
    assert w.__annotations__ == {"x": int, "return": str}
    assert w.marker == 7
    assert w.__wrapped__ is fn
    assert w(3) == "3"


def test_none_result():
    assert on_big_stack(lambda: None)() is None


def test_nested_calls_run_inline_on_one_thread():
    threads = []

    @on_big_stack
    def inner():
        threads.append(threading.current_thread())
        raise KeyError("inner")

    @on_big_stack
    def outer():
        threads.append(threading.current_thread())
        assert tallthread._local.big is True
        try:
            inner()
        except KeyError as e:
            return e

    err = outer()
    assert isinstance(err, KeyError)
    assert len(threads) == 2 and threads[0] is threads[1]
    assert not getattr(tallthread._local, "big", False)


@pytest.mark.parametrize("exc", [ValueError("v"), SystemExit(3), KeyboardInterrupt(), RecursionError("deep")])
def test_exception_passed_through_as_same_object(exc):
    @on_big_stack
    def boom():
        raise exc

    with pytest.raises(BaseException) as info:
        boom()
    assert info.value is exc


def test_method_binding():
    class C:
        @on_big_stack
        def m(self, x):
            return (self, x)

    c = C()
    assert c.m(1) == (c, 1)


def test_concurrent_outer_calls_run_in_parallel():
    barrier = threading.Barrier(3, timeout=30)

    @on_big_stack
    def meet(i):
        barrier.wait()
        return i

    results = []
    callers = [threading.Thread(target=lambda i=i: results.append(meet(i))) for i in range(3)]
    for t in callers:
        t.start()
    for t in callers:
        t.join(60)
    assert sorted(results) == [0, 1, 2]


def test_refused_stack_size_runs_inline(monkeypatch):
    calls = []

    def refuse(size=None):
        calls.append(size)
        raise ValueError("size not valid")

    monkeypatch.setattr(threading, "stack_size", refuse)
    ran_on = []

    @on_big_stack
    def fn():
        ran_on.append(threading.current_thread())
        return on_big_stack(lambda: "nested")()

    assert fn() == "nested"
    assert ran_on == [threading.current_thread()]
    assert calls == [tallthread.STACK_BYTES, tallthread.STACK_BYTES]


def test_other_stack_size_errors_propagate_and_release_lock(monkeypatch):
    def broken(size=None):
        raise OSError("broken")

    monkeypatch.setattr(threading, "stack_size", broken)
    with pytest.raises(OSError):
        on_big_stack(lambda: 1)()
    monkeypatch.undo()
    assert tallthread._size_lock.acquire(blocking=False)
    tallthread._size_lock.release()


def test_failed_thread_start_restores_stack_size():
    # A low address-space limit makes the 255 MiB stack impossible to map.
    out = run_python("""
        import resource, threading
        import tallthread
        threading.stack_size(1 << 20)
        ran = []
        resource.setrlimit(resource.RLIMIT_AS, (200 << 20, resource.RLIM_INFINITY))
        try:
            tallthread.on_big_stack(lambda: ran.append(1))()
            print("started")
        except RuntimeError as e:
            print("error", threading.stack_size(), ran, tallthread._size_lock.locked())
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == f"error {1 << 20} [] False"
