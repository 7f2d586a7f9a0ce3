"""od_edge_counts_presorted: worked examples, pandas and polars counts, errors."""

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import u64

MAX = 2**64 - 1


def od(cells, ends, drop_self_loops=False):
    out = core.od_edge_counts_presorted(u64(cells), u64(ends), drop_self_loops)
    arrays = [pa.array(c) for c in out]
    assert [a.type for a in arrays] == [pa.uint64()] * 3 and all(a.null_count == 0 for a in arrays)
    return [a.to_pylist() for a in arrays]


@pytest.mark.parametrize("cells, ends, drop, expected", [
    ([5, 7, 7, 5], [4], False, [[5, 7, 7], [7, 5, 7], [1, 1, 1]]),
    ([5, 7, 7, 5], [4], True, [[5, 7], [7, 5], [1, 1]]),
    # The pair (2, 1) across the user boundary is not counted.
    ([1, 2, 1, 2], [2, 4], False, [[1], [2], [2]]),
    ([1, 2, 3], [1, 1, 3], False, [[2], [3], [1]]),
    ([1, 2, 3, 4], [2], False, [[1], [2], [1]]),  # rows after the last end are ignored
    ([9], [1], False, [[], [], []]),
    ([1, 2], [], False, [[], [], []]),
    ([], [0, 0], False, [[], [], []]),
    # The all-ones cell is counted like any other and sorts last.
    ([MAX, 3, MAX, 3, 0], [5], False, [[3, 3, MAX], [0, MAX, 3], [1, 1, 2]]),
])
def test_examples(cells, ends, drop, expected):
    assert od(cells, ends, drop) == expected


def random_cells(seed, users=500):
    rng = np.random.default_rng(seed)
    sizes = rng.integers(0, 40, users)
    user = np.repeat(np.arange(users), sizes)
    # Users move among a few cells and linger in them, so pairs repeat and self-loops occur.
    cells = rng.choice(np.array([0, 7, 2**63, MAX - 1, 12345678901234], np.uint64), len(user))
    linger = rng.random(len(user)) < 0.4
    for i in np.flatnonzero(linger):
        if i > 0:
            cells[i] = cells[i - 1]
    return user, cells, np.cumsum(sizes).astype(np.uint64)


@pytest.mark.parametrize("drop", [False, True])
def test_against_pandas_and_polars(drop):
    user, cells, ends = random_cells(1)
    df = pd.DataFrame({"user": user, "o": pd.array(cells, dtype="UInt64")})
    df["d"] = df.o.shift(-1)
    df = df[df.user == df.user.shift(-1)]
    if drop:
        df = df[df.o != df.d]
    by_pandas = df.groupby(["o", "d"]).size().reset_index().sort_values(["o", "d"])
    pairs = (pl.DataFrame({"user": user, "cell": cells})
             .with_columns(pl.col("cell").shift(-1).over("user").alias("next"))
             .drop_nulls("next"))
    if drop:
        pairs = pairs.filter(pl.col("cell") != pl.col("next"))
    by_polars = pairs.group_by(["cell", "next"]).len().sort(["cell", "next"])
    got = od(cells, ends, drop)
    assert got == [by_pandas.o.tolist(), by_pandas.d.tolist(), by_pandas[0].tolist()]
    assert got == [by_polars["cell"].to_list(), by_polars["next"].to_list(), by_polars["len"].to_list()]
    assert len(got[0]) > 10


@pytest.mark.parametrize("args, error, message", [
    ((pa.array([1, 2], pa.int64()), u64([2]), False), ValueError, "expected uint64 Arrow array for cells"),
    ((pa.array([1, None], pa.uint64()), u64([2]), False), ValueError, "Arrow array for cells must not contain nulls"),
    ((u64([1, 2]), pa.array([2], pa.uint32()), False), ValueError, "expected uint64 Arrow index array"),
    ((u64([1, 2]), pa.array([2, None], pa.uint64()), False), ValueError, "Arrow index arrays must not contain nulls"),
    ((u64([1, 2, 3, 4]), u64([3, 2]), False), ValueError, "range ends must be monotonically non-decreasing"),
    ((u64([1, 2, 3, 4]), u64([5]), False), ValueError, "range end must be within array bounds"),
    ((u64([1, 2]), u64([2]), 1), TypeError, "argument 'drop_self_loops': "),
    (([1, 2], u64([2]), False), ValueError, "Expected object with __arrow_c_array__"),
])
def test_errors(args, error, message):
    with pytest.raises(error, match="^" + message):
        core.od_edge_counts_presorted(*args)


def test_docstring():
    assert core.od_edge_counts_presorted.__text_signature__ == "(cells, ends, drop_self_loops)"
    doc = core.od_edge_counts_presorted.__doc__
    assert "one pass" in doc and "cumulative per-user end offsets" in doc
