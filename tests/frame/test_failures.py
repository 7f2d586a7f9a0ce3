import os
import subprocess
import sys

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


@pytest.mark.parametrize("count,width", [(1 << 62, 16), (1 << 44, 1 << 12)])
def test_huge_allocation_on_workers_is_memory_error(count, width):
    with pytest.raises(MemoryError):
        hooks.allocate_on_worker(count, width)
    assert hooks.allocate_on_worker(1024, 8) == 4 * 1024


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


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0,
                    reason="needs to drop to another user for a thread limit that applies")
def test_pool_shrinks_to_the_threads_the_process_may_start(one_thread_result):
    # Ten more threads than the process runs when the pool is made: the pool
    # of 64 asked for shrinks instead of ending the process. The thread limit
    # counts every process of the user, so the child takes a user of its own:
    # a shared one (nobody) would count the threads of concurrent runs too.
    uid = 3_000_000 + os.getpid() % 1_000_000
    limit = f"""
import os, resource
os.setgid({uid}); os.setuid({uid})
threads = len(os.listdir("/proc/self/task"))
resource.setrlimit(resource.RLIMIT_NPROC, (threads + 10, threads + 10))
"""
    env = dict(os.environ, KORVANE_NUM_THREADS="64", OPENBLAS_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", POOL_IMPORTS + limit + POOL_CALL], env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    result, threads = done.stdout.split()
    assert result == one_thread_result
    assert 1 <= int(threads) <= 11
