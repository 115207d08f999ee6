"""The process's one pool of workers: every call of a run happens once, the
failure raised is the sequential run's, nested runs and several compiles at
once share the workers without starting more, and no worker outlives the
host or crosses a fork."""
import json
import os
import subprocess
import sys
import threading

import pytest

import _sorvo_testhooks as hooks
import driver_fixtures as fx


@pytest.mark.parametrize(
    "n, threads, inner, fail, raised",
    [
        (1, 4, 0, [], None),
        (40, 1, 0, [], None),
        (40, 4, 0, [], None),
        (40, 8, 0, [7, 3, 30], "call 3 failed"),
        (6, 4, 5, [], None),
        (6, 4, 5, [5], "call 5 failed"),
        (3, 64, 0, [], None),
    ],
)
def test_every_call_runs_once_and_the_first_failure_is_raised(n, threads, inner, fail, raised):
    if raised:
        with pytest.raises(RuntimeError, match=raised):
            hooks.pool_for_each(n, threads, inner, fail)
    seen, _ = hooks.pool_for_each(n, threads, inner, [])
    assert len(seen) == n
    for outer, *nested in seen:
        assert outer < max(threads, 1)
        assert len(nested) == inner
        assert all(w < max(threads, 1) for w in nested)


def test_nested_runs_share_the_workers():
    # Eight calls each running eight nested calls on four threads: with a
    # fresh set of threads per run up to 4 x 4 would run at once.
    hooks.pool_for_each(8, 4)
    workers = hooks.pool_workers()
    _, most = hooks.pool_for_each(8, 4, inner=8, micros=2000)
    assert most <= workers + 1
    assert hooks.pool_workers() == workers


def test_background_tasks_all_run_and_report_the_first_failure():
    assert hooks.pool_background(12) == 12
    with pytest.raises(RuntimeError, match="task 2 failed"):
        hooks.pool_background(6, [4, 2])
    assert hooks.pool_background(3) == 3


def test_stopped_pool_starts_again():
    hooks.pool_for_each(16, 4)
    assert hooks.pool_workers() >= 3
    hooks.pool_stop()
    assert hooks.pool_workers() == 0
    seen, _ = hooks.pool_for_each(16, 4)
    assert sorted(len(s) for s in seen) == [1] * 16
    assert hooks.pool_workers() >= 3


def map_of(tree, threads):
    return json.dumps(hooks.driver_analyze_directory(tree, threads), separators=(",", ":"))


def test_host_threads_compiling_at_once_get_the_sequential_map(tmp_path):
    tree = str(tmp_path / "tree")
    fx.make_tree(tree)
    want = map_of(tree, 1)
    got = [None] * 4
    errors = []

    def compile_one(k):
        try:
            got[k] = map_of(tree, 4)
        except Exception as e:  # reported below, not lost in the thread
            errors.append(e)

    runners = [threading.Thread(target=compile_one, args=(k,)) for k in range(len(got))]
    for t in runners:
        t.start()
    for t in runners:
        t.join()
    assert not errors
    assert got == [want] * len(got)


EXIT_AND_FORK = """\
import atexit, json, os, sys
# Registered first, so it runs after the compiler's own exit handler.
atexit.register(lambda: print("threads at exit", len(os.listdir("/proc/self/task")), flush=True))
import cartograph2, _sorvo_testhooks as hooks
tree = sys.argv[1]
want = json.dumps(hooks.driver_analyze_directory(tree, 4), separators=(",", ":"))
pid = os.fork()
if pid == 0:
    same = json.dumps(hooks.driver_analyze_directory(tree, 4), separators=(",", ":")) == want
    os._exit(0 if same else 3)
_, status = os.waitpid(pid, 0)
print("child", os.waitstatus_to_exitcode(status), flush=True)
"""


def test_no_worker_outlives_the_host_and_a_forked_child_compiles(tmp_path):
    tree = str(tmp_path / "tree")
    fx.make_tree(tree)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", EXIT_AND_FORK, tree], capture_output=True, text=True, env=env,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert "child 0" in done.stdout
    assert "threads at exit 1" in done.stdout
