"""The module among the rest of the process: other Python threads, fork, the interpreter's exit.

Each case runs in a fresh interpreter with a time limit, so that a hang or an abort fails the
test instead of the test run. Nothing here is timed: a thread that kept the interpreter lock
while it waited for the pool would stop the thread that is to release it, and the run would
never end.
"""

import os
import subprocess
import sys
import textwrap

import pytest

from support import run_python


def script(*parts):
    return "\n".join(textwrap.dedent(part) for part in parts)


def output_of(code, threads=8):
    return run_python(code, threads, timeout=120).split()


IMPORTS = """
import os, sys, threading, time
import numpy as np, pyarrow as pa
import korvane._core as core
import korvane._testhooks as h
"""


@pytest.mark.parametrize("threads", [1, 8])
def test_callers_waiting_for_the_pool_let_other_threads_run(threads):
    # While a call stays inside the pool, a lock-keeping function and a call
    # with an argument of 8 MiB (copied under the lock) wait for it, and this
    # thread runs Python meanwhile: it asks how many wait and releases the
    # pool, which it could not do if a waiting thread held the lock.
    code = script(IMPORTS, """
    rng = np.random.default_rng(0)
    small_lat, small_lng = rng.uniform(-60, 60, 100), rng.uniform(-170, 170, 100)
    big_lat, big_lng = rng.uniform(-60, 60, 1 << 20), rng.uniform(-170, 170, 1 << 20)
    ends = np.arange(1 << 10, (1 << 20) + 1, 1 << 10, dtype=np.uint64)
    calls = {
        "jump_lengths": lambda: core.jump_lengths_km(small_lat, small_lng),
        "radius_8_MiB": lambda: pa.array(core.radius_of_gyration_presorted(big_lat, big_lng, ends)[0]).to_pylist(),
    }
    expected = {name: call() for name, call in calls.items()}
    results = {}
    holder = threading.Thread(target=h.hold_pool)
    holder.start()
    while not h.pool_held():
        time.sleep(0.001)
    waiters = [threading.Thread(target=lambda n=n, c=c: results.__setitem__(n, c())) for n, c in calls.items()]
    for t in waiters:
        t.start()
    while h.waiting_callers() < len(waiters):
        time.sleep(0.001)
    print(sum(range(10**6)) > 0, not results, h.pool_held())
    h.release_pool()
    for t in [holder, *waiters]:
        t.join()
    print(results == expected, h.waiting_callers())
    """)
    assert output_of(code, threads) == ["True", "True", "True", "True", "0"]


# A daemon thread that calls the pool in a loop: a fork or an exit finds it
# inside a call nearly every time.
BUSY = """
v = pa.array(np.random.default_rng(1).integers(0, 2_000_000, 4_000_000))
def busy():
    while True:
        core.factorize_arrow(v, sort=True)
threading.Thread(target=busy, daemon=True).start()
time.sleep(0.3)
"""

# What a child computes: a small call and one that engages every worker, and
# the pool's size; the parent prints the same before the fork.
CHILD_WORK = """
w = pa.array(np.random.default_rng(2).integers(0, 50_000, 1_000_000))
def work():
    small = core.factorize_arrow(pa.array([3, 1, 3]))
    codes, uniques = core.factorize_arrow(w, sort=True)
    return [pa.array(small[0]).to_pylist(), pa.array(codes).to_numpy().tobytes().hex()[:64],
            len(pa.array(uniques)), h.pool_threads()]
"""


@pytest.mark.parametrize("threads", [1, 8])
@pytest.mark.parametrize("during_a_call", [True, False], ids=["during-a-call", "no-call-in-flight"])
def test_a_forked_child_computes_as_its_parent(threads, during_a_call):
    code = script(IMPORTS, CHILD_WORK, BUSY if during_a_call else "", """
    parent = work()
    for _ in range(3):
        pid = os.fork()
        if pid == 0:
            print(work() == parent, flush=True)
            os._exit(0)
        _, status = os.waitpid(pid, 0)
        print(status)
    print(parent[-1])
    """)
    assert output_of(code, threads) == ["True", "0"] * 3 + [str(threads)]


def test_a_fork_start_pool_of_processes_answers():
    code = script(IMPORTS, BUSY, """
    import multiprocessing
    def codes(seed):
        column = pa.array(np.random.default_rng(seed).integers(0, 1000, 200_000))
        return pa.array(core.factorize_arrow(column, sort=True)[0]).to_numpy().tobytes()
    expected = [codes(s) for s in range(8)]
    with multiprocessing.get_context("fork").Pool(4) as processes:
        print(processes.map(codes, range(8)) == expected)
    """)
    assert output_of(code) == ["True"]


# The exit: buffered output (the standard output, a pipe here, and a file that
# the interpreter closes as it ends) is written, and the status is 0. A file
# referred to by the daemon's frame would not be closed by the interpreter
# either way, so the daemon's loop is made of builtins.
EXIT_WRITES = """
out = open(sys.argv[1], "w")
out.write("row\\n" * 1000)
print("line\\n" * 5000, end="")
"""


def check_exit(code, tmp_path):
    path = tmp_path / "out.txt"
    env = dict(os.environ, KORVANE_NUM_THREADS="8")
    done = subprocess.run([sys.executable, "-c", code, str(path)], env=env, capture_output=True, text=True,
                          timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == "line\n" * 5000
    assert path.read_text() == "row\n" * 1000


def test_exit_while_a_daemon_thread_comes_back_from_a_call(tmp_path):
    # The daemon stays inside the pool until the interpreter, finalizing,
    # drops the last reference of an object that releases it, then waits a
    # moment: the daemon comes back for the lock while the interpreter ends.
    code = script(IMPORTS, """
    class ReleaseAtExit:
        def __init__(self, release, sleep):
            self.release, self.sleep = release, sleep
        def __del__(self):
            self.release()
            self.sleep(0.3)
    threading.Thread(target=h.hold_pool, daemon=True).start()
    while not h.pool_held():
        time.sleep(0.001)
    keep = ReleaseAtExit(h.release_pool, time.sleep)
    """, EXIT_WRITES)
    check_exit(code, tmp_path)


def test_exit_while_a_daemon_thread_computes(tmp_path):
    code = script(IMPORTS, """
    import collections, functools, itertools
    v = pa.array(np.random.default_rng(1).integers(0, 2_000_000, 4_000_000))
    calls = map(functools.partial(core.factorize_arrow, sort=True), itertools.repeat(v))
    threading.Thread(target=collections.deque, args=(calls, 0), daemon=True).start()
    time.sleep(0.3)
    """, EXIT_WRITES)
    for _ in range(3):
        check_exit(code, tmp_path)
