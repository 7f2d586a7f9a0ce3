import os
import subprocess
import sys

import numpy as np
import pytest

import korvane._core as core
import korvane._testhooks as hooks
from support import run_python


def test_panic_on_a_worker_thread_surfaces_as_panic_exception():
    with pytest.raises(BaseException) as info:
        hooks.panic_on_worker()
    kind = type(info.value)
    assert kind.__name__ == "PanicException"
    assert kind.__mro__[1] is BaseException
    assert not isinstance(info.value, Exception)
    assert info.value.args == ("deliberate panic on a worker thread",)
    # The interpreter and the pool stay usable.
    assert core.haversine_km(0, 0, 0, 1) > 0
    with pytest.raises(kind):
        hooks.panic_on_worker()


# A size that overflows says so; an allocation the system refuses is the
# interpreter's own bare MemoryError.
@pytest.mark.parametrize("count,width,args", [
    (1 << 62, 16, ("a size computed from the arguments is too large to represent",)),
    (1 << 44, 1 << 12, ()),
])
def test_huge_allocation_on_workers_is_memory_error(count, width, args):
    with pytest.raises(MemoryError) as info:
        hooks.allocate_on_worker(count, width)
    assert info.value.args == args
    assert hooks.allocate_on_worker(1024, 8) == 4 * 1024


AVAILABLE = r"; about \d[\d.]* [kMGTPE]B of memory is available$"
EPR = dict(rho=0.6, gamma=0.21, beta=0.8, tau=17.0, xmin=0.5, start_ts=0, end_ts=10**6, deterrence_type="power_law",
           deterrence_arg=-2.0, origin_exp=1.0, destination_exp=1.0, random_state=1)
PLACES = np.linspace(45.0, 46.0, 4)


# Refusals before anything is allocated: the message says what the call asked
# for and what it was held against.
@pytest.mark.parametrize("call,asked", [
    (lambda: core.model_truncated_power_law_samples(1.0, 1.8, 0.1, 10**12, 0),
     r"^the call would need about 8\.0 TB \(1\.0e12 samples of 8 bytes\)"),
    (lambda: core.model_truncated_power_law_samples(1.0, 1.8, 0.1, 2**62, 0),
     r"^the call would need 4\.6e18 samples of 8 bytes, a size that overflows 64 bits"),
    (lambda: core.model_distance_matrix_numpy(np.zeros(1 << 20), np.zeros(1 << 20)),
     r"^the call would need about 8\.8 TB \(1\.1e12 distances of 8 bytes\)"),
    # The agents' diaries are charged before their entries.
    (lambda: core.markov_diary_batch_generate(np.zeros(2304), 10**6, 0, 10**6, 5),
     r"^the call would need about 12 TB \(1\.0e12 entries of 12 bytes\) and 64 MB counted before"),
    (lambda: core.expand_5min_trajectory_batch_indexed(np.array([-2**63 + 1]), np.array([2**63 - 1]),
                                                       np.array([0], np.uint64), np.array([1], np.uint64)),
     r"^the call would need about 1\.5 PB \(6\.1e13 slices of 24 bytes\)"),
    # The expected stops of 2^62 agents, an estimate past 64 bits, shown as it is.
    (lambda: core.model_epr_simulate_agents(PLACES, PLACES, PLACES, n_agents=2**62, **EPR),
     r"^the call would need about \d\.\de2\d bytes \(\d\.\de\d\d rows of \d+ bytes\)"),
])
def test_refusal_says_what_was_asked_and_what_is_available(call, asked):
    with pytest.raises(MemoryError, match=asked + AVAILABLE):
        call()


@pytest.mark.parametrize("setting,expected", [("1", 1), ("3", 3), ("16", 16)])
def test_pool_size_follows_environment(setting, expected):
    out = run_python("import korvane._testhooks as h; print(h.pool_threads())", threads=int(setting))
    assert int(out) == expected


@pytest.mark.parametrize("setting", ["0", "-2", "many", ""])
def test_unusable_thread_setting_falls_back_to_available_processors(setting):
    import os
    import subprocess
    import sys

    env = dict(os.environ, KORVANE_NUM_THREADS=setting)
    out = subprocess.run([sys.executable, "-c", "import korvane._testhooks as h; print(h.pool_threads(), h.available_processors())"],
                         env=env, capture_output=True, text=True, check=True).stdout.split()
    assert out[0] == out[1]
    assert 1 <= int(out[1]) <= len(os.sched_getaffinity(0))


# A pool call that engages every worker, and its result as text.
POOL_IMPORTS = """
import numpy as np, numpy.random, pyarrow as pa
import korvane._core as core
import korvane._testhooks as h
"""
POOL_CALL = """
rng = np.random.default_rng(0)
lat, lng = rng.uniform(-60, 60, 20_000), rng.uniform(-170, 170, 20_000)
ends = np.arange(20, 20_001, 20, dtype=np.uint64)
print(pa.array(core.radius_of_gyration_presorted(lat, lng, ends)[0]).to_numpy().tobytes().hex())
print(h.pool_threads())
"""


@pytest.fixture(scope="module")
def one_thread_result():
    return run_python(POOL_IMPORTS + POOL_CALL, threads=1).split()[0]


@pytest.mark.parametrize("setting", [100_000, 10**9, 2**32, 2**64])
def test_thread_settings_beyond_the_limit_are_clamped(setting, one_thread_result):
    result, threads = run_python(POOL_IMPORTS + POOL_CALL, threads=setting).split()
    assert result == one_thread_result
    # 1024 unless the process may not start that many threads.
    assert 1 <= int(threads) <= 1024


def thread_limited(code, headroom):
    """`code` preceded by a drop to a user of its own whose limit on threads is `headroom` more
    than the process runs at that point. The limit counts every process of the user, so the
    child takes a user of its own: a shared one (nobody) would count the threads of other runs."""
    uid = 3_000_000 + os.getpid() % 1_000_000
    return f"""
import os, resource
os.setgid({uid}); os.setuid({uid})
threads = len(os.listdir("/proc/self/task"))
resource.setrlimit(resource.RLIMIT_NPROC, (threads + {headroom}, threads + {headroom}))
""" + code


def run_limited(code, headroom, threads):
    env = dict(os.environ, KORVANE_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", POOL_IMPORTS + thread_limited(code, headroom)], env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


needs_root = pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0,
                                reason="needs to drop to another user for a thread limit that applies")


@needs_root
def test_pool_shrinks_to_the_threads_the_process_may_start(one_thread_result):
    # Ten more threads than the process runs when the pool is made: the pool
    # of 64 asked for shrinks instead of ending the process, and the hooks
    # report the size of the pool that ran the call (one pool per process).
    result, threads = run_limited(POOL_CALL, 10, 64)
    assert result == one_thread_result
    assert 1 <= int(threads) <= 11


# The process's threads by name: the pool's workers, and how many more run
# under the interpreter's name than before the first call (threads the
# imports started, such as a BLAS pool's, are counted then).
THREAD_NAMES = """
import os
def named_threads():
    names = []
    for t in os.listdir("/proc/self/task"):
        try:
            names.append(open(f"/proc/self/task/{t}/comm").read().strip())
        except FileNotFoundError:  # ended since the listing
            pass
    return names.count("korvane-pool"), names.count(open("/proc/self/comm").read().strip())
def thread_names():
    # A joined thread leaves the list a moment after its join returns, a long
    # moment on a loaded machine: threads of the interpreter's name are given
    # a minute to go, and any left then are counted.
    import time
    deadline = time.monotonic() + 60
    while True:
        workers, unnamed = named_threads()
        if unnamed <= unnamed_at_start or time.monotonic() > deadline:
            return workers, unnamed - unnamed_at_start
        time.sleep(0.01)
unnamed_at_start = named_threads()[1]
"""


@needs_root
def test_threads_started_after_the_pool_was_made_take_nothing_from_it(one_thread_result):
    # A small first call makes the pool (3 workers) while the limit leaves
    # room; other threads of the process then take every remaining slot, and a
    # later call that engages every worker needs no thread started: it runs,
    # and gives the one-thread result.
    code = THREAD_NAMES + """
import threading
small = core.radius_of_gyration_presorted(np.zeros(4), np.zeros(4), np.array([4], np.uint64))
hold, others = threading.Event(), []
while True:
    try:
        t = threading.Thread(target=hold.wait)
        t.start()
    except RuntimeError:
        break
    others.append(t)
""" + POOL_CALL + """
hold.set()
for t in others:
    t.join()
print(len(others) > 0, *thread_names())
"""
    result, threads, others_started, workers, unnamed = run_limited(code, 10, 4)
    assert (result, threads, others_started) == (one_thread_result, "4", "True")
    assert (workers, unnamed) == ("3", "0")


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_no_thread_starts_after_the_pool_is_made(threads):
    # Calls from several Python threads at once (the arena has one slot for
    # callers, so the others wait for it) and calls that copy large arguments
    # under the lock: every call ends, and afterwards the process runs the
    # pool's workers and the main thread, nothing started behind them.
    code = POOL_IMPORTS + THREAD_NAMES + """
import os, threading
rng = np.random.default_rng(0)
lat, lng = rng.uniform(-60, 60, 600_000), rng.uniform(-170, 170, 600_000)
ends = np.arange(200, 600_001, 200, dtype=np.uint64)
first = pa.array(core.radius_of_gyration_presorted(lat, lng, ends)[0]).to_numpy()
same = []
def calls():
    for _ in range(4):
        same.append((pa.array(core.radius_of_gyration_presorted(lat, lng, ends)[0]).to_numpy() == first).all())
        core.factorize_arrow(pa.array(rng.integers(0, 1000, 100_000)))
        core.latlng_to_h3_numpy(lat[:100_000], lng[:100_000], 9)
callers = [threading.Thread(target=calls) for _ in range(5)]
for t in callers:
    t.start()
for t in callers:
    t.join()
print(all(same) and len(same) == 20, h.pool_threads(), *thread_names())
"""
    assert run_python(code, threads=threads).split() == ["True", str(threads), str(threads - 1), "0"]
