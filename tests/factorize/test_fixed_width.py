"""factorize_arrow on integer, date, timestamp and float columns against the definition."""

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
import pytest

from factorize.fixed_width_oracle import ALL_TYPES, FLOAT_TYPES, INTEGER_TYPES, oracle, random_column


@pytest.mark.parametrize("type_", ALL_TYPES, ids=str)
@pytest.mark.parametrize("nulls", [0.0, 0.2], ids=["no_nulls", "nulls"])
@pytest.mark.parametrize("wide", [False, True], ids=["narrow", "wide"])
def test_random_columns_match_the_definition(factorize, type_, nulls, wide):
    rng = np.random.default_rng(abs(hash((str(type_), nulls, wide))) % 2**32)
    arr, py = random_column(type_, 3000, 300, nulls, rng, wide=wide)
    for sort in (False, True):
        assert factorize(arr, sort) == oracle(py, sort)
        # Sliced at offsets that are not byte boundaries of the bitmap.
        for start, stop in ((1, 2999), (13, 1500), (1003, 1004), (7, 7)):
            assert factorize(arr[start:stop], sort) == oracle(py[start:stop], sort), (start, stop)


@pytest.mark.parametrize("type_", [pa.int64(), pa.uint32(), pa.float64(), pa.timestamp("ns"), pa.int8()], ids=str)
def test_large_columns_on_the_parallel_paths(factorize, type_):
    rng = np.random.default_rng(7)
    for n, cardinality, wide in ((250_000, 100_000, True), (150_001, 50, False)):
        arr, py = random_column(type_, n, cardinality, 0.05, rng, wide=wide)
        for sort in (False, True):
            assert factorize(arr[3:], sort) == oracle(py[3:], sort)


def test_floats_zeros_nans_and_order(factorize):
    nan_neg = np.frombuffer(np.uint64(0xFFF8000000000123).tobytes(), dtype=np.float64)[0]
    values = [2.5, float("nan"), -0.0, None, float("-inf"), 0.0, nan_neg, 1.0]
    arr = pa.array(values, type=pa.float64())
    assert factorize(arr) == ([0, 1, 2, 3, 4, 2, 1, 5], [0, 1, 2, 3, 4, 7])
    assert factorize(arr, True) == ([3, 4, 1, 5, 0, 1, 4, 2], [4, 2, 7, 0, 1, 3])
    f32 = pa.array([0.0, -0.0, float("nan"), -float("nan"), 1.5], type=pa.float32())
    assert factorize(f32) == ([0, 0, 1, 1, 2], [0, 2, 4])


@pytest.mark.parametrize("type_", INTEGER_TYPES + FLOAT_TYPES, ids=str)
def test_same_as_pyarrow_dictionary_encode(factorize, type_):
    rng = np.random.default_rng(3)
    arr, _ = random_column(type_, 20_000, 700, 0.1, rng, wide=True)
    if pa.types.is_floating(type_):
        arr = pc.if_else(pc.is_nan(arr), None, arr)  # the peers split NaNs and zeros; keep plain numbers
        arr = pc.if_else(pc.equal(arr, 0), None, arr)
    encoded = pc.dictionary_encode(arr, null_encoding="encode")
    codes, reps = factorize(arr)
    assert codes == encoded.indices.to_pylist()
    assert arr.take(pa.array(reps)).to_pylist() == encoded.dictionary.to_pylist()


@pytest.mark.parametrize("dtype", [np.int64, np.uint64, np.int16, np.float64, np.float32])
def test_sorted_codes_match_numpy_unique(factorize, dtype):
    rng = np.random.default_rng(11)
    values = rng.integers(-5000, 5000, 200_000).astype(dtype)
    if np.dtype(dtype).kind == "f":
        values[rng.integers(0, len(values), 100)] = np.nan
        values[rng.integers(0, len(values), 100)] = -0.0
    _, index, inverse = np.unique(values, return_index=True, return_inverse=True)
    codes, reps = factorize(pa.array(values), True)
    assert codes == inverse.tolist()
    assert reps == index.tolist()


def test_temporal_columns_order_by_stored_counts(factorize):
    day = 86_400_000  # Date64 values are whole days
    counts = [1000 * day, -5 * day, 1000 * day, None]
    expected = ([1, 0, 1, 2], [1, 0, 3])
    for type_ in (pa.timestamp("ms"), pa.timestamp("ms", tz="Asia/Tokyo"), pa.int64(), pa.date64()):
        assert factorize(pa.array(counts, type=pa.int64()).view(type_), True) == expected
    assert factorize(pa.array([3, -2, 3], type=pa.int32()).view(pa.date32()), True) == ([1, 0, 1], [1, 0])


@pytest.mark.parametrize("type_", ALL_TYPES + [pa.bool_()], ids=str)
def test_empty_and_all_null_columns(factorize, type_):
    for sort in (False, True):
        assert factorize(pa.array([], type=type_), sort) == ([], [])
        assert factorize(pa.nulls(5, type=type_), sort) == ([0] * 5, [0])
