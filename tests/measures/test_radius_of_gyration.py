import math

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import as_list, assert_same_floats, f64, make_population, radius_of_gyration, u64
from support import reference_km


def check(result, values, valid):
    got_values, got_valid = result
    assert pa.array(got_values).type == pa.float64() and pa.array(got_values).null_count == 0
    assert_same_floats(as_list(got_values), values)
    assert got_valid.dtype == np.bool_
    assert got_valid.tolist() == list(valid)


@pytest.mark.parametrize("seed", [11, 12, 13])
def test_indexed_matches_the_oracle(seed):
    pop = make_population(seed)
    kept = [[r for r in rows if pop.coordinate_usable(r)] for rows in pop.groups()]
    result = core.radius_of_gyration_indexed(pop.arrow("lat"), pop.arrow("lng"), u64(pop.indices), u64(pop.ends))
    check(result, [radius_of_gyration(pop.lat, pop.lng, rows) for rows in kept], [bool(rows) for rows in kept])


@pytest.mark.parametrize("seed", [14, 15])
def test_presorted_matches_the_oracle(seed):
    lat, lng, _, ends = make_population(seed).presorted()
    starts = np.concatenate([[0], ends[:-1]]).astype(np.int64)
    rows = [list(range(s, e)) for s, e in zip(starts, ends.astype(np.int64))]
    check(core.radius_of_gyration_presorted(f64(lat), f64(lng), u64(ends)),
          [radius_of_gyration(lat, lng, r) for r in rows], [bool(r) for r in rows])


def test_indexed_and_presorted_agree_on_clean_data():
    pop = make_population(16, special=False)
    lat, lng, _, ends = pop.presorted()
    a = core.radius_of_gyration_indexed(f64(pop.lat), f64(pop.lng), u64(pop.indices), u64(pop.ends))
    b = core.radius_of_gyration_presorted(f64(lat), f64(lng), u64(ends))
    assert_same_floats(as_list(a[0]), as_list(b[0]))
    assert a[1].tolist() == b[1].tolist()


def test_worked_values():
    values, valid = core.radius_of_gyration_presorted(f64([0, 0, 3.5, 0, 0, 0, 0]), f64([0, 1, 4.5, 179, -179, 0, 0]),
                                                      u64([2, 3, 3, 5]))
    got = as_list(values)
    assert got[0] == pytest.approx(55.597, abs=1e-3)
    assert got[1] == 0.0 and got[2] == 0.0
    # No wrapping at the antimeridian: 179 and -179 average to 0.
    assert got[3] == pytest.approx(reference_km(0, 0, 0, 179), rel=1e-12)
    assert valid.tolist() == [True, True, False, True]
    tiny, _ = core.radius_of_gyration_presorted(f64([0.1] * 3), f64([0.1] * 3), u64([3]))
    assert 0.0 <= as_list(tiny)[0] < 1e-12


def test_indexed_rows_skipped_and_listed_twice():
    lat = pa.array([1.0, 2.0, 3.0, math.nan], type=pa.float64())
    lng = pa.array([1.0, None, 3.0, 4.0], type=pa.float64())
    values, valid = core.radius_of_gyration_indexed(lat, lng, u64([0, 2, 2, 1, 3, 1]), u64([3, 5, 5]))
    twice = radius_of_gyration(np.array([1.0, 2.0, 3.0]), np.array([1.0, 2.0, 3.0]), [0, 2, 2])
    assert as_list(values).tolist() == [twice, 0.0, 0.0]
    assert valid.tolist() == [True, False, False]


def test_presorted_nan_gives_nan_with_valid_true():
    values, valid = core.radius_of_gyration_presorted(f64([1.0, math.nan]), f64([1.0, 2.0]), u64([2]))
    assert math.isnan(as_list(values)[0]) and valid.tolist() == [True]
