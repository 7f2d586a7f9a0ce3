"""nearest_event_within_window: window bounds, ties and NaN, a NumPy brute force, the error table."""
import math

import numpy as np
import pytest
from support import reference_km

import korvane._core as core

I64_MIN, I64_MAX = -2**63, 2**63 - 1
INF = math.inf


def f64(values):
    return np.asarray(values, dtype=np.float64)


def i64(values):
    return np.asarray(values, dtype=np.int64)


def nearest(query, events, window_ms):
    """query: (lats, lngs, times); events: (lats, lngs, sorted times, original indices)."""
    q_lat, q_lng, q_time = query
    r_lat, r_lng, r_time, r_index = events
    index, distance = core.nearest_event_within_window(f64(q_lat), f64(q_lng), i64(q_time), f64(r_lat), f64(r_lng),
                                                       i64(r_time), i64(r_index), window_ms)
    assert index.dtype == np.int64 and distance.dtype == np.float64
    return list(zip(index.tolist(), distance.tolist()))


def metres(lat1, lng1, lat2, lng2):
    return reference_km(lat1, lng1, lat2, lng2) * 1000.0


# Three events along the equator at 0, 1 and 2 thousandths of a degree; one query at the
# first event's place.
EVENTS = ([0.0, 0.0, 0.0], [0.0, 0.001, 0.002], [100, 200, 300], [7, 8, 9])
D1, D2 = metres(0, 0, 0, 0.001), metres(0, 0, 0, 0.002)


@pytest.mark.parametrize("time, window, expected", [
    (200, 100, (7, 0.0)),           # the window's lower end is included
    (0, 100, (7, 0.0)),             # and its upper end
    (201, 100, (8, D1)),            # 100 falls out: the nearer of the rest
    (-1, 100, (-1, INF)),
    (300, 0, (9, D2)),              # a zero window: only the exact time
    (250, 0, (-1, INF)),
    (200, -1, (-1, INF)),           # a negative window matches nothing
    (200, I64_MIN, (-1, INF)),
    (I64_MAX, I64_MAX, (7, 0.0)),   # huge windows saturate and cover every event
    (I64_MIN + 200, I64_MAX, (7, 0.0)),
    (I64_MIN, I64_MAX, (-1, INF)),
    (I64_MAX, 2**62, (-1, INF)),
    (I64_MIN, 2**62, (-1, INF)),
])
def test_window_bounds(time, window, expected):
    assert nearest(([0.0], [0.0], [time]), EVENTS, window) == [expected]


def test_extreme_event_times_and_saturation():
    events = ([0.0, 0.0], [0.0, 0.001], [I64_MIN, I64_MAX], [0, 1])
    assert nearest(([0.0], [0.001], [I64_MIN]), events, I64_MAX) == [(0, D1)]
    assert nearest(([0.0], [0.0], [I64_MAX]), events, I64_MAX) == [(1, D1)]
    assert nearest(([0.0], [0.0], [0]), events, I64_MAX) == [(1, D1)]
    assert nearest(([0.0], [0.0], [-1]), events, I64_MAX) == [(0, 0.0)]


def test_ties_nan_and_reported_index():
    # Two events at the same place and a NaN one, all in the window: the earlier in sorted order wins.
    events = ([math.nan, 1.0, 1.0, 1.0], [0.0, 2.0, 2.0, 2.5], [10, 10, 11, 12], [42, 5, 3, 0])
    expected = metres(1.0, 2.1, 1.0, 2.0)
    assert nearest(([1.0], [2.1], [11]), events, 5) == [(5, expected)]
    # NaN query points and windows holding only NaN events match nothing.
    assert nearest(([math.nan, 1.0], [2.0, 2.0], [11, 10]), events, 0) == [(-1, INF), (5, 0.0)]
    assert nearest(([1.0], [2.0], [10]), (events[0][:1], [0.0], [10], [42]), 0) == [(-1, INF)]


def test_empty_inputs():
    assert nearest(([1.0, 2.0], [0.0, 0.0], [0, 5]), ([], [], [], []), I64_MAX) == [(-1, INF)] * 2
    assert nearest(([], [], []), EVENTS, 10) == []
    assert nearest(([], [], []), ([], [], [], []), 10) == []


def brute_force(q_lat, q_lng, q_time, r_lat, r_lng, r_time, r_index, window):
    """Per query: the events in the window, NaN distances masked, the first minimum."""
    index = np.full(len(q_lat), -1, np.int64)
    distance = np.full(len(q_lat), np.inf)
    for i in range(len(q_lat)):
        inside = np.flatnonzero((r_time >= q_time[i] - window) & (r_time <= q_time[i] + window))
        if inside.size == 0:
            continue
        d = np.array([metres(q_lat[i], q_lng[i], r_lat[k], r_lng[k]) for k in inside])
        d[np.isnan(d)] = np.inf
        best = int(np.argmin(d))
        if np.isfinite(d[best]):
            index[i], distance[i] = r_index[inside[best]], d[best]
    return index, distance


@pytest.mark.parametrize("seed, window", [(0, 0), (1, 5_000), (2, 60_000)])
def test_matches_brute_force(seed, window):
    rng = np.random.default_rng(seed)
    n_events, n_queries = 3000, 400
    r_time = np.sort(rng.integers(0, 3_600_000, n_events))
    r_time[100:130] = r_time[100]  # a run of equal times
    r_lat, r_lng = rng.uniform(45, 46, n_events), rng.uniform(7, 8, n_events)
    r_lat[rng.random(n_events) < 0.02] = np.nan
    r_index = rng.permutation(n_events).astype(np.int64)
    q_time = rng.integers(-10_000, 3_610_000, n_queries)
    q_time[:100] = r_time[rng.integers(0, n_events, 100)]
    q_lat, q_lng = rng.uniform(45, 46, n_queries), rng.uniform(7, 8, n_queries)
    q_lng[rng.random(n_queries) < 0.02] = np.nan
    index, distance = core.nearest_event_within_window(q_lat, q_lng, q_time, r_lat, r_lng, r_time, r_index, window)
    expected_index, expected_distance = brute_force(q_lat, q_lng, q_time, r_lat, r_lng, r_time, r_index, window)
    assert (expected_index >= 0).sum() > n_queries // 10
    assert index.tolist() == expected_index.tolist()
    assert distance.tobytes() == expected_distance.tobytes()


def test_same_for_thread_counts(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib
        import numpy as np
        import korvane._core as core
        rng = np.random.default_rng(9)
        r_time = np.sort(rng.integers(0, 10**7, 200_000))
        q_time = rng.integers(0, 10**7, 100_000)
        index, distance = core.nearest_event_within_window(
            rng.uniform(40, 41, 100_000), rng.uniform(2, 3, 100_000), q_time, rng.uniform(40, 41, 200_000),
            rng.uniform(2, 3, 200_000), r_time, np.arange(200_000), 500)
        print(hashlib.sha256(index.tobytes() + distance.tobytes()).hexdigest())
    """)


QUERY = [f64([0.0]), f64([0.0]), i64([5])]
REFS = [f64([0.0]), f64([0.0]), i64([5]), i64([0])]
NAMES = ["query_lat", "query_lng", "query_time_ms", "ref_lat", "ref_lng", "ref_time_sorted_ms", "ref_original_index"]
QUERY_LENGTHS = "query_lat, query_lng, and query_time_ms must have the same length"
REF_LENGTHS = "ref_lat, ref_lng, ref_time_sorted_ms, and ref_original_index must have the same length"


def with_argument(position, value):
    args = [*QUERY, *REFS, 10]
    args[position] = value
    return args


ERRORS = [
    # (arguments, exception, message); "^" marks a prefix.
    *[(with_argument(k, [0.0]), TypeError, f"^argument '{NAMES[k]}'") for k in range(7)],
    *[(with_argument(k, np.zeros(1, np.float32 if k in (0, 1, 3, 4) else np.int32)), TypeError,
       f"^argument '{NAMES[k]}'") for k in range(7)],
    (with_argument(2, f64([5])), TypeError, "^argument 'query_time_ms'"),
    (with_argument(0, np.zeros((1, 1))), TypeError, "^argument 'query_lat'"),
    (with_argument(7, 1.5), TypeError, "^argument 'window_ms'"),
    (with_argument(7, 2**63), OverflowError, None),
    *[(with_argument(k, np.zeros(4, QUERY[k].dtype if k < 3 else REFS[k - 3].dtype)[::2]), TypeError,
       "The given array is not contiguous or is misaligned.") for k in range(7)],
    (with_argument(1, f64([0.0, 1.0])), ValueError, QUERY_LENGTHS),
    (with_argument(2, i64([])), ValueError, QUERY_LENGTHS),
    (with_argument(0, f64([])), ValueError, QUERY_LENGTHS),
    (with_argument(3, f64([])), ValueError, REF_LENGTHS),
    (with_argument(4, f64([1.0, 2.0])), ValueError, REF_LENGTHS),
    (with_argument(5, i64([1, 2])), ValueError, REF_LENGTHS),
    (with_argument(6, i64([])), ValueError, REF_LENGTHS),
    ([*QUERY, f64([0, 0, 0]), f64([0, 0, 0]), i64([1, 3, 2]), i64([0, 1, 2]), 10], ValueError,
     "ref_time_sorted_ms must be sorted in non-decreasing order"),
]


@pytest.mark.parametrize("args, kind, message", ERRORS)
def test_errors(args, kind, message):
    with pytest.raises(kind) as info:
        core.nearest_event_within_window(*args)
    if message is not None and message.startswith("^"):
        assert str(info.value).startswith(message[1:])
    elif message is not None:
        assert str(info.value) == message


def test_keywords():
    index, distance = core.nearest_event_within_window(
        window_ms=0, ref_original_index=i64([4]), ref_time_sorted_ms=i64([5]), ref_lng=f64([0.0]), ref_lat=f64([0.0]),
        query_time_ms=i64([5]), query_lng=f64([0.0]), query_lat=f64([0.0]))
    assert (index.tolist(), distance.tolist()) == ([4], [0.0])
