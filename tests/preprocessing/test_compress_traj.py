"""Trajectory compression: groups, representatives, the plain-Python transcription, NumPy
medians, the indexed form against the presorted one, and errors."""

import math
import pathlib

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import f64, u64
from preprocessing.stay_reference import compress_range_groups, compress_representatives
from preprocessing.tracks import KM_PER_DEG, make_tracks, shuffled
from support import reference_km

TESTS = str(pathlib.Path(__file__).resolve().parents[1])


def north(km):
    return km / KM_PER_DEG


def hexed(rows):
    return [tuple(v.hex() if isinstance(v, float) else v for v in row) for row in rows]


def representatives(lat, lng, ranges, radius):
    out = core.compress_trajectory_representatives_presorted(f64(lat), f64(lng), ranges, radius)
    assert [pa.array(c).type for c in out] == [pa.uint64(), pa.float64(), pa.float64()]
    return list(zip(*(pa.array(c).to_pylist() for c in out)))


D = reference_km(0.0, 0.0, north(1.0), 0.0)  # the distance from the origin to north(1.0)
BATCH_CASES = [
    ("no ranges", [0.0, 1.0], [], 1.0, []),
    ("an empty range", [0.0, 1.0], [(1, 1)], 1.0, []),
    ("one row", [0.0, 1.0, 2.0], [(1, 2)], 1.0, [(1, 2)]),
    ("at the radius the point stays", [0.0, north(1.0)], [(0, 2)], D, [(0, 2)]),
    ("a hair farther starts a group", [0.0, north(1.0)], [(0, 2)], math.nextafter(D, 0.0), [(0, 1), (1, 2)]),
    # Each step is short, but the group ends at the first point beyond the radius from its anchor.
    ("drift", [north(0.4 * k) for k in range(6)], [(0, 6)], 1.0, [(0, 3), (3, 6)]),
    ("a NaN point never starts a group", [0.0, math.nan, north(5.0), north(5.1)], [(0, 4)], 1.0, [(0, 2), (2, 4)]),
    ("a NaN anchor keeps every point", [math.nan, 0.0, north(50.0)], [(0, 3)], 1.0, [(0, 3)]),
    ("a NaN radius keeps one group", [0.0, north(50.0)], [(0, 2)], math.nan, [(0, 2)]),
    ("a negative radius splits every point", [0.0, 0.0, 0.0], [(0, 3)], -1.0, [(0, 1), (1, 2), (2, 3)]),
    ("overlapping and unordered ranges", [0.0, north(5.0), north(5.0)], [(1, 3), (0, 2), (1, 3)], 1.0,
     [(1, 3), (0, 1), (1, 2), (1, 3)]),
]


@pytest.mark.parametrize("name, lat, ranges, radius, expected", BATCH_CASES, ids=[c[0] for c in BATCH_CASES])
def test_batch_cases(name, lat, ranges, radius, expected):
    lng = [0.0] * len(lat)
    assert core.compress_trajectory_batch(lat, lng, ranges, radius) == expected
    # The presorted representatives follow the same groups.
    assert [r[0] for r in representatives(lat, lng, ranges, radius)] == [s for s, _ in expected]


def test_representative_medians():
    # Latitudes 1, 2, 3, 4 (within an infinite radius) give 2.5; 1, 2, 9 give 2; the two
    # medians are taken independently.
    assert representatives([1.0, 2.0, 3.0, 4.0], [4.0, 1.0, 3.0, 2.0], [(0, 4)], math.inf) == [(0, 2.5, 2.5)]
    assert representatives([1.0, 9.0, 2.0], [0.0, 0.0, 0.0], [(0, 3)], math.inf) == [(0, 2.0, 0.0)]
    assert representatives([7.0, 8.0], [1.0, 2.0], [(1, 2)], 1.0) == [(1, 8.0, 2.0)]


def test_batch_takes_any_sequence_of_numbers():
    assert core.compress_trajectory_batch((0, 1), range(2), ((0, 2),), math.inf) == [(0, 2)]


@pytest.mark.parametrize("radius", [0.05, 0.5, 3.0])
def test_presorted_forms_match_the_transcription(radius):
    tr = make_tracks(seed=31)
    lat, lng = tr.lat.tolist(), tr.lng.tolist()
    ranges = tr.ranges() + [(3, 40), (0, 10)]
    groups = [g for s, e in ranges for g in compress_range_groups(lat[s:e], lng[s:e], s, radius)]
    assert core.compress_trajectory_batch(lat, lng, ranges, radius) == groups
    expected = [rep for s, e in ranges
                for rep in compress_representatives(lat[s:e], lng[s:e], list(range(s, e)), radius)]
    assert len(expected) > 100
    assert hexed(representatives(lat, lng, ranges, radius)) == hexed(expected)


def test_medians_agree_with_numpy_on_nan_free_data():
    tr = make_tracks(seed=32, faults=False)
    groups = core.compress_trajectory_batch(tr.lat.tolist(), tr.lng.tolist(), tr.ranges(), 0.3)
    reps = representatives(tr.lat, tr.lng, tr.ranges(), 0.3)
    assert [s for s, _ in groups] == [r[0] for r in reps]
    assert any(e - s >= 4 for s, e in groups)
    for (s, e), (_, lat, lng) in zip(groups, reps):
        assert lat == np.median(tr.lat[s:e]) and lng == np.median(tr.lng[s:e])


def indexed(arrays, radius):
    out = core.compress_trajectory_representatives_indexed(*arrays, radius)
    return list(zip(*(pa.array(c).to_pylist() for c in out)))


@pytest.mark.parametrize("radius", [0.05, 0.5])
def test_indexed_matches_the_transcription_and_the_presorted_form(radius):
    tr = make_tracks(seed=33)
    (lat_a, lng_a, _, indices, ends), usable = shuffled(tr, seed=34)
    # Compression reads no time, so a null timestamp leaves a row usable.
    usable = np.isfinite(tr.lat) & np.isfinite(tr.lng)
    sorted_indices = np.asarray(indices)
    usable &= np.asarray(lat_a.is_valid())[sorted_indices] & np.asarray(lng_a.is_valid())[sorted_indices]
    got = indexed((lat_a, lng_a, indices, ends), radius)
    keep = np.flatnonzero(usable)
    cuts = np.searchsorted(keep, tr.ends.astype(np.int64))
    expected, presorted_ranges = [], []
    for s, e in zip([0, *cuts[:-1].tolist()], cuts.tolist()):
        rows = keep[s:e]
        expected += compress_representatives(tr.lat[rows].tolist(), tr.lng[rows].tolist(),
                                             sorted_indices[rows].tolist(), radius)
        presorted_ranges.append((s, e))
    assert hexed(got) == hexed(expected)
    from_presorted = representatives(tr.lat[keep], tr.lng[keep], presorted_ranges, radius)
    assert hexed([(int(sorted_indices[keep[r]]), a, b) for r, a, b in from_presorted]) == hexed(got)


def test_indexed_skips_unusable_rows():
    # Row 1 (far away, under a null) and row 2 (NaN latitude) are skipped; a group of only
    # unusable rows adds nothing; the row of a representative is always a usable row.
    lat = pa.array(np.array([0.0, 50.0, math.nan, north(0.5), 0.0]), mask=np.array([0, 1, 0, 0, 0], bool))
    out = indexed((lat, f64([0.0] * 5), u64([2, 1, 0, 3, 2, 1]), u64([2, 4, 5])), 1.0)
    assert out == [(0, north(0.5) * 0.5, 0.0)]


def test_indexed_empty_grouping():
    assert indexed((f64([1.0]), f64([1.0]), u64([0]), u64([])), 1.0) == []


def batch_call(**change):
    kwargs = dict(latitudes=[0.0, 1.0, 2.0], longitudes=[0.0, 1.0, 2.0], ranges=[(0, 3)], spatial_radius_km=1.0)
    kwargs.update(change)
    return core.compress_trajectory_batch(**kwargs)


def presorted_call(**change):
    kwargs = dict(latitudes=f64([0.0] * 3), longitudes=f64([0.0] * 3), ranges=[(0, 3)], spatial_radius_km=1.0)
    kwargs.update(change)
    return core.compress_trajectory_representatives_presorted(**kwargs)


def indexed_call(**change):
    kwargs = dict(latitudes=f64([0.0] * 3), longitudes=f64([0.0] * 3), sorted_indices=u64([0, 1, 2]), ends=u64([3]),
                  spatial_radius_km=1.0)
    kwargs.update(change)
    return core.compress_trajectory_representatives_indexed(**kwargs)


ERRORS = [
    (batch_call, dict(latitudes="ab"), TypeError, "argument 'latitudes': Can't extract `str` to `Vec`"),
    (batch_call, dict(longitudes={1.0}), TypeError, "argument 'longitudes': 'set' object is not an instance of"),
    (batch_call, dict(latitudes=[0.0, "x", 1.0]), TypeError, "argument 'latitudes': must be real number, not str"),
    (batch_call, dict(ranges="ab"), TypeError, "argument 'ranges': Can't extract `str` to `Vec`"),
    (batch_call, dict(ranges=[(0, 1, 2)]), TypeError,
     "argument 'ranges': expected tuple of length 2, but got tuple of length 3"),
    (batch_call, dict(spatial_radius_km="1"), TypeError, "argument 'spatial_radius_km': must be real number"),
    (batch_call, dict(ranges=[(2, 1)]), ValueError, "range start must be less than or equal to range end"),
    (batch_call, dict(longitudes=[0.0, 1.0]), ValueError, "range end must be within coordinate array bounds"),
    (presorted_call, dict(latitudes=pa.array([0.0] * 3, pa.float32())), ValueError,
     "expected float64 Arrow array for latitudes"),
    (presorted_call, dict(longitudes=pa.array([0.0, None, 0.0])), ValueError,
     "Arrow array for longitudes must not contain nulls"),
    (presorted_call, dict(ranges=[[0, 1]]), TypeError, "argument 'ranges': 'list' object is not an instance of 'tuple'"),
    (presorted_call, dict(ranges=[(0, 1), (3, 2)]), ValueError, "range start must be less than or equal to range end"),
    (presorted_call, dict(latitudes=f64([0.0] * 2)), ValueError, "range end must be within coordinate array bounds"),
    (indexed_call, dict(latitudes=pa.array([0, 0, 0], pa.int64())), ValueError,
     "expected float64 Arrow array for latitudes"),
    (indexed_call, dict(sorted_indices=pa.array([0, 1, 2], pa.int64())), ValueError, "expected uint64 Arrow index array"),
    (indexed_call, dict(ends=u64([4])), ValueError, "range end must be within index array bounds"),
    (indexed_call, dict(ends=u64([2, 1])), ValueError, "range ends must be monotonically non-decreasing"),
    (indexed_call, dict(sorted_indices=u64([0, 1, 3])), ValueError, "index must be within coordinate array bounds"),
    # A shorter longitude column is refused after the grouping checks.
    (indexed_call, dict(longitudes=f64([0.0] * 2)), ValueError, "latitudes and longitudes must have the same length"),
    (indexed_call, dict(longitudes=f64([0.0] * 2), ends=u64([4])), ValueError,
     "range end must be within index array bounds"),
    (indexed_call, dict(longitudes=pa.array([0.0, None])), ValueError,
     "latitudes and longitudes must have the same length"),
]


@pytest.mark.parametrize("call, change, error, message", ERRORS)
def test_errors(call, change, error, message):
    with pytest.raises(error, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        call(**change)


def test_indexed_accepts_longer_longitudes():
    assert indexed((f64([0.0, 1.0]), f64([0.0, 0.0, 0.0]), u64([1, 0]), u64([2])), 1.0) == [(1, 1.0, 0.0), (0, 0.0, 0.0)]


def test_same_bytes_for_one_and_eight_threads(same_for_thread_counts):
    same_for_thread_counts(f"""
        import sys; sys.path.insert(0, {TESTS!r})
        import hashlib
        import pyarrow as pa
        import korvane._core as core
        from preprocessing.tracks import make_tracks, shuffled
        tr = make_tracks(seed=41, n_users=300, max_rows=150)
        (lat, lng, _, indices, ends), _ = shuffled(tr, seed=42)
        for out in (core.compress_trajectory_representatives_indexed(lat, lng, indices, ends, 0.2),
                    core.compress_trajectory_representatives_presorted(pa.array(tr.lat), pa.array(tr.lng),
                                                                       tr.ranges(), 0.2)):
            h = hashlib.sha256()
            for c in out:
                h.update(pa.array(c).buffers()[1])
            print(len(pa.array(out[0])), h.hexdigest())
    """)
