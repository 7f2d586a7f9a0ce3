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
