"""The module among the rest of the process: other Python threads, fork, the interpreter's exit.

Each case runs in a fresh interpreter with a time limit, so that a hang or an abort fails the
test instead of the test run. Nothing here is timed: a thread that kept the interpreter lock
while it waited for the pool would stop the thread that is to release it, and the run would
never end.
"""

import os
import pathlib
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


# An object whose finalizer, run as the interpreter finalizes, lets a daemon
# thread go on and then waits a moment: the daemon comes back for the lock
# while the interpreter ends.
RELEASE_AT_EXIT = """
class ReleaseAtExit:
    def __init__(self, release, sleep):
        self.release, self.sleep = release, sleep
    def __del__(self):
        self.release()
        self.sleep(0.3)
"""


def test_exit_while_a_daemon_thread_comes_back_from_a_call(tmp_path):
    # The daemon stays inside the pool until the interpreter drops `keep`.
    code = script(IMPORTS, RELEASE_AT_EXIT, """
    threading.Thread(target=h.hold_pool, daemon=True).start()
    while not h.pool_held():
        time.sleep(0.001)
    keep = ReleaseAtExit(h.release_pool, time.sleep)
    """, EXIT_WRITES)
    check_exit(code, tmp_path)


# How the program ends while daemon threads call in a loop: at once, after a
# last call that waits for a daemon's call, or with an exit handler that calls
# meanwhile. The daemons are then mostly between two calls, importing an
# argument, as the interpreter exits.
PROGRAM_ENDS = {
    "at-once": "",
    "after-a-waiting-call": "core.factorize_arrow(pa.array([3, 1, 3]))",
    "in-an-exit-handler": "import atexit; atexit.register(lambda: [core.factorize_arrow(pa.array([3, 1, 3])) "
                          "for _ in range(20)])",
}


@pytest.mark.parametrize("end", list(PROGRAM_ENDS))
def test_exit_while_daemon_threads_compute(end, tmp_path):
    code = script(IMPORTS, """
    import collections, functools, itertools
    v = pa.array(np.random.default_rng(1).integers(0, 2_000_000, 4_000_000))
    for _ in range(2):
        calls = map(functools.partial(core.factorize_arrow, sort=True), itertools.repeat(v))
        threading.Thread(target=collections.deque, args=(calls, 0), daemon=True).start()
    time.sleep(0.3)
    """, PROGRAM_ENDS[end], EXIT_WRITES)
    for _ in range(3):
        check_exit(code, tmp_path)


# A daemon thread inside Python code that a call runs for it, when the
# interpreter exits. The code is slow(): it says it has been reached, then
# waits for an event that only the interpreter's finalization sets, so the
# daemon comes back for the lock while the interpreter ends. Each kind of code
# sets `target` and `args` of the daemon: the module's call, or, in the
# control, a builtin that runs the same code without the module. The classes
# live in a namespace of their own: CPython keeps __main__'s globals, and the
# file with them, while a daemon's frame refers to them, or while they are in
# a cycle (a function defined there) and the daemon was ended in the middle of
# a collection.
SLOW_CODE = """
import array, ctypes, gc, operator, sys, threading
import numpy as np, pyarrow as pa
import korvane._core as core
import raw_arrow

def slow():
    entered.set()
    released.wait()

class Producer:
    def __init__(self, data):
        self.data = data
    def __arrow_c_array__(self, requested_schema=None):
        slow()
        return self.data.__arrow_c_array__(requested_schema)
    def __arrow_c_stream__(self, requested_schema=None):
        slow()
        return self.data.__arrow_c_stream__(requested_schema)

class Number:
    def __float__(self):
        slow()
        return 1.0
    def __index__(self):
        slow()
        return 3

class Sized:
    def __init__(self, slow_item):
        self.slow_item = slow_item
    def __len__(self):
        if not self.slow_item:
            slow()
        return 2
    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        if self.slow_item:
            slow()
        return float(i)

class Text:
    def __str__(self):
        slow()
        return "no index"

class BadIndex:
    def __index__(self):
        raise TypeError(Text())

class Meta(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            slow()
        return type.__getattribute__(cls, name)

class Flag(metaclass=Meta):
    pass

class Export:
    def __init__(self, data):
        self.data = data
    def __call__(self, requested_schema=None):
        return self.data.__arrow_c_array__(requested_schema)
    def __del__(self):
        slow()

class ExportOnRequest:
    def __init__(self, data):
        self.data = data
    def __getattr__(self, name):
        if name != "__arrow_c_array__":
            raise AttributeError(name)
        return Export(self.data)

RELEASE = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
def release(address):
    slow()
    raw_arrow.ArrowArrayC.from_address(address).release = None
python_release = RELEASE(release)
python_release_address = ctypes.cast(python_release, ctypes.c_void_p).value

class SlowRelease(raw_arrow.RawArray):
    def _array(self):
        a = super()._array()
        a.release = python_release_address
        return a

slow_release = SlowRelease("l", 4, [None, raw_arrow.pack("q", [3, 1, 3, 2])])

collected = {"thread": None, "code": None}
def on_collection(phase, info):
    # Only a collection that an allocation of `call` itself starts.
    if (phase == "start" and threading.current_thread() is collected["thread"]
            and sys._getframe(1).f_code is collected["code"]):
        slow()

def collected_in(call):
    # Once the free list of lists is used up, every second allocation of a
    # tracked object starts a collection; `call` makes several lists live at
    # once and allocates nothing else.
    def run():
        collected["thread"], collected["code"] = threading.current_thread(), call.__code__
        kept = [[] for _ in range(200)]
        gc.set_threshold(1)
        gc.callbacks.append(on_collection)
        return call()
    return run

points = np.array([0.0, 1.0, 2.0]), np.array([0.0, 1.0, 2.0]), np.ones(3), np.ones(3)
""" + RELEASE_AT_EXIT

# kind: (the module's call, its control)
PYTHON_CODE_KINDS = {
    "array-producer": ("target, args = core.factorize_arrow, (Producer(pa.array([3, 1, 3, 2])),)",
                       "target, args = operator.methodcaller('__arrow_c_array__'), (Producer(pa.array([3, 1])),)"),
    "stream-producer": ("target, args = core.encode_motif_purposes, (Producer(pa.chunked_array([['HOME', 'WORK']])),)",
                        "target, args = operator.methodcaller('__arrow_c_stream__'), "
                        "(Producer(pa.chunked_array([['HOME']])),)"),
    "float": ("target, args = core.haversine_km, (Number(), 0.0, 0.0, 0.0)",
              "target, args = float, (Number(),)"),
    "index": ("target, args = core.model_social_graph_random_geometric, (Number(), 0.5, 1)",
              "target, args = operator.index, (Number(),)"),
    "settings-field": ("target, args = setattr, (core.SimplifyConfig(), 'epsilon_km', Number())",
                       "target, args = operator.setitem, (array.array('d', [0.0]), 0, Number())"),
    "sequence-length": ("target, args = core.jump_lengths_km, (Sized(slow_item=False), [0.0, 1.0])",
                        "target, args = len, (Sized(slow_item=False),)"),
    "sequence-item": ("target, args = core.jump_lengths_km, (Sized(slow_item=True), [0.0, 1.0])",
                      "target, args = list, (Sized(slow_item=True),)"),
    "argument-error-text": ("target, args = core.model_social_graph_random_geometric, (BadIndex(), 0.5, 1)",
                            "target, args = str, (TypeError(Text()),)"),
    "type-name-in-message": ("target, args = core.factorize_arrow, (pa.array([1]), Flag())",
                             "target, args = getattr, (Flag, '__qualname__')"),
    "finalizer-of-dropped-reference": ("target, args = core.factorize_arrow, (ExportOnRequest(pa.array([3, 1])),)",
                                       "target, args = operator.methodcaller('__arrow_c_array__'), "
                                       "(ExportOnRequest(pa.array([3, 1])),)"),
    "release-callback": ("target, args = core.factorize_arrow, (slow_release,)",
                         "target, args = RELEASE(python_release_address), "
                         "(ctypes.addressof(slow_release._array()),)"),
    "collection-while-building-results": (
        "target, args = collected_in(lambda: core.model_radiation_probabilities(*points)), ()",
        "target, args = collected_in(lambda: ([1.0], [2.0], [3.0])), ()"),
}


@pytest.mark.parametrize("with_module", [True, False], ids=["module", "control"])
@pytest.mark.parametrize("kind", list(PYTHON_CODE_KINDS))
def test_exit_while_a_daemon_thread_runs_python_code_for_a_call(kind, with_module, tmp_path):
    call = PYTHON_CODE_KINDS[kind][0 if with_module else 1]
    code = script(f"""
    import sys, threading, time
    sys.path.insert(0, {str(pathlib.Path(__file__).parent.parent)!r})
    entered, released = threading.Event(), threading.Event()
    namespace = {{"entered": entered, "released": released}}
    exec({SLOW_CODE!r}, namespace)
    exec({call!r}, namespace)
    threading.Thread(target=namespace["target"], args=namespace["args"], daemon=True).start()
    if not entered.wait(60):
        print("the daemon never reached the slow code")
    keep = namespace["ReleaseAtExit"](released.set, time.sleep)
    """, EXIT_WRITES)
    check_exit(code, tmp_path)
