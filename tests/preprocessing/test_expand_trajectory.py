"""expand_5min_trajectory_batch_indexed and its imputing counterpart: grid bounds (pandas'
5-minute ceil and floor as oracle), row order and markers, the plain-Python transcriptions
on messy stays, imputation cases, bounds near the int64 limits, errors, thread counts."""

import pathlib

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import korvane._core as core
from preprocessing.expand_reference import HOUR_MS, SLOT_MS, expand_batch, impute_batch

TESTS = str(pathlib.Path(__file__).resolve().parents[1])
MIN, MAX = -(2**63), 2**63 - 1
LAST_GRID = MAX // SLOT_MS * SLOT_MS
FIRST_GRID = -LAST_GRID
DAY_MS = 24 * HOUR_MS
MAX_RUN = 2**32 - 1
A, B = 4_000_000_000, 5


def i64(values):
    return pa.array(values, pa.int64())


def u64(values):
    return pa.array(values, pa.uint64())


def u32(values):
    return pa.array(values, pa.uint32())


def one_group(n):
    return list(range(n)), [n]


def expand(starts, ends_ms, indices=None, ends=None):
    if indices is None:
        indices, ends = one_group(len(starts))
    users, slots, rows = core.expand_5min_trajectory_batch_indexed(i64(starts), i64(ends_ms), u64(indices), u64(ends))
    assert users.dtype == np.uint64 and rows.dtype == np.uint64
    slots = pa.array(slots)
    assert slots.type == pa.int64() and slots.null_count == 0
    return list(zip(users.tolist(), slots.to_pylist(), rows.tolist()))


def impute(starts, ends_ms, locations, indices=None, ends=None):
    if indices is None:
        indices, ends = one_group(len(starts))
    out = core.expand_5min_trajectory_with_imputation_batch_indexed(i64(starts), i64(ends_ms), u32(locations),
                                                                   u64(indices), u64(ends))
    assert out[0].dtype == np.uint64
    cols = [pa.array(c) for c in out[1:]]
    assert [c.type for c in cols] == [pa.int64(), pa.uint32(), pa.uint32()]
    assert all(c.null_count == 0 for c in cols)
    return list(zip(out[0].tolist(), *(c.to_pylist() for c in cols)))


@pytest.mark.parametrize("start, end, slices", [
    (600_000, 600_000, [600_000]),
    (600_001, 899_999, []),
    (600_001, 900_000, [900_000]),
    (-100_000, 0, [0]),
    (-400_000, -1, [-300_000]),
    (900_000, 600_000, []),
    (MIN, 900_000, []),
    (0, MIN, []),
    (LAST_GRID + 1, MAX, []),
    (LAST_GRID - 5, MAX, [LAST_GRID]),
    (MIN + 1, FIRST_GRID + SLOT_MS, [FIRST_GRID, FIRST_GRID + SLOT_MS]),
    (MAX, MAX, []),
])
def test_bounds_round_to_the_grid(start, end, slices):
    assert expand([start], [end]) == [(0, t, 0) for t in slices]


def test_grid_agrees_with_pandas_ceil_and_floor():
    rng = np.random.default_rng(5)
    n = 2000
    starts = rng.integers(-5 * 10**12, 5 * 10**12, n)
    starts[:200] = starts[:200] // SLOT_MS * SLOT_MS  # on the grid
    starts[200:300] = starts[200:300] // SLOT_MS * SLOT_MS + 1
    ends = starts + rng.integers(-600_000, 3_000_000, n)
    ends[300:400] = ends[300:400] // SLOT_MS * SLOT_MS - 1
    expected = []
    for g, (s, e) in enumerate(zip(starts.tolist(), ends.tolist())):
        first = pd.Timestamp(s, unit="ms").ceil("5min").value // 10**6
        last = pd.Timestamp(e, unit="ms").floor("5min").value // 10**6
        expected.extend((g, t, g) for t in range(first, last + 1, SLOT_MS))
    assert expand(starts.tolist(), ends.tolist(), list(range(n)), list(range(1, n + 1))) == expected


def test_rows_emit_in_list_order_and_each_instant_once_per_group():
    starts = [0, 300_000, 0, 300_000, MIN, 0, 600_001]
    ends = [900_000, 1_200_000, 900_000, 1_200_000, 900_000, MIN, 899_999]
    # Group 0 in time order, group 1 the same rows listed backwards, group 2
    # empty, group 3 rows without instants; the last position is in no group.
    indices, group_ends = [0, 1, 3, 2, 4, 5, 6, 0], [2, 4, 4, 7]
    assert expand(starts, ends, indices, group_ends) == (
        [(0, t, 0) for t in (0, 300_000, 600_000, 900_000)] + [(0, 1_200_000, 1)]
        + [(1, t, 3) for t in (300_000, 600_000, 900_000, 1_200_000)] + [(1, 0, 2)])


def test_empty_groupings_give_empty_columns():
    assert expand([], [], [], []) == []
    assert expand([0], [900_000], [0], []) == []
    assert impute([], [], [], [], []) == []
    assert impute([0, 5], [900_000, 7], [1, 1], [0, 1], [0, 1, 2]) == [(1, 0, 1, 1), (1, 300_000, 1, 3)]


def messy_stays(seed, n_users=40):
    """Stays of many users over a few days around the epoch: overlapping, repeated,
    reversed, instant and marker rows, groups partly out of time order, few locations."""
    rng = np.random.default_rng(seed)
    starts, ends, locations, indices, group_ends = [], [], [], [], []
    for _ in range(n_users):
        base = int(rng.integers(-3, 3)) * DAY_MS + int(rng.integers(0, DAY_MS))
        rows = []
        for _ in range(int(rng.integers(0, 25))):
            s = base + int(rng.integers(-DAY_MS, 2 * DAY_MS))
            kind = rng.random()
            if kind < 0.1:
                s = s // SLOT_MS * SLOT_MS
                e = s
            elif kind < 0.15:
                s, e = (MIN, s) if rng.random() < 0.5 else (s, MIN)
            elif kind < 0.2:
                e = s - int(rng.integers(1, HOUR_MS))
            else:
                e = s + int(rng.integers(0, 8 * HOUR_MS))
            rows.append((s, e, int(rng.integers(0, 4))))
            if rng.random() < 0.15:
                rows.append(rows[-1])  # a duplicate row
            if rng.random() < 0.1:
                rows.append((s, e + SLOT_MS, int(rng.integers(0, 4))))  # equal start
        if rng.random() < 0.7:
            rows.sort(key=lambda r: r[0])
        first = len(starts)
        for s, e, loc in rows:
            starts.append(s)
            ends.append(e)
            locations.append(loc)
        indices.extend(range(first, len(starts)))
        group_ends.append(len(indices))
    # Groups list rows of the shared columns, whose order is shuffled.
    perm = rng.permutation(len(starts))
    inverse = np.argsort(perm)
    return ([starts[i] for i in perm], [ends[i] for i in perm], [locations[i] for i in perm],
            [int(inverse[i]) for i in indices], group_ends)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_transcriptions_agree_on_messy_stays(seed):
    starts, ends, locations, indices, group_ends = messy_stays(seed)
    assert expand(starts, ends, indices, group_ends) == list(zip(*expand_batch(starts, ends, indices, group_ends)))
    assert impute(starts, ends, locations, indices, group_ends) == impute_batch(starts, ends, locations, indices,
                                                                               group_ends)


def at(hours, minutes=0):
    return hours * HOUR_MS + minutes * 60_000


@pytest.mark.parametrize("rows, runs", [
    # 02:00-02:05 at A and 10:00 at B: the night is A's, 06:00-09:55 stays empty.
    ([(at(2), at(2, 5), A), (at(10), at(10), B)], [(at(2), A, 1), (at(2, 5), A, 47), (at(10), B, 1)]),
    ([(at(7), at(7), A)], [(at(7), A, 1)]),
    ([(0, 600_000, A)], [(0, A, 1), (300_000, A, 2)]),
    # Equal night tallies: A, listed second, was there first (03:00 against 02:00 a day later).
    ([(at(26), at(26), B), (at(3), at(3), A)], [(at(3), A, 1), (at(3, 5), A, 35), (at(26), B, 1)]),
    ([(at(26), at(26), A), (at(3), at(3), B)], [(at(3), B, 1), (at(3, 5), B, 35), (at(26), A, 1)]),
    # B observed at 04:00 keeps its place inside A's night.
    ([(at(2), at(3), A), (at(4), at(4), B), (at(5), at(5), A)],
     [(at(2), A, 1), (at(2, 5), A, 23), (at(4), B, 1), (at(4, 5), A, 12)]),
    # Hours outside every class leave gaps that keep the run open.
    ([(0, 0, A), (1_800_000, 1_800_000, A), (3_600_000, 3_600_000, A)], [(0, A, 1), (1_800_000, A, 2)]),
    # The night has no observation, so it stays empty between the 10:00 and 14:00 anchors.
    ([(at(10), at(10), A), (at(14), at(14), B), (at(34), at(34), A)],
     [(at(10), A, 1), (at(10, 5), A, 11), (at(14), B, 1), (at(14, 5), B, 35), (at(34), A, 1)]),
    # Before the epoch hours are floored: 02:00 on the last day of 1969 is night, -300000 is 23:55.
    ([(at(-22), at(-22), A), (-300_000, 0, B)], [(at(-22), A, 1), (at(-22, 5), A, 47), (-300_000, B, 1),
                                                  (0, B, 1)]),
])
def test_imputation_cases(rows, runs):
    starts, ends, locations = (list(c) for c in zip(*rows))
    assert impute(starts, ends, locations) == [(0, *run) for run in runs]


def test_runs_split_at_the_largest_uint32_with_exact_sums():
    assert impute([0], [(MAX_RUN + 1) * SLOT_MS], [A]) == [
        (0, 0, A, 1), (0, SLOT_MS, A, MAX_RUN), (0, (MAX_RUN + 1) * SLOT_MS, A, 1)]
    runs = impute([MIN + 1], [MAX], [B])
    assert runs[0] == (0, FIRST_GRID, B, 1)
    assert sum(r[3] for r in runs) == 2 * (LAST_GRID // SLOT_MS) + 1
    assert all(r[3] == MAX_RUN for r in runs[1:-1])
    assert runs[-1][1] + (runs[-1][3] - 1) * SLOT_MS == LAST_GRID


def test_gaps_of_millions_of_years():
    last_day = LAST_GRID // DAY_MS - 1
    starts = [at(2), at(10), last_day * DAY_MS + at(2)]
    # Anchors agree: the gap is filled at once, 60 slices a day.
    runs = impute(starts, starts, [A, A, A])
    assert runs[0] == (0, at(2), A, 1)
    assert sum(r[3] for r in runs) == 60 * last_day + 1
    # Anchors differ: a run per stretch, more than the machine can hold.
    with pytest.raises(MemoryError):
        impute(starts, starts, [A, B, A])


def test_expansions_too_large_to_hold_fail_before_allocating():
    # Microsecond stays read as milliseconds, many users at once.
    n = 100_000
    starts = [1_700_000_000_000_000 + k * 10**10 for k in range(n)]
    with pytest.raises(MemoryError):
        expand(starts, [s + 8 * 3_600 * 10**6 for s in starts], list(range(n)), list(range(1, n + 1)))
    with pytest.raises(MemoryError):
        expand([MIN + 1], [MAX])


ARGS = dict(start_timestamps_ms=i64([0, 0]), end_timestamps_ms=i64([0, 0]), location_codes=u32([1, 2]),
            sorted_indices=u64([0, 1]), ends=u64([2]))
PLAIN = ("start_timestamps_ms", "end_timestamps_ms", "sorted_indices", "ends")


@pytest.mark.parametrize("change, error, message", [
    (dict(start_timestamps_ms=pa.array([0.0, 1.0])), ValueError, "expected int64 Arrow array for start_timestamps_ms"),
    (dict(end_timestamps_ms=pa.array([0, 0], pa.timestamp("ms"))), ValueError,
     "expected int64 Arrow array for end_timestamps_ms"),
    (dict(start_timestamps_ms=i64([0, None])), ValueError,
     "Arrow array for start_timestamps_ms must not contain nulls"),
    (dict(end_timestamps_ms=[0, 0]), ValueError, "Expected object with __arrow_c_array__"),
    (dict(end_timestamps_ms=i64([0])), ValueError,
     "start_timestamps_ms and end_timestamps_ms must have the same length"),
    (dict(sorted_indices=i64([0, 1])), ValueError, "expected uint64 Arrow index array"),
    (dict(ends=u64([None])), ValueError, "Arrow index arrays must not contain nulls"),
    (dict(ends=u64([2, 1])), ValueError, "range ends must be monotonically non-decreasing"),
    (dict(ends=u64([3])), ValueError, "range end must be within index array bounds"),
    (dict(sorted_indices=u64([0, 2])), ValueError, "index must be within coordinate array bounds"),
    # The index arrays are read after the length check.
    (dict(end_timestamps_ms=i64([0]), ends=u64([None])), ValueError,
     "start_timestamps_ms and end_timestamps_ms must have the same length"),
])
def test_argument_errors_of_both_functions(change, error, message):
    args = {**ARGS, **change}
    with pytest.raises(error, match=message):
        core.expand_5min_trajectory_batch_indexed(**{k: args[k] for k in PLAIN})
    with pytest.raises(error, match=message):
        core.expand_5min_trajectory_with_imputation_batch_indexed(**args)


@pytest.mark.parametrize("change, message", [
    (dict(location_codes=u64([1, 2])), "expected uint32 Arrow array for location_codes"),
    (dict(location_codes=i64([1, 2])), "expected uint32 Arrow array for location_codes"),
    (dict(location_codes=u32([1, None])), "Arrow array for location_codes must not contain nulls"),
    (dict(location_codes=u32([1])), "location_codes must have the same length as start_timestamps_ms"),
    # Types first, then the timestamp lengths, then the location length.
    (dict(location_codes=u64([1]), end_timestamps_ms=i64([0])), "expected uint32 Arrow array for location_codes"),
    (dict(location_codes=u32([1]), end_timestamps_ms=i64([0])),
     "start_timestamps_ms and end_timestamps_ms must have the same length"),
])
def test_location_code_errors(change, message):
    with pytest.raises(ValueError, match=message):
        core.expand_5min_trajectory_with_imputation_batch_indexed(**{**ARGS, **change})


def test_same_bytes_for_one_and_eight_threads(same_for_thread_counts):
    same_for_thread_counts(f"""
        import sys; sys.path.insert(0, {TESTS!r})
        import hashlib
        import pyarrow as pa
        import korvane._core as core
        from preprocessing.test_expand_trajectory import messy_stays
        starts, ends, locations, indices, group_ends = messy_stays(9, n_users=3000)
        cols = [pa.array(starts, pa.int64()), pa.array(ends, pa.int64())]
        grouping = [pa.array(indices, pa.uint64()), pa.array(group_ends, pa.uint64())]
        outs = [core.expand_5min_trajectory_batch_indexed(*cols, *grouping),
                core.expand_5min_trajectory_with_imputation_batch_indexed(*cols, pa.array(locations, pa.uint32()),
                                                                          *grouping)]
        for out in outs:
            h = hashlib.sha256()
            for c in out:
                h.update(pa.array(c).buffers()[1])
            print(len(out[0]), h.hexdigest())
    """)
