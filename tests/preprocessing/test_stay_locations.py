"""detect_stay_locations_batch_presorted and _indexed: worked cases, the plain-Python
transcription on faulty random tracks, the two forms against each other, and errors."""

import math
import pathlib

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import f64, u64
from preprocessing.stay_reference import detect_stay_locations, seconds_to_ms
from preprocessing.tracks import KM_PER_DEG, make_tracks, shuffled
from support import reference_km

INF = math.inf
TESTS = str(pathlib.Path(__file__).resolve().parents[1])


def north(km):
    """Latitude of a point `km` north of (0, 0) along the meridian."""
    return km / KM_PER_DEG


def hexed(rows):
    """Rows of floats compared bit for bit, any NaN matching any NaN."""
    return [tuple(v.hex() if isinstance(v, float) else v for v in row) for row in rows]


def presorted(lat, lng, t, ranges, *params):
    out = core.detect_stay_locations_batch_presorted(f64(lat), f64(lng), f64(t), ranges, *params)
    cols = [pa.array(c).to_pylist() for c in out[:4]]
    assert isinstance(out[4], np.ndarray) and out[4].dtype == np.uint64
    return list(zip(*cols, out[4].tolist()))


def stays(points, radius=1.0, minutes=20.0, gap=1000.0, speed=INF, include_last=False):
    """Stays of one track given as (km north, time in s) points or (lat, lng, t) triples."""
    rows = [(north(p[0]), 0.0, p[1]) if len(p) == 2 else p for p in points]
    lat, lng, t = (list(c) for c in zip(*rows)) if rows else ([], [], [])
    return [row[:4] for row in presorted(lat, lng, t, [(0, len(t))], radius, minutes, gap, speed, include_last)]


def mid(*kms):
    return (north(kms[0]) + north(kms[1])) * 0.5 if len(kms) == 2 else north(kms[0])


A = 0.0  # the anchor of most cases, at (0, 0)
CASES = [
    # The trim example: the backward scan passes over the two fast points and cuts at P2.
    ("trim example", [(A, 0), (1 * 600 / 3600, 600), (0.5 * 1200 / 3600, 1200), (5.0, 1800), (20 * 2400 / 3600, 2400)],
     dict(radius=10.0, speed=5.0), [(0.0, 0.0, 0.0, 1200.0)]),
    ("no point", [], {}, []),
    ("one point", [(A, 0)], dict(include_last=True), []),
    ("one-point stay", [(A, 0), (5.0, 1200)], {}, [(0.0, 0.0, 0.0, 1200.0)]),
    ("too short: the run is discarded", [(A, 0), (5.0, 1199.999)], {}, []),
    ("open run at the end yields nothing", [(A, 0), (0.2, 1200), (0.3, 2400)], {}, []),
    ("a gap of exactly G is no gap", [(A, 0), (0.1, 600), (5.0, 1200)], dict(gap=10.0), [(mid(A, 0.1), 0.0, 0.0, 1200.0)]),
    ("a longer gap restarts the run", [(A, 0), (0.1, 600.001), (5.0, 1200)], dict(gap=10.0), []),
    ("a gap discards a run longer than D", [(A, 0), (0.1, 1500), (0.1, 1500 + 601), (5.0, 1500 + 602)],
     dict(gap=10.0), []),
    ("include_last closes the open run without its last point", [(A, 0), (0.2, 1200)], dict(include_last=True),
     [(0.0, 0.0, 0.0, 1200.0)]),
    ("include_last still needs the duration", [(A, 0), (0.2, 1199)], dict(include_last=True), []),
    ("include_last after a gap", [(A, 0), (0.1, 1300), (0.2, 1300 + 601)], dict(include_last=True, gap=10.0), []),
    ("a repeated fix counts once", [(A, 0), (0.2, 1200), (0.2, 1200)], dict(include_last=True),
     [(0.0, 0.0, 0.0, 1200.0)]),
    ("the same place later is another point", [(A, 0), (0.2, 600), (0.2, 1200)], dict(include_last=True),
     [(mid(A, 0.2), 0.0, 0.0, 1200.0)]),
    ("the closing point is slow: no trim", [(A, 0), (0.1, 600), (2.0, 3600)], dict(speed=5.0),
     [(mid(A, 0.1), 0.0, 0.0, 3600.0)]),
    ("no slow point: no trim", [(A, 0), (0.5, 600), (2.0, 1200)], dict(speed=0.1), [(mid(A, 0.5), 0.0, 0.0, 1200.0)]),
    ("a trim below D drops the stay", [(A, 0), (0.01, 600), (3.0, 1200), (12.0, 1500)], dict(radius=10.0, speed=5.0),
     []),
    ("the same without trimming", [(A, 0), (0.01, 600), (3.0, 1200), (12.0, 1500)], dict(radius=10.0),
     [(north(0.01), 0.0, 0.0, 1500.0)]),
    ("a trim that keeps no point", [(A, 0), (0.01, 1200), (11.0, 1300)], dict(radius=10.0, speed=5.0), []),
    ("a NaN speed limit trims nothing", [(A, 0), (0.01, 1200), (11.0, 1300)], dict(radius=10.0, speed=math.nan),
     [(mid(A, 0.01), 0.0, 0.0, 1300.0)]),
    # Leaving the radius early makes the breaking point (not the anchor's successor) the anchor.
    ("the breaking point anchors the next run", [(A, 0), (0.1, 300), (5.0, 600), (5.2, 1200), (20.0, 1800)], {},
     [(mid(5.0, 5.2), 0.0, 600.0, 1800.0)]),
    ("a NaN anchor never closes", [(math.nan, 0.0, 0.0), (north(0.1), 0.0, 600.0), (north(5.0), 0.0, 1200.0)], {}, []),
    ("a NaN anchor with include_last", [(math.nan, 0.0, 0.0), (north(0.1), 0.0, 600.0), (north(5.0), 0.0, 1200.0)],
     dict(include_last=True), [(math.nan, 0.0, 0.0, 1200.0)]),
    ("a NaN time is no gap and fails the duration",
     [(A, 0), (0.1, math.nan), (5.0, 1200)], dict(gap=1.0), [(mid(A, 0.1), 0.0, 0.0, 1200.0)]),
]


@pytest.mark.parametrize("name, points, params, expected", CASES, ids=[c[0] for c in CASES])
def test_cases(name, points, params, expected):
    assert hexed(stays(points, **params)) == hexed(expected)


def test_radius_and_duration_at_equality():
    lat_b = north(3.0)
    d = reference_km(0.0, 0.0, lat_b, 0.0)
    points = [(0.0, 0.0, 0.0), (lat_b, 0.0, 1200.0)]
    assert stays(points, radius=d) == [(0.0, 0.0, 0.0, 1200.0)]  # at the radius: outside
    assert stays(points, radius=math.nextafter(d, INF)) == []  # a hair farther: still inside
    assert stays(points, radius=d, minutes=1200.0 / 60.0) == [(0.0, 0.0, 0.0, 1200.0)]  # exactly D


def test_medians_of_a_stay():
    # Four points at 1, 2, 3, 4 (degrees apart would leave the radius: use small offsets)
    # give the mean of the middle two; three points at 1, 2, 9 give the middle one.
    base = [(0.0, 0.001, 0.0), (0.0, 0.002, 600.0), (0.0, 0.003, 900.0), (0.0, 0.004, 1200.0), (1.0, 0.0, 1500.0)]
    assert stays(base, radius=5.0)[0][1] == (0.002 + 0.003) * 0.5
    three = [(0.0, 0.001, 0.0), (0.0, 0.002, 600.0), (0.0, 0.009, 1200.0), (1.0, 0.0, 1500.0)]
    assert stays(three, radius=5.0)[0][1] == 0.002


PARAMS = [
    (0.3, 15.0, 60.0, INF, False),
    (0.3, 15.0, 60.0, 2.0, True),
    (1.0, 5.0, 20.0, 10.0, False),
    (0.05, 30.0, 1e9, math.nan, True),
    (2.0, 0.0, 5.0, 3.0, True),
]


def expected_batch(lat, lng, t, ranges, params):
    rows = []
    for g, (s, e) in enumerate(ranges):
        rows += [(*stay, g) for stay in detect_stay_locations(lat[s:e], lng[s:e], t[s:e], *params)]
    return rows


@pytest.mark.parametrize("params", PARAMS)
def test_presorted_matches_the_transcription(params):
    tr = make_tracks(seed=11)
    lat, lng, t = tr.lat.tolist(), tr.lng.tolist(), tr.seconds().tolist()
    # Overlapping and repeated ranges are processed independently.
    ranges = tr.ranges() + [(0, int(tr.ends[2])), (0, int(tr.ends[2]))]
    got = presorted(lat, lng, t, ranges, *params)
    expected = expected_batch(lat, lng, t, ranges, params)
    assert len(expected) > 20
    assert hexed(got) == hexed(expected)


def indexed(arrays, params):
    out = core.detect_stay_locations_batch_indexed(*arrays, *params)
    assert [pa.array(c).type for c in out[:4]] == [pa.float64(), pa.float64(), pa.int64(), pa.int64()]
    assert out[4].dtype == np.uint64
    return list(zip(*(pa.array(c).to_pylist() for c in out[:4]), out[4].tolist()))


@pytest.mark.parametrize("params", PARAMS)
def test_indexed_matches_the_transcription_and_the_presorted_form(params):
    tr = make_tracks(seed=5)
    arrays, usable = shuffled(tr, seed=6)
    got = indexed(arrays, params)
    # The usable rows of each user, made contiguous, through the transcription and
    # through the presorted form.
    keep = np.flatnonzero(usable)
    lat, lng, ms = tr.lat[keep], tr.lng[keep], tr.ts_ms[keep]
    ends = np.searchsorted(keep, tr.ends.astype(np.int64))
    ranges = list(zip([0, *ends[:-1].tolist()], ends.tolist()))
    expected = [(a, b, seconds_to_ms(s), seconds_to_ms(e), g)
                for a, b, s, e, g in expected_batch(lat.tolist(), lng.tolist(), (ms / 1000.0).tolist(), ranges, params)]
    assert hexed(got) == hexed(expected)
    from_presorted = [(a, b, seconds_to_ms(s), seconds_to_ms(e), g)
                      for a, b, s, e, g in presorted(lat, lng, ms / 1000.0, ranges, *params)]
    assert hexed(got) == hexed(from_presorted)
    # Start and end are timestamps of the user's own rows.
    starts = [s for _, _, s, _, _ in got]
    assert len(got) > 10 and set(starts) <= set(ms.tolist())


def test_indexed_group_index_counts_empty_groups():
    lat = [0.0, 0.0, 0.0, 0.0, north(0.1), north(5.0), 0.0]
    ts = [0, 0, 0, 1_000_000, 1_600_000, 2_200_000, 0]
    out = core.detect_stay_locations_batch_indexed(
        f64(lat), f64([0.0] * 7), pa.array(ts, pa.int64()), u64([0, 1, 2, 3, 4, 5, 6]), u64([0, 3, 3, 6]),
        1.0, 20.0, 1000.0, INF, False)
    assert out[4].tolist() == [3]
    assert pa.array(out[2]).to_pylist() == [1_000_000] and pa.array(out[3]).to_pylist() == [2_200_000]


def test_indexed_skips_unusable_rows():
    # Row 1 (a far point under a null) would break the run too early if it were seen, and
    # row 2 has a NaN longitude: neither is, so row 3 closes the anchor's run.
    lat = pa.array(np.array([0.0, north(5.0), 0.0, north(5.0)]), mask=np.array([False, True, False, False]))
    out = core.detect_stay_locations_batch_indexed(
        lat, f64([0.0, 0.0, math.nan, 0.0]), pa.array([0, 100_000, 200_000, 1_200_000], pa.int64()),
        u64([0, 1, 2, 3]), u64([4]), 1.0, 20.0, 1000.0, INF, False)
    assert pa.array(out[2]).to_pylist() == [0] and pa.array(out[3]).to_pylist() == [1_200_000]


def test_milliseconds_round_half_away_and_saturate():
    # Presorted seconds are returned as given; the indexed form's milliseconds round.
    cases = [(1.0005, 1001), (-1.0005, -1001), (0.0004, 0), (1e300, 2**63 - 1), (-1e300, -(2**63)), (math.nan, 0)]
    for seconds, ms in cases:
        assert seconds_to_ms(seconds) == ms
    # Epoch milliseconds survive the trip through seconds unchanged.
    ms = np.random.default_rng(3).integers(-(2**50), 2**50, 10_000)
    assert all(seconds_to_ms(v / 1000.0) == m for v, m in zip(ms.tolist(), ms.tolist()))


def test_empty_inputs_give_five_empty_columns():
    for out in (core.detect_stay_locations_batch_presorted(f64([]), f64([]), f64([]), [], 1.0, 1.0, 1.0, INF, False),
                core.detect_stay_locations_batch_indexed(f64([]), f64([]), pa.array([], pa.int64()), u64([]), u64([]),
                                                         1.0, 1.0, 1.0, INF, False)):
        assert [len(pa.array(c)) for c in out[:4]] == [0] * 4
        assert out[4].dtype == np.uint64 and out[4].shape == (0,)


def test_presorted_ranges_may_use_columns_of_different_lengths():
    lat, lng, t = [0.0, north(5.0), 9.0], [0.0, 0.0], [0.0, 1200.0, 0.0, 0.0]
    assert presorted(lat, lng, t, [(0, 2)], 1.0, 20.0, 1000.0, INF, False) == [(0.0, 0.0, 0.0, 1200.0, 0)]


P = (1.0, 20.0, 1000.0, INF, False)
TS = pa.array([0, 1, 2], pa.int64())
GOOD_INDEXED = dict(latitudes=f64([0.0] * 3), longitudes=f64([0.0] * 3), timestamps_ms=TS,
                    sorted_indices=u64([0, 1, 2]), ends=u64([3]))
INDEXED_ERRORS = [
    (dict(latitudes=pa.array([0.0] * 3, pa.float32())), ValueError, "expected float64 Arrow array for latitudes"),
    (dict(longitudes=pa.array([0] * 3, pa.int64())), ValueError, "expected float64 Arrow array for longitudes"),
    (dict(timestamps_ms=pa.array([0.0] * 3)), ValueError, "expected int64 Arrow array for timestamps_ms"),
    (dict(timestamps_ms=pa.array([0, 1, 2], pa.timestamp("ms"))), ValueError,
     "expected int64 Arrow array for timestamps_ms"),
    (dict(longitudes=f64([0.0] * 2)), ValueError, "latitudes and longitudes must have the same length"),
    (dict(timestamps_ms=pa.array([0, 1], pa.int64())), ValueError,
     "latitudes, longitudes, and time values must have the same length"),
    (dict(sorted_indices=pa.array([0, 1, 2], pa.uint32())), ValueError, "expected uint64 Arrow index array"),
    (dict(ends=pa.array([3, None], pa.uint64())), ValueError, "Arrow index arrays must not contain nulls"),
    (dict(ends=u64([2, 1])), ValueError, "range ends must be monotonically non-decreasing"),
    (dict(ends=u64([4])), ValueError, "range end must be within index array bounds"),
    (dict(sorted_indices=u64([0, 1, 3])), ValueError, "index must be within coordinate array bounds"),
    (dict(stop_radius_km="1"), TypeError, "argument 'stop_radius_km': must be real number, not str"),
    (dict(include_last=1), TypeError, "argument 'include_last': "),
    (dict(ends=[3]), ValueError, "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
]


@pytest.mark.parametrize("change, error, message", INDEXED_ERRORS)
def test_indexed_errors(change, error, message):
    kwargs = dict(GOOD_INDEXED, stop_radius_km=1.0, minutes_for_a_stop=20.0, no_data_for_minutes=1000.0,
                  min_speed_kmh=INF, include_last=False)
    kwargs.update(change)
    with pytest.raises(error, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        core.detect_stay_locations_batch_indexed(**kwargs)


PRESORTED_ERRORS = [
    (dict(ranges="ab"), TypeError, "argument 'ranges': Can't extract `str` to `Vec`"),
    (dict(ranges=5), TypeError, "argument 'ranges': 'int' object is not an instance of 'Sequence'"),
    (dict(ranges=[[0, 1]]), TypeError, "argument 'ranges': 'list' object is not an instance of 'tuple'"),
    (dict(ranges=[(0, 1, 2)]), TypeError, "argument 'ranges': expected tuple of length 2, but got tuple of length 3"),
    (dict(ranges=[(0, 1.0)]), TypeError, "argument 'ranges': "),
    (dict(ranges=[(-1, 1)]), OverflowError, ""),
    (dict(ranges=[(0, 2**64)]), OverflowError, ""),
    (dict(latitudes=pa.array([0.0, None, 0.0])), ValueError, "Arrow array for latitudes must not contain nulls"),
    (dict(timestamps_s=pa.array([0, 1, 2], pa.int64())), ValueError, "expected float64 Arrow array for timestamps_s"),
    # Ranges are checked against the shortest column, after the conversions.
    (dict(ranges=[(0, 3), (2, 1)]), ValueError, "range start must be less than or equal to range end"),
    (dict(ranges=[(0, 3)], timestamps_s=f64([0.0] * 2)), ValueError, "range end must be within coordinate array bounds"),
    (dict(ranges=[(3, 4)]), ValueError, "range end must be within coordinate array bounds"),
    (dict(ranges=[(0, 2**64 - 1)]), ValueError, "range end must be within coordinate array bounds"),
]


@pytest.mark.parametrize("change, error, message", PRESORTED_ERRORS)
def test_presorted_errors(change, error, message):
    kwargs = dict(latitudes=f64([0.0] * 3), longitudes=f64([0.0] * 3), timestamps_s=f64([0.0, 1.0, 2.0]),
                  ranges=[(0, 3)], stop_radius_km=1.0, minutes_for_a_stop=20.0, no_data_for_minutes=1000.0,
                  min_speed_kmh=INF, include_last=False)
    kwargs.update(change)
    with pytest.raises(error, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        core.detect_stay_locations_batch_presorted(**kwargs)


def test_same_bytes_for_one_and_eight_threads(same_for_thread_counts):
    same_for_thread_counts(f"""
        import sys; sys.path.insert(0, {TESTS!r})
        import hashlib, math
        import numpy as np, pyarrow as pa
        import korvane._core as core
        from preprocessing.tracks import make_tracks, shuffled
        tr = make_tracks(seed=21, n_users=300, max_rows=150)
        arrays, _ = shuffled(tr, seed=22)
        for params in [(0.3, 15.0, 60.0, math.inf, False), (0.3, 15.0, 60.0, 2.0, True)]:
            outs = [core.detect_stay_locations_batch_indexed(*arrays, *params),
                    core.detect_stay_locations_batch_presorted(pa.array(tr.lat), pa.array(tr.lng),
                                                               pa.array(tr.seconds()), tr.ranges(), *params)]
            for out in outs:
                h = hashlib.sha256()
                for c in out[:4]:
                    h.update(pa.array(c).buffers()[1])
                h.update(out[4].tobytes())
                print(len(out[4]), h.hexdigest())
    """)
