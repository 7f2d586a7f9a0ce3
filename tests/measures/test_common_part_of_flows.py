import math

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import korvane._core as core

U32, U64, F64 = pa.uint32(), pa.uint64(), pa.float64()
# (links, commuters, identifier type) of each width.
FORMS = [(core.common_part_of_links, core.common_part_of_commuters, U32),
         (core.common_part_of_links_u64, core.common_part_of_commuters_u64, U64)]


def side(origin, destination, weight, ids):
    return (pa.array(origin, ids), pa.array(destination, ids),
            None if weight is None else pa.array(weight, F64))


def pandas_flows(origin, destination, weight):
    """Summed weight per directed pair of the kept rows, and the total."""
    df = pd.DataFrame({"o": pd.array(origin, dtype="UInt64"), "d": pd.array(destination, dtype="UInt64"),
                       "w": 1.0 if weight is None else pd.array(weight, dtype="Float64").fillna(0.0)})
    df = df.dropna(subset=["o", "d"])
    df = df[(df["o"] != df["d"]) & (df["w"] != 0)]
    return df.groupby(["o", "d"])["w"].sum().reset_index(), float(df["w"].sum())


def pandas_cpl_cpc(a, b):
    (fa, ta), (fb, tb) = pandas_flows(*a), pandas_flows(*b)
    both = fa.merge(fb, on=["o", "d"], suffixes=("_a", "_b"))
    n = len(fa) + len(fb)
    cpl = 2 * len(both) / n if n else 0.0
    cpc = 2 * np.minimum(both["w_a"], both["w_b"]).sum() / (ta + tb) if ta + tb else 0.0
    return cpl, float(cpc)


def random_table(rng, rows, places, weighted):
    origin = rng.integers(0, places, rows).tolist()
    destination = rng.integers(0, places, rows).tolist()
    for column in (origin, destination):
        for i in np.flatnonzero(rng.random(rows) < 0.05):
            column[i] = None
    weight = None
    if weighted:
        weight = rng.choice([0.0, -0.0, 0.5, 1.0, 2.25, 7.0], rows).tolist()
        for i in np.flatnonzero(rng.random(rows) < 0.05):
            weight[i] = None
    return origin, destination, weight


@pytest.mark.parametrize("links,commuters,ids", FORMS)
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_matches_pandas_groupby_and_merge(links, commuters, ids, seed):
    rng = np.random.default_rng(seed)
    a = random_table(rng, 3000, 30, weighted=seed != 2)
    b = random_table(rng, 2000, 30, weighted=seed != 3)
    if ids == U64:  # identifiers far above 32 bits
        a, b = [([None if v is None else v + 2**40 for v in t[0]], [None if v is None else v + 2**40 for v in t[1]], t[2])
                for t in (a, b)]
    cpl, cpc = pandas_cpl_cpc(a, b)
    assert links(*side(*a, ids), *side(*b, ids)) == cpl
    assert commuters(*side(*a, ids), *side(*b, ids)) == pytest.approx(cpc, rel=1e-12)


EMPTY = ([], [], None)
IGNORED = ([1, None, 4, 5, 6], [None, 2, 4, 6, 7], [1.0, 1.0, 1.0, 0.0, None])  # null ids, self-loop, zero weights
ONE_LINK = ([1], [2], [3.0])


@pytest.mark.parametrize("a,b,cpl,cpc", [
    pytest.param(EMPTY, EMPTY, 0.0, 0.0, id="both empty"),
    pytest.param(IGNORED, IGNORED, 0.0, 0.0, id="every row ignored"),
    pytest.param(ONE_LINK, EMPTY, 0.0, -0.0, id="only a kept a row"),
    pytest.param(IGNORED, ONE_LINK, 0.0, -0.0, id="only b kept a row"),
    pytest.param(([1, 2], [2, 3], [1.0, 3.0]), ([1, 2], [2, 3], [1.0, 3.0]), 1.0, 1.0, id="self"),
    pytest.param(([1], [2], None), ([2], [1], None), 0.0, 0.0, id="reversed link"),
    # (1, 2) listed twice in a: one link, weight 3.0; b holds it with 1.0 and a second link.
    pytest.param(([1, 1], [2, 2], [1.0, 2.0]), ([1, 5], [2, 6], [1.0, 4.0]), 2 * 1 / 3, 2 * 1.0 / 8.0,
                 id="repeated pair"),
    # Without weights, CPC compares record counts per link.
    pytest.param(([1, 1, 3], [2, 2, 4], None), ([1], [2], None), 2 * 1 / 3, 2 * 1.0 / 4.0, id="counts"),
    pytest.param(([1, 3], [2, 3], [-0.0, -1.0 * 0]), ([1], [2], None), 0.0, -0.0, id="-0.0 weight ignored"),
])
@pytest.mark.parametrize("links,commuters,ids", FORMS)
def test_worked_examples(links, commuters, ids, a, b, cpl, cpc):
    got_cpl = links(*side(*a, ids), *side(*b, ids))
    got_cpc = commuters(*side(*a, ids), *side(*b, ids))
    assert (got_cpl, math.copysign(1, got_cpl)) == (cpl, math.copysign(1, cpl))
    assert (got_cpc, math.copysign(1, got_cpc)) == (cpc, math.copysign(1, cpc))


BIG = 2.0**1023  # a power of two: the shares of scaled weights are exact


@pytest.mark.parametrize("a,b", [
    pytest.param(([1, 2], [2, 3], [1.0, 1.0]), ([1, 2], [2, 3], [1.0, 0.5]), id="a's total overflows"),
    pytest.param(([1, 2], [2, 3], [0.5, 0.25]), ([1, 2], [2, 3], [1.0, 0.75]), id="a and b together overflow"),
    pytest.param(([1, 1], [2, 2], [1.0, 1.0]), ([1], [2], [0.5]), id="one pair's weight overflows"),
])
@pytest.mark.parametrize("commuters,ids", [(commuters, ids) for _, commuters, ids in FORMS])
def test_commuters_of_weights_whose_sums_overflow(commuters, ids, a, b):
    # Finite weights whose totals pass the largest double still give a share,
    # not inf / inf = NaN: the same share as the weights scaled down.
    expected = commuters(*side(*a, ids), *side(*b, ids))
    assert 0.0 < expected < 1.0

    def big(t):
        return t[0], t[1], [w * BIG for w in t[2]]
    assert commuters(*side(*big(a), ids), *side(*big(b), ids)) == expected


def args(**changes):
    base = dict(origin_a=pa.array([1, 2], U32), destination_a=pa.array([2, 3], U32), weight_a=pa.array([1.0, 1.0]),
                origin_b=pa.array([1], U32), destination_b=pa.array([2], U32), weight_b=None)
    base.update(changes)
    return base


I64 = pa.int64()
LENGTH_A = "^origin_a, destination_a, and weight_a must have equal lengths$"
LENGTH_B = "^origin_b, destination_b, and weight_b must have equal lengths$"
BAD_WEIGHT = "^flow weights must be finite and non-negative$"


@pytest.mark.parametrize("changes,exc,message", [
    (dict(origin_a=object()), ValueError, "^Expected object with __arrow_c_array__ method"),
    (dict(origin_a=pa.array([1, 2], I64), destination_b=pa.array([2], I64)), ValueError,
     "^expected uint32 Arrow array for origin_a$"),
    (dict(destination_a=pa.array([1, 2], U64), origin_b=pa.array([2], I64)), ValueError,
     "^expected uint32 Arrow array for destination_a$"),
    (dict(weight_a=pa.array([1, 2], I64), origin_b=pa.array([2], I64)), ValueError,
     "^expected uint32 Arrow array for origin_b$"),
    (dict(destination_b=pa.array([2], I64)), ValueError, "^expected uint32 Arrow array for destination_b$"),
    (dict(weight_a=pa.array([1.0, 2.0], pa.float32()), weight_b=pa.array([1], I64)), ValueError,
     "^weight_a must be an Arrow float64 array$"),
    (dict(weight_b=pa.array([1], I64), destination_a=pa.array([2], U32)), ValueError,
     "^weight_b must be an Arrow float64 array$"),
    (dict(destination_a=pa.array([2], U32)), ValueError, LENGTH_A),
    (dict(weight_a=pa.array([1.0])), ValueError, LENGTH_A),
    (dict(weight_a=None, destination_a=pa.array([2, 3, 4], U32)), ValueError, LENGTH_A),
    (dict(destination_b=pa.array([], U32)), ValueError, LENGTH_B),
    (dict(weight_b=pa.array([1.0, 2.0])), ValueError, LENGTH_B),
    # Lengths are checked before any weight value.
    (dict(weight_a=pa.array([-1.0, 1.0]), destination_b=pa.array([], U32)), ValueError, LENGTH_B),
    # A bad weight fails even on a row that would be ignored.
    (dict(origin_a=pa.array([2, 2], U32), weight_a=pa.array([1.0, -1.0])), ValueError, BAD_WEIGHT),
    (dict(origin_a=pa.array([None, 2], U32), weight_a=pa.array([math.nan, 1.0])), ValueError, BAD_WEIGHT),
    (dict(weight_a=pa.array([1.0, math.inf])), ValueError, BAD_WEIGHT),
    (dict(weight_b=pa.array([-math.inf])), ValueError, BAD_WEIGHT),
])
@pytest.mark.parametrize("function", [core.common_part_of_links, core.common_part_of_commuters])
def test_errors(function, changes, exc, message):
    with pytest.raises(exc, match=message):
        function(**args(**changes))


@pytest.mark.parametrize("function", [core.common_part_of_links_u64, core.common_part_of_commuters_u64])
def test_u64_forms_name_their_type(function):
    with pytest.raises(ValueError, match="^expected uint64 Arrow array for origin_a$"):
        function(**args())
    with pytest.raises(TypeError, match="weight_b"):
        function(*list(args().values())[:5])


def test_docstrings():
    assert core.common_part_of_commuters.__doc__ == "Compute CPC from pre-factorized sparse Arrow OD columns."
    assert core.common_part_of_links_u64.__doc__.splitlines()[1] == (
        "[`common_part_of_commuters_u64`] for why factorization can be skipped.")
    assert core.common_part_of_links.__text_signature__ == (
        "(origin_a, destination_a, weight_a, origin_b, destination_b, weight_b)")
