"""tripleg_lengths_attributed: step lengths summed per (user, segment)."""

import math

import numpy as np
import pandas as pd
import pytest

import korvane._core as core
from hierarchy.oracles import TRACK_TYPES, arrays, as_lists, lengths_by_dict, random_track, step_keys
from measures.individual_oracles import assert_same_floats, km
from support import DEG, RADIUS_M


def lengths(columns):
    return as_lists(core.tripleg_lengths_attributed(*arrays(columns, TRACK_TYPES)))


def assert_same_lengths(got, expected):
    assert got[:2] == expected[:2]
    assert_same_floats(got[2], expected[2])


@pytest.mark.parametrize("seed", range(4))
def test_bit_equal_to_sums_in_row_order(seed):
    track = random_track(seed)
    assert_same_lengths(lengths(track), lengths_by_dict(track))


def test_close_to_a_pandas_groupby():
    # groupby().sum() adds with compensation, so only the last bits may differ.
    track = random_track(7)
    rows = [(key, km(*(float(track[c][r]) for r in (j - 1, j) for c in ("latitudes", "longitudes"))))
            for j, key in step_keys(track)]
    steps = pd.DataFrame({"uid": [k[0] for k, _ in rows], "segment": [k[1] for k, _ in rows],
                          "km": [d for _, d in rows]})
    sums = steps.groupby(["uid", "segment"]).km.sum(min_count=1)
    # pandas skips NaN in sums; a key with a NaN step is NaN here.
    sums[steps.km.isna().groupby([steps.uid, steps.segment]).any()] = np.nan
    got = lengths(track)
    assert got[:2] == ([u for u, _ in sums.index], [s for _, s in sums.index])
    np.testing.assert_allclose(got[2], sums.to_numpy(), rtol=1e-12, equal_nan=True)


def track(*users):
    """Columns from points written per user as (segment, stop flag, lat, lng)."""
    cols = {name: [] for name in TRACK_TYPES}
    for uid, points in users:
        for segment, stop, lat, lng in points:
            for name, value in zip(TRACK_TYPES, (uid, segment, stop, lat, lng)):
                cols[name].append(value)
    return cols


def expected(cols, attributed):
    """Rows of {(uid, segment): [step rows j]}, each sum taken step by step from 0.0."""
    lat, lng = cols["latitudes"], cols["longitudes"]
    keys = sorted(attributed)
    sums = [sum((km(lat[j - 1], lng[j - 1], lat[j], lng[j]) for j in attributed[k]), 0.0) for k in keys]
    return [k[0] for k in keys], [k[1] for k in keys], sums


T, S, U = False, True, None
CASES = {
    "tripleg then stop": (
        [(1, [(5, T, 0, 0), (5, T, 0, 1), (6, S, 0, 2), (6, S, 0, 4)])], {(1, 5): [1, 2], (1, 6): [3]}),
    "stop then tripleg": (
        [(1, [(6, S, 0, 0), (6, S, 0, 1), (5, T, 0, 2), (5, T, 0, 4)])], {(1, 6): [1], (1, 5): [2, 3]}),
    "a one-point stop receives no step": (
        [(1, [(1, T, 0, 0), (1, T, 1, 0), (2, S, 2, 0), (3, T, 3, 0), (3, T, 5, 0)])],
        {(1, 1): [1, 2], (1, 3): [3, 4]}),
    "a stop entered from a stop counts for the stop left": (
        [(1, [(1, S, 0, 0), (1, S, 0, 1), (2, S, 0, 3), (2, S, 0, 6)])], {(1, 1): [1, 2], (1, 2): [3]}),
    "identical points give 0.0": ([(1, [(4, T, 3, 3), (4, T, 3, 3)])], {(1, 4): [1]}),
    "the first point of a user starts no step": (
        [(2, [(1, T, 0, 0), (1, T, 0, 1)]), (1, [(1, T, 50, 50), (2, S, 0, 2)])], {(2, 1): [1], (1, 1): [3]}),
    "negative ids come first": (
        [(1, [(5, T, 0, 0), (5, T, 0, 1), (-3, T, 0, 2), (-7, T, 0, 3), (-7, T, 0, 5)])],
        {(1, -7): [3, 4], (1, -3): [2], (1, 5): [1]}),
    "an id in two stretches is one row": (
        [(1, [(4, T, 0, 0), (4, T, 0, 1), (9, S, 0, 2), (9, S, 0, 3), (4, T, 0, 5)])],
        {(1, 4): [1, 2, 4], (1, 9): [3]}),
    "equal ids of two users are two rows": (
        [(1, [(4, T, 0, 0), (4, T, 0, 1)]), (2, [(4, T, 0, 0), (4, T, 1, 1)])], {(1, 4): [1], (2, 4): [3]}),
    "a NaN point spoils the sums of its steps only": (
        [(1, [(1, T, 0, 0), (1, T, math.nan, 1), (2, T, 0, 2), (2, T, 0, 3), (3, S, 0, 4), (3, S, 0, 6)])],
        {(1, 1): [1], (1, 2): [2, 3, 4], (1, 3): [5]}),
    "an infinite coordinate likewise": (
        [(1, [(1, T, 0, 0), (1, T, 0, math.inf), (2, S, 0, 2), (2, S, 0, 3)])], {(1, 1): [1, 2], (1, 2): [3]}),
}


@pytest.mark.parametrize("case", CASES)
def test_cases(case):
    users, attributed = CASES[case]
    cols = track(*users)
    assert_same_lengths(lengths(cols), expected(cols, attributed))
    assert_same_lengths(lengths_by_dict(cols), expected(cols, attributed))


def test_nan_sums_are_values_and_others_stay_finite():
    uids, segments, km_sums = lengths(track(*CASES["a NaN point spoils the sums of its steps only"][0]))
    assert [math.isnan(x) for x in km_sums] == [True, True, False]


def test_nearly_antipodal_step_gives_half_the_circumference():
    # A latitude for which rounding lifts the haversine term of (lat, 0) -> (-lat, 180) above 1.
    lat = next(lat for lat in np.linspace(-1, 1, 201)
               if (math.sin((180.0 * DEG) * 0.5) ** 2) * math.cos(-lat * DEG) * math.cos(lat * DEG)
               + math.sin(((-lat - lat) * DEG) * 0.5) ** 2 > 1.0)
    got = lengths(track((1, [(1, T, lat, 0.0), (1, T, -lat, 180.0)])))
    assert got[2] == [(math.pi * RADIUS_M) / 1000.0]


@pytest.mark.parametrize("users", [[], [(1, [(1, T, 0, 0)])], [(1, [(1, T, 0, 0)]), (2, [(1, T, 0, 1)])]])
def test_no_steps(users):
    result = core.tripleg_lengths_attributed(*arrays(track(*users), TRACK_TYPES))
    assert as_lists(result) == ([], [], [])
