"""The factorizer's paths agree: dense and hash, sequential and parallel, any thread count."""

import numpy as np
import pyarrow as pa
import pytest

import korvane._testhooks as hooks
from factorize.fixed_width_oracle import oracle, random_column, typed_array


def run(values, sort, route, threads):
    codes, reps = hooks.factorize_arrow_route(values, sort, route, threads)
    return pa.array(codes).to_pylist(), pa.array(reps).to_pylist()


@pytest.mark.parametrize("n", [99_999, 100_000, 100_001])
@pytest.mark.parametrize("type_", [pa.int64(), pa.float64(), pa.uint16()], ids=str)
def test_parallel_pipeline_equals_the_sequential_path(type_, n):
    rng = np.random.default_rng(n)
    arr, py = random_column(type_, n, 30_000, 0.1, rng, wide=True)
    for sort in (False, True):
        expected = oracle(py, sort)
        for threads in (1, 2, 3, 7, 8):
            assert run(arr, sort, "hashed", threads) == expected, (sort, threads)


def test_new_keys_and_the_first_null_only_in_the_last_chunk():
    n = 160_000
    values = np.tile(np.arange(500, dtype=np.int64) * 1_000_003, n // 500)
    values[-40:] = -np.arange(40) - 7
    mask = np.zeros(n, dtype=bool)
    mask[-3] = True
    arr = pa.array(values, mask=mask)
    py = [None if m else int(v) for v, m in zip(values, mask)]
    for sort in (False, True):
        expected = oracle(py, sort)
        for threads in (2, 3, 7, 8):
            assert run(arr, sort, "hashed", threads) == expected


@pytest.mark.parametrize("type_", [pa.int8(), pa.uint8(), pa.int16(), pa.uint16(), pa.int32(), pa.uint32(),
                                   pa.int64(), pa.uint64(), pa.date32(), pa.timestamp("us")], ids=str)
def test_dense_and_hash_paths_agree(type_):
    # (Date64 holds whole days in milliseconds, so its spans are too wide for the dense path.)
    rng = np.random.default_rng(5)
    for n in (1000, 120_000):
        arr, _ = random_column(type_, n, 200, 0.1, rng)
        for sort in (False, True):
            for threads in (1, 8):
                dense = run(arr[5:], sort, "dense", threads)
                assert dense == run(arr[5:], sort, "hashed", threads)
                assert dense == run(arr[5:], sort, "automatic", threads)


@pytest.mark.parametrize("type_", [pa.int32(), pa.uint32(), pa.int64(), pa.uint64(), pa.date32(), pa.timestamp("s")],
                         ids=str)
def test_span_bound_is_exclusive(type_):
    # 10 rows admit a span of 39 (4 n - 1) and decline 40.
    for span, accepted in ((39, True), (40, False)):
        values = typed_array([5, 5 + span] + [7] * 8, type_)
        expected = run(values, True, "hashed", 1)
        if accepted:
            assert run(values, True, "dense", 1) == expected
        else:
            with pytest.raises(ValueError, match="declines"):
                run(values, True, "dense", 1)
        assert run(values, True, "automatic", 1) == expected


def test_span_bound_caps_at_2_pow_26_from_16_777_216_rows():
    n = 16_777_216  # from here on 4 n exceeds 2^26
    values = np.zeros(n, dtype=np.int32)
    for span, accepted in ((2**26 - 1, True), (2**26, False)):
        values[1] = span
        arr = pa.array(values)
        if accepted:
            codes, reps = hooks.factorize_arrow_route(arr, False, "dense", 8)
            assert pa.array(reps).to_pylist() == [0, 1]
            assert np.array_equal(pa.array(codes).to_numpy(), (values != 0).astype(np.uint32))
        else:
            with pytest.raises(ValueError, match="declines"):
                run(arr, False, "dense", 8)


def test_extremes_of_narrow_and_wide_types():
    cases = [
        (pa.int8(), [127, -128, 0, -128]), (pa.uint8(), [255, 0, 128, 0]),
        (pa.int16(), [32767, -32768, 5]), (pa.uint16(), [65535, 0, 1]),
        (pa.int64(), [2**63 - 1, -2**63, 0]), (pa.uint64(), [2**64 - 1, 0, 2**64 - 3]),
        (pa.int64(), [-2**63, -2**63 + 2, -2**63]), (pa.uint64(), [2**64 - 1, 2**64 - 3]),
    ]
    for type_, values in cases:
        arr = pa.array(values, type=type_)
        for sort in (False, True):
            expected = oracle(values, sort)
            for route in ("automatic", "hashed"):
                assert run(arr, sort, route, 4) == expected, (type_, values, route)


def test_route_argument_is_checked():
    with pytest.raises(ValueError, match="route must be"):
        hooks.factorize_arrow_route(pa.array([1]), False, "fast", 1)


def test_global_pool_size_does_not_change_codes(same_for_thread_counts):
    same_for_thread_counts("""
        import numpy as np, pyarrow as pa
        import korvane._core as core
        rng = np.random.default_rng(1)
        for values in (rng.integers(0, 10**12, 300_000), rng.integers(0, 1000, 300_000),
                       rng.standard_normal(200_000).round(2)):
            for sort in (False, True):
                codes, reps = core.factorize_arrow(pa.array(values, mask=rng.random(len(values)) < 0.01), sort=sort)
                print(pa.array(codes).to_numpy().sum(), pa.array(reps).to_numpy()[:50].tolist())
    """)
