import math

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import INT64_MIN, as_list, flat_lists, make_population, seconds_of, u64


def i64(values):
    return pa.array(np.asarray(values, dtype=np.int64), type=pa.int64())


def differences(seconds, rows):
    return [seconds[b] - seconds[a] for a, b in zip(rows[:-1], rows[1:])]


def check(result, expected, flat):
    starts, ends, values = result
    np.testing.assert_array_equal(starts, expected[0])
    np.testing.assert_array_equal(ends, expected[1])
    assert starts.dtype == np.uint64 and ends.dtype == np.uint64
    assert as_list(values).tobytes() == expected[2].tobytes()
    assert as_list(flat).tobytes() == expected[2].tobytes()


@pytest.mark.parametrize("seed", [51, 52])
def test_indexed_matches_the_oracle(seed):
    pop = make_population(seed)
    seconds = seconds_of(pop.ts_ms)
    lists = [differences(seconds, [r for r in rows if not pop.ts_null[r] and math.isfinite(seconds[r])])
             for rows in pop.groups()]
    args = (pop.arrow("ts"), u64(pop.indices), u64(pop.ends))
    check(core.waiting_times_indexed(*args), flat_lists(lists), core.waiting_times_indexed_flat(*args))


def test_indexed_every_row_used_matches_the_oracle():
    # No null and no smallest-int64 timestamp: every listed row is used.
    pop = make_population(53, special=False)
    seconds = seconds_of(pop.ts_ms)
    lists = [differences(seconds, list(rows)) for rows in pop.groups()]
    args = (pa.array(pop.ts_ms), u64(pop.indices), u64(pop.ends))
    check(core.waiting_times_indexed(*args), flat_lists(lists), core.waiting_times_indexed_flat(*args))


@pytest.mark.parametrize("seed", [54, 55])
def test_presorted_matches_the_oracle(seed):
    _, _, ts, ends = make_population(seed).presorted()
    seconds = seconds_of(ts)
    starts = np.concatenate([[0], ends[:-1]]).astype(np.int64)
    lists = [differences(seconds, list(range(s, e))) for s, e in zip(starts, ends.astype(np.int64))]
    check(core.waiting_times_presorted(i64(ts), u64(ends)), flat_lists(lists),
          core.waiting_times_presorted_flat(i64(ts), u64(ends)))


def test_long_columns_match_the_oracle():
    # Long enough that the seconds are converted on the pool and the indexed rows read at
    # random are staged; a few smallest-int64 timestamps (NaN seconds) and nulls.
    rng = np.random.default_rng(56)
    n = (1 << 20) + 5000
    ts = rng.integers(0, 10**12, n)
    ts[rng.integers(0, n, 20)] = INT64_MIN
    null = rng.random(n) < 0.001
    ends = np.array([600_000, 600_000, n], np.uint64)
    indices = rng.permutation(n).astype(np.uint64)
    seconds = np.where(ts == INT64_MIN, np.nan, ts / 1000.0)
    starts = np.r_[0, ends[:-1]].astype(np.int64)
    used = [indices[s:e][~null[indices[s:e]] & np.isfinite(seconds[indices[s:e]])] for s, e in zip(starts, ends)]
    expected = np.concatenate([np.diff(seconds[rows]) for rows in used])
    got = core.waiting_times_indexed_flat(pa.array(ts, pa.int64(), mask=null), u64(indices), u64(ends))
    assert as_list(got).tobytes() == expected.tobytes()
    expected = np.concatenate([np.diff(seconds[s:e]) for s, e in zip(starts, ends)])
    got = core.waiting_times_presorted_flat(i64(ts), u64(ends))
    np.testing.assert_array_equal(as_list(got), expected)


def test_worked_values():
    starts, ends, values = core.waiting_times_presorted(i64([0, 1500, 4500, 7, 9000]), u64([3, 3, 4]))
    assert as_list(values).tolist() == [1.5, 3.0]
    assert list(starts) == [0, 2, 2] and list(ends) == [2, 2, 2]
    # Out of time order gives negative values, equal timestamps 0.0.
    _, _, values = core.waiting_times_indexed(i64([0, 1500, 1500]), u64([1, 0, 2, 2]), u64([4]))
    assert as_list(values).tolist() == [-1.5, 1.5, 0.0]


def test_null_and_smallest_timestamps():
    ts = pa.array([0, None, 3000, INT64_MIN, 5000], type=pa.int64())
    _, _, values = core.waiting_times_indexed(ts, u64([0, 1, 2, 3, 4]), u64([5]))
    assert as_list(values).tolist() == [3.0, 2.0]
    _, _, values = core.waiting_times_presorted(i64([0, 1000, INT64_MIN, 5000]), u64([4]))
    got = as_list(values)
    assert got[0] == 1.0 and math.isnan(got[1]) and math.isnan(got[2])


def test_empty_ends():
    for result in (core.waiting_times_presorted(i64([1, 2]), u64([])),
                   core.waiting_times_indexed(i64([1, 2]), u64([0]), u64([]))):
        assert [len(result[0]), len(result[1]), len(as_list(result[2]))] == [0, 0, 0]
    assert len(as_list(core.waiting_times_presorted_flat(i64([1, 2]), u64([])))) == 0


@pytest.mark.parametrize("function", [core.waiting_times_indexed, core.waiting_times_indexed_flat])
@pytest.mark.parametrize("timestamps,indices,ends,message", [
    (pa.array([1.0]), pa.array([0], pa.int64()), u64([1]), "expected uint64 Arrow index array"),
    (pa.array([1.0]), u64([0]), u64([1]), "expected int64 Arrow array for timestamps_ms"),
    (pa.array([1], pa.int64()), u64([0]), u64([2]), "range end must be within index array bounds"),
    (pa.array([1], pa.int64()), u64([0, 0]), u64([2, 1]), "range ends must be monotonically non-decreasing"),
    (pa.array([1], pa.int64()), u64([0, 1]), u64([1]), "index must be within coordinate array bounds"),
    (pa.array([1], pa.int64()), pa.array([0, None], pa.uint64()), u64([1]),
     "Arrow index arrays must not contain nulls"),
])
def test_indexed_errors(function, timestamps, indices, ends, message):
    with pytest.raises(ValueError) as info:
        function(timestamps, indices, ends)
    assert str(info.value) == message


@pytest.mark.parametrize("function", [core.waiting_times_presorted, core.waiting_times_presorted_flat])
@pytest.mark.parametrize("timestamps,ends,message", [
    (pa.array([1.0]), pa.array([1], pa.int64()), "expected int64 Arrow array for timestamps_ms"),
    (pa.array([1, None], pa.int64()), u64([1]), "Arrow array for timestamps_ms must not contain nulls"),
    (pa.array([1], pa.int64()), pa.array([1], pa.int64()), "expected uint64 Arrow index array"),
    (pa.array([1, 2], pa.int64()), u64([2, 1]), "range ends must be monotonically non-decreasing"),
    (pa.array([1, 2], pa.int64()), u64([3]), "range end must be within array bounds"),
])
def test_presorted_errors(function, timestamps, ends, message):
    with pytest.raises(ValueError) as info:
        function(timestamps, ends)
    assert str(info.value) == message
