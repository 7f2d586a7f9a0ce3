import math

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import korvane._core as core

NAN = math.nan
DAY_MS = 86_400_000


def cells(users, cells_, ts, lats, lngs):
    """The six result columns as Python lists."""
    out = core.aggregate_visitation_cells_arrow(
        pa.array(users, pa.uint32()), pa.array(cells_, pa.uint64()), pa.array(ts, pa.int64()),
        pa.array(lats, pa.float64()), pa.array(lngs, pa.float64()))
    assert [pa.array(c).type for c in out] == [pa.uint32(), pa.uint64(), pa.uint64()] + [pa.float64()] * 3
    return [pa.array(c).to_pylist() for c in out]


def pandas_cells(users, cells_, ts, lats, lngs):
    df = pd.DataFrame({"user": users, "cell": cells_, "day": np.floor_divide(ts, DAY_MS), "lat": lats, "lng": lngs})
    df = df[np.isfinite(df["lat"]) & np.isfinite(df["lng"])]
    g = df.groupby(["user", "cell"], sort=True).agg(
        n=("day", "size"), f=("day", "nunique"), lat=("lat", "first"), lng=("lng", "first")).reset_index()
    return [g["user"].tolist(), g["cell"].tolist(), g["n"].tolist(), g["f"].astype(float).tolist(),
            g["lat"].tolist(), g["lng"].tolist()]


def random_staypoints(seed, n, users=40, sparse=False):
    rng = np.random.default_rng(seed)
    user = rng.integers(0, users, n).astype(np.uint32)
    if sparse:  # codes far apart, up to the largest uint32
        user = (np.uint32(2**32 - 1) - user * np.uint32(100_000_007)).astype(np.uint32)
    # A few cells per user, some shared, two near the top of the uint64 range.
    cell = rng.choice(np.array([0, 5, 17, 2**63 + 3, 2**64 - 1], dtype=np.uint64), n)
    ts = rng.integers(-10 * DAY_MS, 40 * DAY_MS, n).astype(np.int64)
    lat = rng.uniform(-60, 60, n)
    lng = rng.uniform(-170, 170, n)
    bad = rng.random(n)
    lat[bad < 0.05] = np.nan
    lng[(bad > 0.05) & (bad < 0.08)] = np.inf
    return user, cell, ts, lat, lng


@pytest.mark.parametrize("seed,n,sparse", [(1, 0, False), (2, 1, False), (3, 500, False), (4, 100_000, False),
                                           (5, 500, True), (6, 100_000, True)])
def test_matches_pandas_groupby(seed, n, sparse):
    columns = random_staypoints(seed, n, sparse=sparse)
    assert cells(*columns) == pandas_cells(*columns)


@pytest.mark.parametrize("rows,expected", [
    # (user, cell, ts_ms, lat, lng) rows -> result columns
    pytest.param([], [[], [], [], [], [], []], id="empty"),
    pytest.param([(1, 7, 1000, 1.0, 2.0), (1, 7, 5000, 3.0, 4.0)], [[1], [7], [2], [1.0], [1.0], [2.0]],
                 id="same day, first position kept"),
    pytest.param([(1, 7, -1, 1.0, 2.0), (1, 7, 0, 1.0, 2.0)], [[1], [7], [2], [2.0], [1.0], [2.0]],
                 id="-1 ms and 0 ms are two days"),
    pytest.param([(1, 7, 0, 1.0, 2.0), (1, 7, DAY_MS - 1, 1.0, 2.0)], [[1], [7], [2], [1.0], [1.0], [2.0]],
                 id="0 and 86399999 ms are one day"),
    pytest.param([(1, 7, 0, NAN, 2.0), (1, 7, 0, 5.0, 6.0)], [[1], [7], [1], [1.0], [5.0], [6.0]],
                 id="NaN first row"),
    pytest.param([(1, 7, 0, NAN, 2.0), (1, 7, 0, 5.0, math.inf), (2, 7, 0, 1.0, 1.0)],
                 [[2], [7], [1], [1.0], [1.0], [1.0]], id="a pair without usable rows is absent"),
    pytest.param([(5, 9, 0, 1.0, 1.0), (2, 7, 0, 2.0, 2.0)], [[2, 5], [7, 9], [1, 1], [1.0, 1.0], [2.0, 1.0], [2.0, 1.0]],
                 id="sorted by user, not first appearance"),
    pytest.param([(1, 2**64 - 1, 0, 1.0, 1.0), (1, 0, 0, 2.0, 2.0), (0, 3, 0, 3.0, 3.0)],
                 [[0, 1, 1], [3, 0, 2**64 - 1], [1, 1, 1], [1.0] * 3, [3.0, 2.0, 1.0], [3.0, 2.0, 1.0]],
                 id="then by cell, unsigned; cell 0 is a cell"),
    pytest.param([(1, 7, 0, 1.0, 1.0), (2, 7, 0, 2.0, 2.0)], [[1, 2], [7, 7], [1, 1], [1.0, 1.0], [1.0, 2.0], [1.0, 2.0]],
                 id="one cell, two users"),
])
def test_worked_examples(rows, expected):
    columns = [list(c) for c in zip(*rows)] if rows else [[]] * 5
    assert cells(*columns) == expected


def test_many_days_of_one_cell():
    # Enough distinct days to leave the small inline day set, with repeats.
    days = [d % 37 for d in range(200)]
    got = cells([3] * 200, [4] * 200, [d * DAY_MS + 5 for d in days], [1.0] * 200, [2.0] * 200)
    assert got == [[3], [4], [200], [37.0], [1.0], [2.0]]


def test_same_bytes_for_one_and_eight_threads(same_for_thread_counts):
    # Enough rows for several ranges, keys repeated across them, later rows at
    # other coordinates, and cells seen on many days.
    same_for_thread_counts("""
        import hashlib
        import numpy as np, pyarrow as pa
        import korvane._core as core
        rng = np.random.default_rng(7)
        n = 400_000
        user = pa.array(rng.integers(0, 300, n).astype(np.uint32))
        cell = pa.array(rng.integers(0, 40, n).astype(np.uint64))
        ts = pa.array(rng.integers(-2**40, 2**40, n).astype(np.int64))
        lat = rng.uniform(-80, 80, n); lat[rng.random(n) < 0.1] = np.nan
        out = core.aggregate_visitation_cells_arrow(user, cell, ts, pa.array(lat), pa.array(rng.uniform(-9, 9, n)))
        digest = hashlib.sha256()
        for column in out:
            for buffer in pa.array(column).buffers():
                if buffer is not None:
                    digest.update(buffer.to_pybytes())
        print(len(pa.array(out[0])), digest.hexdigest())
    """)


U32, U64, I64, F64 = pa.uint32(), pa.uint64(), pa.int64(), pa.float64()


def arrays(users=None, cells_=None, ts=None, lats=None, lngs=None):
    return [users if users is not None else pa.array([1, 2], U32),
            cells_ if cells_ is not None else pa.array([1, 2], U64),
            ts if ts is not None else pa.array([1, 2], I64),
            lats if lats is not None else pa.array([1.0, 2.0], F64),
            lngs if lngs is not None else pa.array([1.0, 2.0], F64)]


@pytest.mark.parametrize("args,exc,message", [
    (arrays()[:4], TypeError, "missing 1 required positional argument: 'lngs'"),
    (arrays(cells_=object()), ValueError, "^Expected object with __arrow_c_array__ method"),
    (arrays(users=pa.array([1, 2], pa.int64()), lats=pa.array([1.0], pa.float32())), ValueError,
     "^expected uint32 Arrow array for user_codes$"),
    (arrays(cells_=pa.array([1, 2], U32)), ValueError, "^expected uint64 Arrow array for h3_cells$"),
    (arrays(ts=pa.array([1, 2], pa.timestamp("ms"))), ValueError, "^expected int64 Arrow array for timestamps_ms$"),
    (arrays(lats=pa.array([1.0, 2.0], pa.float32())), ValueError, "^expected float64 Arrow array for lats$"),
    (arrays(lngs=pa.array([1, 2], I64)), ValueError, "^expected float64 Arrow array for lngs$"),
    # A null is reported column by column, before later columns are typed.
    (arrays(users=pa.array([1, None], U32), lats=pa.array([1.0], pa.float32())), ValueError,
     "^Arrow array for user_codes must not contain nulls$"),
    (arrays(ts=pa.array([1, None], I64), cells_=pa.array([1], U64)), ValueError,
     "^Arrow array for timestamps_ms must not contain nulls$"),
    (arrays(lngs=pa.array([None, 1.0], F64)), ValueError, "^Arrow array for lngs must not contain nulls$"),
    (arrays(cells_=pa.array([1], U64)), ValueError, "^all visitation-cell columns must have the same length$"),
    (arrays(lngs=pa.array([1.0, 2.0, 3.0], F64)), ValueError,
     "^all visitation-cell columns must have the same length$"),
])
def test_errors(args, exc, message):
    with pytest.raises(exc, match=message):
        core.aggregate_visitation_cells_arrow(*args)
