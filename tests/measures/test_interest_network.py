import time

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import korvane._core as core

U32 = pa.uint32()


def network(users, ranks):
    out = core.interest_network(pa.array(users, U32), pa.array(ranks, U32))
    assert [pa.array(c).type for c in out] == [U32, U32, pa.uint64()]
    return [tuple(row) for row in zip(*(pa.array(c).to_pylist() for c in out))]


def pandas_network(users, ranks):
    """Distinct (user, rank), self-merge on the user, pairs with the smaller rank first, counted."""
    visits = pd.DataFrame({"user": users, "rank": ranks}, dtype="uint32").drop_duplicates()
    pairs = visits.merge(visits, on="user")
    pairs = pairs[pairs["rank_x"] < pairs["rank_y"]]
    counts = pairs.groupby(["rank_x", "rank_y"]).size().reset_index(name="n")
    return [(int(a), int(b), int(n)) for a, b, n in counts.itertuples(index=False)]


@pytest.mark.parametrize("seed,rows,users,ranks", [(1, 5000, 300, 60), (2, 3000, 20, 400), (3, 200, 200, 5)])
def test_matches_pandas_self_merge(seed, rows, users, ranks):
    rng = np.random.default_rng(seed)
    u = rng.integers(0, users, rows)
    r = rng.integers(0, ranks, rows)
    r[:10] = 2**32 - 1 - r[:10]
    assert network(u.tolist(), r.tolist()) == pandas_network(u, r)


@pytest.mark.parametrize("users,ranks,expected", [
    pytest.param([], [], [], id="empty"),
    pytest.param([1, 1, 1, 2, 2, 2], [3, 1, 3, 1, 3, 2], [(1, 2, 1), (1, 3, 2), (2, 3, 1)], id="two users"),
    pytest.param([4, 4, 4, 9], [7, 7, 7, 3], [], id="no user visited two places"),
    pytest.param([5, 5], [9, 2], [(2, 9, 1)], id="smaller rank first"),
    pytest.param([8, 8, 0, 0], [2**32 - 1, 0, 2**32 - 1, 5], [(0, 2**32 - 1, 1), (5, 2**32 - 1, 1)],
                 id="largest rank sorts last"),
    pytest.param([3, 1, 3, 1, 3], [1, 2, 2, 1, 1], [(1, 2, 2)], id="a user counts once per pair"),
])
def test_worked_examples(users, ranks, expected):
    assert network(users, ranks) == expected


NULLS = "^user_codes and location_ranks must not contain nulls$"


@pytest.mark.parametrize("args,exc,message", [
    ((pa.array([1], U32),), TypeError, "missing 1 required positional argument: 'location_ranks'"),
    ((object(), pa.array([1], U32)), ValueError, "^Expected object with __arrow_c_array__ method"),
    ((pa.array([1], pa.int64()), pa.array([1], pa.int64())), ValueError, "^expected uint32 Arrow array for user_codes$"),
    ((pa.array([1], U32), pa.array([1], pa.uint64())), ValueError, "^expected uint32 Arrow array for location_ranks$"),
    ((pa.array([None], U32), pa.array([1], U32)), ValueError, NULLS),
    # Nulls are reported before a length mismatch.
    ((pa.array([1, 2], U32), pa.array([None], U32)), ValueError, NULLS),
    ((pa.array([1, 2], U32), pa.array([1], U32)), ValueError, "^user_codes and location_ranks must have the same length$"),
])
def test_errors(args, exc, message):
    with pytest.raises(exc, match=message):
        core.interest_network(*args)


@pytest.mark.parametrize("users,places", [(1, 10**6), (5, 2 * 10**5)])
def test_pairs_beyond_memory_are_memory_error(users, places):
    # One user at a million places has 5 * 10^11 distinct pairs: refused before any is counted.
    start = time.monotonic()
    with pytest.raises(MemoryError):
        network(np.repeat(np.arange(users), places), np.tile(np.arange(places), users))
    assert time.monotonic() - start < 2
