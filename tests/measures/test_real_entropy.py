"""real_entropy_users and trajectory_predictability_batch."""

import math

import numpy as np
import pyarrow as pa
import pytest
from scipy.optimize import brentq

import korvane._core as core

U32, U64 = pa.uint32(), pa.uint64()


def lz_entropy(v):
    """From the definition: n over (n plus the longest earlier match of each suffix ending at 1..n-2), times log2 n."""
    n = len(v)
    if n < 2:
        return 0.0
    total = n
    for q in range(1, n - 1):
        best = 0
        for a in range(q):
            m = 0
            while m <= a and v[a - m] == v[q - m]:
                m += 1
            best = max(best, m)
        total += best
    return (n / total) * math.log2(n)


def fano_root(s, n_distinct):
    """The predictability solving Fano's equation, by an independent root finder."""
    def f(p):
        return -(p * math.log2(p) + (1 - p) * math.log2(1 - p)) + (1 - p) * math.log2(n_distinct - 1) - s
    return brentq(f, 1.0 / n_distinct, 1 - 1e-15, xtol=1e-14)


def groups_of(rng, users, max_len, alphabet):
    seqs = [rng.integers(0, alphabet, rng.integers(0, max_len)).tolist() for _ in range(users)]
    ids = pa.array([x for s in seqs for x in s], U32)
    ends = pa.array(np.cumsum([len(s) for s in seqs]).tolist() if seqs else [], U64)
    return seqs, ids, ends


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_against_definition(seed):
    rng = np.random.default_rng(seed)
    seqs, ids, ends = groups_of(rng, 60, 40, rng.integers(1, 6))
    raw = core.real_entropy_users(ids, ends, False)
    norm = core.real_entropy_users(ids, ends, True)
    assert isinstance(raw, list) and all(isinstance(x, float) for x in raw)
    for s, r, z in zip(seqs, raw, norm):
        assert r == pytest.approx(lz_entropy(s), rel=1e-15, abs=0)
        assert z == (min(1.0, max(0.0, r / math.log2(len(s)))) if len(s) >= 2 else 0.0)


@pytest.mark.parametrize("seed", [4, 5])
def test_predictability_against_brentq(seed):
    rng = np.random.default_rng(seed)
    seqs, ids, ends = groups_of(rng, 80, 60, 5)
    entropy, predictability, distinct, length = core.trajectory_predictability_batch(ids, ends)
    assert length == [len(s) for s in seqs] and distinct == [len(set(s)) for s in seqs]
    assert all(isinstance(x, int) for x in distinct + length)
    checked = 0
    for s, e, p, n_distinct in zip(seqs, entropy, predictability, distinct):
        assert e == pytest.approx(lz_entropy(s), rel=1e-15, abs=0)
        if n_distinct < 2:
            assert p == 1.0
            continue
        smax = math.log2(n_distinct)
        u = min(smax, max(0.0, e))
        if abs(u) <= 1e-8:
            assert p == 1.0
        elif abs(u - smax) <= smax * 1e-5 + 1e-8:
            assert p == 1.0 / n_distinct
        else:
            # The bisection stops when the equation's value is below 1e-8.
            assert p == pytest.approx(fano_root(u, n_distinct), abs=1e-7)
            checked += 1
    assert checked > 10


WORKED = [
    # ids, real entropy, normalised, predictability, distinct, length
    ([1, 2, 3, 4], 2.0, 1.0, 0.25, 4, 4),
    ([1, 1, 1, 1, 1], math.log2(5) * 5 / 11, 5 / 11, 1.0, 1, 5),
    ([1, 2, 3, 1, 2, 3, 1, 2, 3], math.log2(9) * 9 / 24, 0.375, 0.697, 3, 9),
    ([], 0.0, 0.0, 1.0, 0, 0),
    ([5], 0.0, 0.0, 1.0, 1, 1),
    ([1, 2], 1.0, 1.0, 0.5, 2, 2),
    ([1, 1], 1.0, 1.0, 1.0, 1, 2),
    ([1, 2, 1, 2], 1.6, 0.8, None, 2, 4),
    ([1, 1, 1, 1], 8 / 7, 4 / 7, 1.0, 1, 4),
]


@pytest.mark.parametrize("ids,raw,norm,pred,distinct,length", WORKED)
def test_worked_examples(ids, raw, norm, pred, distinct, length):
    args = pa.array(ids, U32), pa.array([len(ids)] if ids else [0], U64)
    assert core.real_entropy_users(*args, False) == [pytest.approx(raw, rel=1e-15)]
    assert core.real_entropy_users(*args, True) == [pytest.approx(norm, rel=1e-15)]
    rows = core.trajectory_predictability_batch(*args)
    assert rows[0] == [pytest.approx(raw, rel=1e-15)]
    if pred is not None:
        assert rows[1] == [pytest.approx(pred, abs=1e-3)]
    assert (rows[2], rows[3]) == ([distinct], [length])


def test_empty_inputs():
    assert core.real_entropy_users(pa.array([], U32), pa.array([], U64), True) == []
    assert core.trajectory_predictability_batch(pa.array([], U32), pa.array([], U64)) == ([], [], [], [])


@pytest.mark.parametrize("call,exc,message", [
    (lambda f: f(pa.array([1, 2], U32), pa.array([], U64)), ValueError, "^final group end must equal input length$"),
    (lambda f: f(pa.array([1, 2], U32), pa.array([1], U64)), ValueError, "^final group end must equal input length$"),
    (lambda f: f(pa.array([1, 2], U32), pa.array([2, 1], U64)), ValueError,
     "^group ends must be monotonic and within input bounds$"),
    (lambda f: f(pa.array([1, 2], pa.int64()), pa.array([2], U64)), ValueError,
     "^expected uint32 Arrow array for location_ids$"),
    (lambda f: f(pa.array([1, None], U32), pa.array([2], U64)), ValueError,
     "^Arrow array for location_ids must not contain nulls$"),
    (lambda f: f(pa.array([1, 2], U32), pa.array([2], pa.int64())), ValueError, "^expected uint64 Arrow index array$"),
    (lambda f: f(object(), pa.array([2], U64)), ValueError,
     "^Expected object with __arrow_c_array__ method or implementing buffer protocol.$"),
])
@pytest.mark.parametrize("function", [
    lambda ids, ends: core.real_entropy_users(ids, ends, False),
    core.trajectory_predictability_batch,
    core.diversity_users,
])
def test_errors(call, exc, message, function):
    with pytest.raises(exc, match=message):
        call(function)


def test_normalized_must_be_bool():
    with pytest.raises(TypeError, match="^argument 'normalized'"):
        core.real_entropy_users(pa.array([1], U32), pa.array([1], U64), 1)


def test_same_for_thread_counts(same_for_thread_counts):
    same_for_thread_counts("""
        import numpy as np, pyarrow as pa, korvane._core as core
        rng = np.random.default_rng(7)
        n = 100_000
        ids = pa.array(rng.integers(0, 20, n), pa.uint32())
        ends = pa.array(np.sort(rng.integers(0, n, 1000)).tolist() + [n], pa.uint64())
        print(core.real_entropy_users(ids, ends, True))
        print(core.trajectory_predictability_batch(ids, ends))
        print(core.diversity_users(ids, ends))
    """)
