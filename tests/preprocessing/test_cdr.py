"""Call-detail-record stays, trips and travel minutes: worked examples, pandas oracles,
the distance formula, and errors."""

import math

import numpy as np
import pandas as pd
import pytest

import korvane._core as core
from measures.individual_oracles import u64
from support import reference_km


@pytest.mark.parametrize("ends, expected", [
    ([6], ([0, 2, 5], [2, 5, 6], [15.0, 45.0, 0.0], [True, True, False])),
    # A stay never crosses a user boundary, and each user's last stay has no departure.
    ([3, 6], ([0, 2, 3, 5], [2, 3, 5, 6], [15.0, 0.0, 45.0, 0.0], [True, False, True, False])),
    ([0, 1, 1, 6], ([0, 1, 2, 5], [1, 2, 5, 6], [0.0, 15.0, 45.0, 0.0], [False, True, True, False])),
])
def test_visitation_stays_examples(ends, expected):
    got = core.cdr_visitation_stays([7, 7, 9, 9, 9, 7], [0, 10, 20, 30, 40, 50], u64(ends))
    assert got == expected
    assert [type(v) for v in (got[0][0], got[1][0], got[2][0], got[3][0])] == [int, int, float, bool]


@pytest.mark.parametrize("ends, expected", [([4], ([0, 2], [1, 3])), ([2, 4], ([0, 2], [1, 3])), ([1, 4], ([2], [3]))])
def test_trip_indices_examples(ends, expected):
    assert core.cdr_trip_indices([True, False, True, True], u64(ends)) == expected


def random_records(seed, users=200):
    rng = np.random.default_rng(seed)
    sizes = rng.integers(0, 12, users)
    user = np.repeat(np.arange(users), sizes)
    venue = rng.integers(-3, 3, len(user)) * (2**62 // 3)  # few venues, so runs form; large codes
    t = np.round(np.cumsum(rng.exponential(600.0, len(user))), 3)
    return user, venue, t, np.cumsum(sizes)


def test_visitation_stays_against_pandas():
    user, venue, t, ends = random_records(1)
    df = pd.DataFrame({"user": user, "venue": venue, "t": t})
    new_run = (df.venue != df.venue.shift()) | (df.user != df.user.shift())
    runs = df.assign(run=new_run.cumsum(), row=df.index).groupby("run").agg(
        user=("user", "first"), start=("row", "first"), last=("row", "last"), t_last=("t", "last"), t_first=("t", "first"))
    has_next = runs.user.shift(-1) == runs.user
    departure = ((runs.t_first.shift(-1) - runs.t_last) * 0.5 + runs.t_last).where(has_next, 0.0)
    got = core.cdr_visitation_stays(venue.tolist(), t.tolist(), u64(ends))
    assert got[0] == runs.start.tolist() and got[1] == (runs["last"] + 1).tolist()
    assert got[2] == departure.tolist() and got[3] == has_next.tolist()
    assert sum(got[3]) > 100


def test_trip_indices_against_pandas():
    user, _, _, ends = random_records(2)
    flags = np.random.default_rng(3).random(len(user)) < 0.6
    df = pd.DataFrame({"user": user, "flag": flags})
    trip = df.flag & (df.user.shift(-1) == df.user)
    rows = df.index[trip].tolist()
    # NumPy's bool scalars are accepted as flags.
    assert core.cdr_trip_indices(list(flags), u64(ends)) == (rows, [r + 1 for r in rows])


def test_travel_minutes():
    assert core.cdr_approx_travel_minutes([0.0], [0.0], [1.0], [0.0], 60.0, 1.0) == pytest.approx([111.195], abs=1e-3)
    rng = np.random.default_rng(4)
    olat, olon, dlat, dlon = rng.uniform(-80, 80, (4, 500)).tolist()
    got = core.cdr_approx_travel_minutes(olat, olon, dlat, dlon, 27.5, 1.3)
    assert got == [reference_km(*p) * 1.3 / 27.5 * 60.0 for p in zip(olat, olon, dlat, dlon)]
    assert core.cdr_approx_travel_minutes(olat, olon, dlat, dlon, 10.0, 0.0) == [0.0] * 500
    assert core.cdr_approx_travel_minutes(olat[:1], olon[:1], dlat[:1], dlon[:1], 10.0, -0.0) == [0.0]
    nan = core.cdr_approx_travel_minutes([math.nan, math.inf], [0.0, 0.0], [1.0, 1.0], [0.0, 0.0], 10.0, 1.0)
    assert all(math.isnan(v) for v in nan)
    assert core.cdr_approx_travel_minutes([], [], [], [], 10.0, 1.0) == []


TRAVEL_ERRORS = [
    (dict(avg_speed_kmh=0.0), "avg_speed_kmh must be a positive finite value"),
    (dict(avg_speed_kmh=-5.0), "avg_speed_kmh must be a positive finite value"),
    (dict(avg_speed_kmh=math.inf), "avg_speed_kmh must be a positive finite value"),
    (dict(avg_speed_kmh=math.nan), "avg_speed_kmh must be a positive finite value"),
    (dict(circuity=-1.0), "circuity must be a non-negative finite value"),
    (dict(circuity=math.inf), "circuity must be a non-negative finite value"),
    (dict(circuity=math.nan), "circuity must be a non-negative finite value"),
    (dict(destination_lons=[0.0]), "origin and destination coordinate arrays must have the same length"),
    # The lengths are checked before the parameters.
    (dict(origin_lons=[], avg_speed_kmh=0.0), "origin and destination coordinate arrays must have the same length"),
    # Empty sequences still check the parameters.
    (dict(origin_lats=[], origin_lons=[], destination_lats=[], destination_lons=[], avg_speed_kmh=0.0),
     "avg_speed_kmh must be a positive finite value"),
]


@pytest.mark.parametrize("change, message", TRAVEL_ERRORS)
def test_travel_minutes_errors(change, message):
    kwargs = dict(origin_lats=[0.0, 1.0], origin_lons=[0.0, 1.0], destination_lats=[1.0, 2.0],
                  destination_lons=[1.0, 2.0], avg_speed_kmh=30.0, circuity=1.2)
    kwargs.update(change)
    with pytest.raises(ValueError, match="^" + message + "$"):
        core.cdr_approx_travel_minutes(**kwargs)


CONVERSION_ERRORS = [
    (core.cdr_visitation_stays, ("ab", [0.0, 1.0], u64([2])), TypeError,
     "argument 'venue_codes': Can't extract `str` to `Vec`"),
    (core.cdr_visitation_stays, ({1: 2}, [0.0], u64([1])), TypeError,
     "argument 'venue_codes': 'dict' object is not an instance of 'Sequence'"),
    (core.cdr_visitation_stays, ([2**63], [0.0], u64([1])), OverflowError, ""),
    (core.cdr_visitation_stays, ([1.5], [0.0], u64([1])), TypeError, "argument 'venue_codes': "),
    (core.cdr_visitation_stays, ([1], ["x"], u64([1])), TypeError, "argument 'timestamps_s': must be real number"),
    (core.cdr_visitation_stays, ([1], [0.0], [1]), ValueError, "Expected object with __arrow_c_array__"),
    (core.cdr_visitation_stays, ([1], [0.0], np.array([1], np.int64)), ValueError, "expected uint64 Arrow index array"),
    (core.cdr_visitation_stays, ([1, 2], [0.0, 1.0], u64([])), ValueError, "final group end must equal input length"),
    (core.cdr_visitation_stays, ([1, 2], [0.0, 1.0], u64([2, 1])), ValueError,
     "group ends must be monotonic and within input bounds"),
    (core.cdr_visitation_stays, ([1, 2, 3], [0.0, 1.0], u64([3])), ValueError,
     "venue_codes and timestamps_s must have the same length"),
    # The grouping is checked against venue_codes before the lengths are compared.
    (core.cdr_visitation_stays, ([1, 2, 3], [0.0, 1.0], u64([2])), ValueError,
     "final group end must equal input length"),
    (core.cdr_trip_indices, ("ab", u64([2])), TypeError, "argument 'has_departure_timestamp': Can't extract"),
    (core.cdr_trip_indices, ([1, 0], u64([2])), TypeError,
     "argument 'has_departure_timestamp': 'int' object is not an instance of 'bool'"),
    (core.cdr_trip_indices, ([True], u64([2])), ValueError, "group ends must be monotonic and within input bounds"),
    (core.cdr_approx_travel_minutes, ("a", [0.0], [0.0], [0.0], 1.0, 1.0), TypeError,
     "argument 'origin_lats': Can't extract `str` to `Vec`"),
    (core.cdr_approx_travel_minutes, ([0.0], [0.0], [0.0], [0.0], "1", 1.0), TypeError,
     "argument 'avg_speed_kmh': must be real number"),
]


@pytest.mark.parametrize("fn, args, error, message", CONVERSION_ERRORS)
def test_conversion_errors(fn, args, error, message):
    with pytest.raises(error, match="^" + message.replace("(", r"\(")):
        fn(*args)


def test_empty_inputs():
    assert core.cdr_visitation_stays([], [], u64([])) == ([], [], [], [])
    assert core.cdr_trip_indices([], u64([])) == ([], [])


def test_travel_minutes_same_bytes_for_one_and_eight_threads(same_for_thread_counts):
    same_for_thread_counts("""
        import numpy as np, struct, hashlib
        import korvane._core as core
        rng = np.random.default_rng(9)
        cols = rng.uniform(-80, 80, (4, 200_000)).tolist()
        out = core.cdr_approx_travel_minutes(*cols, 33.0, 1.4)
        print(hashlib.sha256(struct.pack(f"{len(out)}d", *out)).hexdigest())
    """)
