import math

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import (INT64_MIN, as_list, assert_same_floats, f64, k_radius, make_population, seconds_of, u64,
                                         weighted_radius)


def i64(values):
    return pa.array(np.asarray(values, dtype=np.int64), type=pa.int64())


@pytest.mark.parametrize("seed,k", [(41, 1), (42, 2), (43, 3), (44, 1000)])
def test_indexed_matches_the_oracle(seed, k):
    pop = make_population(seed)
    seconds = seconds_of(pop.ts_ms)
    kept = [[r for r in rows if pop.coordinate_usable(r) and not pop.ts_null[r] and math.isfinite(seconds[r])]
            for rows in pop.groups()]
    got = core.k_radius_of_gyration_indexed(pop.arrow("lat"), pop.arrow("lng"), pop.arrow("ts"), u64(pop.indices),
                                            u64(pop.ends), k)
    assert pa.array(got).type == pa.float64()
    assert_same_floats(as_list(got), [k_radius(pop.lat, pop.lng, seconds, rows, k) for rows in kept])


@pytest.mark.parametrize("seed,k", [(45, 2), (46, 5)])
def test_presorted_matches_the_oracle(seed, k):
    lat, lng, ts, ends = make_population(seed).presorted()
    seconds = seconds_of(ts)
    starts = np.concatenate([[0], ends[:-1]]).astype(np.int64)
    expected = [k_radius(lat, lng, seconds, list(range(s, e)), k) for s, e in zip(starts, ends.astype(np.int64))]
    got = core.k_radius_of_gyration_presorted(f64(lat), f64(lng), i64(ts), u64(ends), k)
    assert_same_floats(as_list(got), expected)


def test_indexed_and_presorted_agree_on_clean_data():
    pop = make_population(47, special=False)
    lat, lng, ts, ends = pop.presorted()
    a = core.k_radius_of_gyration_indexed(f64(pop.lat), f64(pop.lng), i64(pop.ts_ms), u64(pop.indices),
                                          u64(pop.ends), 3)
    # Row positions break ties; the presorted positions number each user's rows
    # in the indexed order (time, then row), so ties break the same way.
    b = core.k_radius_of_gyration_presorted(f64(lat), f64(lng), i64(ts), u64(ends), 3)
    assert_same_floats(as_list(a), as_list(b))


def test_ties_go_to_the_earliest_visit_then_the_smallest_row():
    # A at times 1, 2, 3; B at 5, 7; C at 4, 6: k = 2 keeps A and C.
    lat = f64([0, 0, 0, 1, 1, 2, 2])
    ts = [1000, 2000, 3000, 5000, 7000, 4000, 6000]
    got = core.k_radius_of_gyration_presorted(lat, lat, i64(ts), u64([7]), 2)
    assert as_list(got).tolist() == [weighted_radius([(0, 0), (2, 2)], [3, 2], 2)]
    ts[3] = 4000  # B's earliest time is now 4 too, at row 3 < row 5
    got = core.k_radius_of_gyration_presorted(lat, lat, i64(ts), u64([7]), 2)
    assert as_list(got).tolist() == [weighted_radius([(0, 0), (1, 1)], [3, 2], 2)]


def test_indexed_skips_rows_with_null_or_smallest_timestamp():
    lat = f64([0.0, 5.0, 9.0])
    ts = pa.array([1000, None, INT64_MIN], type=pa.int64())
    got = core.k_radius_of_gyration_indexed(lat, lat, ts, u64([0, 1, 2, 1, 2]), u64([3, 5]), 3)
    assert as_list(got).tolist() == [0.0, 0.0]


def test_km_worked_values():
    assert core.k_radius_of_gyration_km([(0, 0), (0, 1)], [3, 1], 2) == pytest.approx(48.15, abs=0.01)
    assert core.k_radius_of_gyration_km([(0, 0), (0, 1)], [3, 1], 1) == 0.0
    assert core.k_radius_of_gyration_km([(0, 0), (0, 1)], [1, 3], 1) == 0.0
    assert core.k_radius_of_gyration_km([], [], 3) == 0.0
    assert core.k_radius_of_gyration_km([(0, 0), (0, 1)], [0, 0], 3) == 0.0
    assert core.k_radius_of_gyration_km([(0, 0)], [5], 0) == 0.0
    # Equal counts keep input order: the first location of the pair is kept with k = 2.
    coords = [(0, 0), (0, 1), (0, 2)]
    assert core.k_radius_of_gyration_km(coords, [4, 1, 1], 2) == weighted_radius(coords[:2], [4, 1], 2)
    many = [(float(i % 7), float(i % 5)) for i in range(30)]
    counts = [i % 4 for i in range(30)]
    order = sorted(range(30), key=lambda i: -counts[i])
    assert core.k_radius_of_gyration_km(many, counts, 9) == weighted_radius([many[i] for i in order],
                                                                            [counts[i] for i in order], 9)


@pytest.mark.parametrize("coords,counts,k,kind,text", [
    ("ab", [1], 1, TypeError, "argument 'coords': "),
    ([(0, 0)], "a", 1, TypeError, "argument 'visit_counts': "),
    ([[0, 0]], [1], 1, TypeError, "argument 'coords': "),
    ([(0, "x")], [1], 1, TypeError, "argument 'coords': "),
    ([(0, 0, 0)], [1], 1, ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ([(0, 0)], [-1], 1, OverflowError, ""),
    ([(0, 0)], [1], -1, OverflowError, ""),
    ([(0, 0)], [1.5], 1, TypeError, "argument 'visit_counts': "),
    ([(0, 0)] * 3, [1, 1], 0, ValueError, "coords and visit_counts must have the same length"),
])
def test_km_errors(coords, counts, k, kind, text):
    with pytest.raises(kind) as info:
        core.k_radius_of_gyration_km(coords, counts, k)
    assert str(info.value).startswith(text)
    assert type(info.value) is kind
