"""diversity_users against the set of all contiguous stretches."""

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core

U32, U64 = pa.uint32(), pa.uint64()


def brute_force(v):
    n = len(v)
    if n < 2:
        return 0.0
    stretches = {tuple(v[i:j]) for i in range(n) for j in range(i + 1, n + 1)}
    return len(stretches) / (n * (n + 1) // 2)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_against_set_of_stretches(seed):
    rng = np.random.default_rng(seed)
    seqs = [rng.integers(0, rng.integers(1, 5), rng.integers(0, 35)).tolist() for _ in range(80)]
    seqs.append([2**32 - 1, 0, 2**31, 2**32 - 1, 0])
    ids = pa.array([x for s in seqs for x in s], U32)
    ends = pa.array(np.cumsum([len(s) for s in seqs]), U64)
    assert core.diversity_users(ids, ends) == [brute_force(s) for s in seqs]


@pytest.mark.parametrize("ids,value", [
    ([1, 2], 1.0), ([1, 1], 2 / 3), ([1, 1, 1, 1], 0.4), ([1, 2, 1, 2], 0.7), ([1, 2, 3, 4], 1.0), ([5], 0.0),
    ([7] * 50, 2 / 51),
])
def test_worked_examples(ids, value):
    assert core.diversity_users(pa.array(ids, U32), pa.array([len(ids)], U64)) == [value]


def test_empty_groups():
    assert core.diversity_users(pa.array([], U32), pa.array([], U64)) == []
    assert core.diversity_users(pa.array([3], U32), pa.array([0, 0, 1], U64)) == [0.0, 0.0, 0.0]


def test_long_sequence_is_not_quadratic_in_memory():
    # 10^5 ids: the stretches number 5 * 10^9, the suffix array a few vectors.
    ids = np.tile(np.arange(7, dtype=np.uint32), 100_000 // 7 + 1)[:100_000]
    (value,) = core.diversity_users(pa.array(ids), pa.array([100_000], U64))
    n = 100_000
    # A stretch of the period-7 sequence is fixed by its length L and its start mod 7:
    # min(7, n - L + 1) distinct stretches of each length.
    distinct = 7 * n - 21
    assert value == pytest.approx(distinct / (n * (n + 1) / 2), rel=1e-12)
