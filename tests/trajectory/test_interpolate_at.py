"""interpolate_at_indexed and interpolate_at_presorted: the edge cases as a table, numpy.interp per
user, both groupings alike, and the same bytes for any thread count."""
import math

import numpy as np
import pyarrow as pa
import pytest
from trajectory.track_data import IMPORT_IN_SCRIPT, one_user, random_tracks, u64

import korvane._core as core

NAN = math.nan


def positions(tracks, queries, method, indexed=False):
    q = np.asarray(queries, dtype=np.float64)
    if indexed:
        lat, lng, valid = core.interpolate_at_indexed(*tracks.indexed(), q, method)
    else:
        lat, lng, valid = core.interpolate_at_presorted(*tracks.presorted(), q, method)
    return pa.array(lat).to_numpy(zero_copy_only=False), pa.array(lng).to_numpy(zero_copy_only=False), valid


TWO = one_user([0.0, 0.0], [0.0, 10.0], [0, 100_000])
REPEATED = one_user([0.0, 1.0, 2.0, 3.0], [0.0, 1.0, 2.0, 3.0], [0, 50_000, 50_000, 100_000])
# (user, query seconds, method, expected (lat, lng, valid))
CASES = [
    (TWO, 25.0, "linear", (0.0, 2.5, True)),
    (TWO, 50.0, "nearest", (0.0, 0.0, True)),
    (TWO, 51.0, "nearest", (0.0, 10.0, True)),
    (TWO, 0.0, "linear", (0.0, 0.0, True)),
    (TWO, 100.0, "nearest", (0.0, 10.0, True)),
    (TWO, 100.0, "linear", (0.0, 10.0, True)),
    (TWO, -0.001, "linear", (NAN, NAN, False)),
    (TWO, 100.001, "nearest", (NAN, NAN, False)),
    (TWO, NAN, "linear", (0.0, 0.0, True)),
    (TWO, NAN, "nearest", (0.0, 0.0, True)),
    (REPEATED, 50.0, "linear", (2.0, 2.0, True)),
    (REPEATED, 50.0, "nearest", (2.0, 2.0, True)),
    # unordered times: a bounded search picks some point of the user, never memory outside it
    (one_user([0.0, 1.0, 2.0], [0.0, 1.0, 2.0], [0, 90_000, 10_000]), 10.0, "nearest", (0.0, 0.0, True)),
]


@pytest.mark.parametrize("tracks,q,method,expected", CASES)
@pytest.mark.parametrize("indexed", [False, True])
def test_cases(tracks, q, method, expected, indexed):
    lat, lng, valid = positions(tracks, [q], method, indexed)
    np.testing.assert_array_equal([lat[0], lng[0]], expected[:2])
    assert valid.dtype == np.bool_ and valid[0] == expected[2]


def test_unordered_and_nan_times_stay_within_the_user():
    tracks = one_user([1.0, 2.0, 3.0, 4.0], [1.0, 2.0, 3.0, 4.0], [50_000, 10_000, 90_000, 20_000])
    lat, _, valid = positions(tracks, np.linspace(-10, 100, 200), "nearest")
    assert np.isin(lat[valid], [1.0, 2.0, 3.0, 4.0]).all()
    # a NaN time in the middle (presorted reads it as is)
    lat, lng, ts, ends = one_user([1.0, 2.0, 3.0], [1.0, 2.0, 3.0], [0, 0, 100_000]).presorted()
    ts = pa.array([0, -(2**63), 100_000], type=pa.int64())  # the smallest int64 reads as NaN seconds
    out_lat, _, _ = core.interpolate_at_presorted(lat, lng, ts, ends, np.linspace(0, 100, 50), "linear")
    assert np.isfinite(pa.array(out_lat).to_numpy()).all()


def test_user_without_rows_and_no_queries():
    tracks = one_user([NAN, 1.0], [1.0, NAN], [0, 1000])
    lat, lng, valid = positions(tracks, [0.0, 0.5], "linear", indexed=True)
    assert np.isnan(lat).all() and np.isnan(lng).all() and not valid.any()
    lat, lng, valid = positions(random_tracks(1), [], "linear")
    assert len(lat) == len(lng) == len(valid) == 0


@pytest.mark.parametrize("seed", [0, 1])
def test_linear_matches_numpy_interp_per_user(seed):
    tracks = random_tracks(seed)
    lo = min(u[2][0] for u in tracks.users if len(u[2])) / 1000
    queries = np.sort(lo + np.random.default_rng(seed).uniform(-600, 20_000, 300))
    for indexed in (False, True):
        lat, lng, valid = positions(tracks, queries, "linear", indexed)
        q = len(queries)
        for g, (ulat, ulng, ts) in enumerate(tracks.users):
            rows = slice(g * q, (g + 1) * q)
            t = ts / 1000.0
            inside = (queries >= t[0]) & (queries <= t[-1]) if len(t) else np.zeros(q, bool)
            np.testing.assert_array_equal(valid[rows], inside)
            np.testing.assert_allclose(lat[rows][inside], np.interp(queries[inside], t, ulat), rtol=1e-12)
            np.testing.assert_allclose(lng[rows][inside], np.interp(queries[inside], t, ulng), rtol=1e-12)
            assert np.isnan(lat[rows][~inside]).all()


def test_indexed_equals_presorted_and_nearest_is_a_point():
    tracks = random_tracks(5, users=20)
    queries = 1_700_000_000 + np.random.default_rng(2).uniform(0, 20_000, 100)
    for method in ("linear", "nearest"):
        a = positions(tracks, queries, method)
        b = positions(tracks, queries, method, indexed=True)
        for x, y in zip(a, b):
            np.testing.assert_array_equal(x, y)
    lat, _, valid = positions(tracks, queries, "nearest")
    assert np.isin(lat[valid], tracks.concatenated()[0]).all()


def test_same_bytes_for_any_thread_count(same_for_thread_counts):
    same_for_thread_counts(
        "import numpy as np, pyarrow as pa, hashlib, korvane._core as core\n"
        + IMPORT_IN_SCRIPT +
        "t = random_tracks(9, users=300)\n"
        "q = 1_700_000_000 + np.linspace(0, 30_000, 64)\n"
        "for f, args in ((core.interpolate_at_indexed, t.indexed()), (core.interpolate_at_presorted, t.presorted())):\n"
        "    out = f(*args, q, 'linear')\n"
        "    print(hashlib.sha256(b''.join(np.asarray(pa.array(x)).tobytes() for x in out)).hexdigest())\n"
    )


Q = np.array([0.0, 1.0])
ARROWS = one_user([0.0, 1.0], [0.0, 1.0], [0, 1000]).indexed()


def indexed(*replace, query=Q, method="linear"):
    args = list(ARROWS)
    for i, v in replace:
        args[i] = v
    return lambda: core.interpolate_at_indexed(*args, query, method)


BAD_INT = pa.array([1, 2], type=pa.int64())
# In checking order; every case also breaks the checks after it.
ERRORS = [
    (indexed((0, object()), query=[0.0], method="Nearest"), ValueError,
     "Expected object with __arrow_c_array__ method"),
    (indexed((0, BAD_INT), query=[0.0]), TypeError, "argument 'query_times_s': "),
    (indexed((0, BAD_INT), query=Q.astype(np.float32)), TypeError, "argument 'query_times_s': "),
    (indexed((0, BAD_INT), method=None), TypeError, "argument 'method': "),
    (indexed((0, BAD_INT), query=np.arange(6.0)[::2], method="Nearest"), TypeError,
     "The given array is not contiguous or is misaligned."),
    (indexed((0, BAD_INT), method="Nearest"), ValueError, 'unknown interpolate_at method: "Nearest"'),
    (indexed((0, BAD_INT), (2, pa.array([0.0, 1.0]))), ValueError, "expected float64 Arrow array for latitudes"),
    (indexed((2, pa.array([0.0, 1.0])), (1, pa.array([0.0]))), ValueError,
     "expected int64 Arrow array for timestamps_ms"),
    (indexed((1, pa.array([0.0])), (2, pa.array([0]))), ValueError,
     "latitudes and longitudes must have the same length"),
    (indexed((2, pa.array([0])), (3, pa.array([0, 1]))), ValueError,
     "latitudes, longitudes, and time values must have the same length"),
    (indexed((3, pa.array([0, 1])), (4, u64([3]))), ValueError, "expected uint64 Arrow index array"),
    (indexed((4, u64([3]))), ValueError, "range end must be within index array bounds"),
    (indexed((3, u64([0, 2]))), ValueError, "index must be within coordinate array bounds"),
]


@pytest.mark.parametrize("thunk,kind,message", ERRORS)
def test_errors_in_order(thunk, kind, message):
    with pytest.raises(kind) as info:
        thunk()
    assert str(info.value).startswith(message)


def test_presorted_refuses_nulls_and_bad_ends_and_accepts_an_empty_strided_query():
    lat, lng, ts, ends = one_user([0.0, 1.0], [0.0, 1.0], [0, 1000]).presorted()
    with pytest.raises(ValueError, match="^Arrow array for timestamps_ms must not contain nulls$"):
        core.interpolate_at_presorted(lat, lng, pa.array([0, None], pa.int64()), ends, Q, "linear")
    with pytest.raises(ValueError, match="^range end must be within array bounds$"):
        core.interpolate_at_presorted(lat, lng, ts, u64([3]), Q, "linear")
    with pytest.raises(ValueError, match="^range ends must be monotonically non-decreasing$"):
        core.interpolate_at_presorted(lat, lng, ts, u64([2, 1]), Q, "linear")
    out = core.interpolate_at_presorted(lat, lng, ts, ends, np.arange(4.0)[::2][:0], "linear")
    assert [len(x) for x in out] == [0, 0, 0]
