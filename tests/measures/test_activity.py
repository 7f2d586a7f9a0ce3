"""activity_counts, activity_transition_counts and daily_activity_percentages."""

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import as_list

U32, U64, I64 = pa.uint32(), pa.uint64(), pa.int64()


def codes(values):
    return pa.array(values, U32)


def test_counts():
    assert as_list(core.activity_counts(codes([0, 2, 2]), 3)).tolist() == [1, 0, 2]
    assert len(as_list(core.activity_counts(codes([]), 0))) == 0
    with pytest.raises(ValueError, match="^activity code is out of range$"):
        core.activity_counts(codes([0, 2, 2]), 2)
    rng = np.random.default_rng(0)
    values = rng.integers(0, 50, 10_000)
    assert as_list(core.activity_counts(codes(values), 60)).tolist() == np.bincount(values, minlength=60).tolist()


def transitions(values, indices, ends, k):
    return as_list(core.activity_transition_counts(codes(values), pa.array(indices, U64), pa.array(ends, U64), k))


def test_transitions():
    assert transitions([0, 1, 1, 0], [0, 1, 2, 3], [4], 2).tolist() == [0, 1, 1, 1]
    # A code 7 alone in its group is never read; with a neighbour it is.
    assert transitions([0, 1, 7], [0, 1, 2], [2, 3], 3).tolist() == [0, 1, 0, 0, 0, 0, 0, 0, 0]
    with pytest.raises(ValueError, match="^activity code is out of range$"):
        transitions([0, 1, 7], [0, 1, 2], [1, 3], 3)
    assert len(transitions([5, 6], [0, 1], [0, 1, 2], 0)) == 0
    rng = np.random.default_rng(1)
    values = rng.integers(0, 5, 2000)
    indices = rng.permutation(2000)
    ends = np.sort(rng.integers(0, 2000, 30)).tolist() + [2000]
    expected = np.zeros((5, 5), np.uint64)
    start = 0
    for end in ends:
        group = values[indices[start:end]]
        np.add.at(expected, (group[:-1], group[1:]), 1)
        start = end
    assert transitions(values, indices, ends, 5).tolist() == expected.ravel().tolist()


def percentages(values, start, end, valid, k, width):
    return as_list(core.daily_activity_percentages(codes(values), pa.array(start, I64), pa.array(end, I64),
                                                    pa.array(valid, pa.bool_()), k, width))


def test_daily_percentages_oracle():
    rng = np.random.default_rng(2)
    n, k, width = 500, 4, 30
    values = rng.integers(0, k, n)
    start, end = rng.integers(-100, 1600, n), rng.integers(-100, 1600, n)
    valid = rng.random(n) < 0.8
    bins = 1440 // width
    counts = np.zeros((k, bins), np.uint64)
    for a, s, e, v in zip(values, start, end, valid):
        if not v:
            continue
        s, e = min(max(s, 0), 1439), min(max(e, 0), 1439)
        first, last = s // width, e // width
        covered = list(range(first, last + 1)) if e >= s else list(range(first, bins)) + list(range(0, last + 1))
        for b in covered:
            counts[a, b] += 1
    got = percentages(values, start, end, valid, k, width)
    total = counts.sum(axis=0)
    expected = np.where(total > 0, counts.astype(float) / np.maximum(total, 1).astype(float) * 100.0, np.nan)
    np.testing.assert_array_equal(got, expected.ravel())


def test_daily_percentages_cases():
    # 1380 -> 60 covers 23, 0 and 1; 50 -> 10 covers every bin and bin 0 twice;
    # an invalid row with code 99 is ignored.
    got = percentages([0, 1, 99], [1380, 50, 0], [60, 10, 0], [True, True, False], 2, 60).reshape(2, 24)
    assert got[:, 0].tolist() == [1 / 3 * 100, 2 / 3 * 100]
    assert got[:, 2].tolist() == [0.0, 100.0]
    assert got[:, 23].tolist() == [50.0, 50.0]
    assert percentages([0], [-30], [2000], [True], 1, 60).tolist() == [100.0] * 24
    assert np.isnan(percentages([0], [0], [0], [False], 2, 720)).all()
    assert len(percentages([], [], [], [], 0, 60)) == 0


@pytest.mark.parametrize("call,exc,message", [
    (lambda: percentages([0], [0], [0], [True], 1, 7), ValueError, "^bin_size_minutes must be a positive divisor of 1440$"),
    (lambda: percentages([0], [0], [0], [True], 1, 0), ValueError, "^bin_size_minutes must be a positive divisor of 1440$"),
    (lambda: percentages([0], [0], [0], [True], 1, 2880), ValueError, "^bin_size_minutes must be a positive divisor of 1440$"),
    (lambda: percentages([0, 1], [0], [0], [True], 1, 60), ValueError,
     "^activity, time, and validity arrays must have equal length$"),
    (lambda: percentages([99], [0], [0], [True], 3, 60), ValueError, "^activity code is out of range$"),
    (lambda: core.daily_activity_percentages(codes([0]), pa.array([0], I64), pa.array([0], I64),
                                             pa.array([None], pa.bool_()), 1, 60),
     ValueError, "^Arrow array for valid_rows must not contain nulls$"),
    (lambda: core.activity_counts(pa.array([0], pa.int64()), 1), ValueError, "^expected uint32 Arrow array for codes$"),
    (lambda: core.activity_counts(codes([0]), -1), OverflowError, None),
    (lambda: core.activity_counts(codes([0]), "3"), TypeError, "^argument 'n_activities'"),
    # Index arrays are converted before codes are typed.
    (lambda: core.activity_transition_counts(pa.array([0], pa.int64()), pa.array([0], I64), pa.array([1], U64), 1),
     ValueError, "^expected uint64 Arrow index array$"),
    (lambda: core.activity_transition_counts(codes([0]), pa.array([1], U64), pa.array([1], U64), 1),
     ValueError, "^index must be within coordinate array bounds$"),
])
def test_errors(call, exc, message):
    with pytest.raises(exc, match=message):
        call()


@pytest.mark.parametrize("call", [
    # n_activities x n_activities wraps 64 bits: refused before allocating.
    lambda: core.activity_transition_counts(codes([]), pa.array([], U64), pa.array([], U64), 2**32),
    lambda: core.activity_transition_counts(codes([]), pa.array([], U64), pa.array([], U64), 2**64 - 1),
    lambda: core.daily_activity_percentages(codes([]), pa.array([], I64), pa.array([], I64), pa.array([], pa.bool_()),
                                            2**63, 1),
    lambda: core.activity_counts(codes([]), 2**62),
])
def test_impossible_table_sizes_are_memory_errors(call):
    with pytest.raises(MemoryError):
        call()
