import math

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import (as_list, assert_same_floats, f64, make_population, maximum_distance,
                                         total_distance, u64)
from support import reference_km

STEP = reference_km(0, 0, 0, 1)


@pytest.mark.parametrize("seed", [21, 22])
def test_indexed_match_the_oracle(seed):
    pop = make_population(seed)
    kept = [[r for r in rows if pop.coordinate_usable(r)] for rows in pop.groups()]
    args = (pop.arrow("lat"), pop.arrow("lng"), u64(pop.indices), u64(pop.ends))
    total = core.total_distance_indexed(*args)
    longest = core.maximum_distance_indexed(*args)
    assert pa.array(total).type == pa.float64()
    assert_same_floats(as_list(total), [total_distance(pop.lat, pop.lng, r) for r in kept])
    assert_same_floats(as_list(longest), [maximum_distance(pop.lat, pop.lng, r) for r in kept])


@pytest.mark.parametrize("seed", [23, 24])
def test_presorted_match_the_oracle(seed):
    lat, lng, _, ends = make_population(seed).presorted()
    starts = np.concatenate([[0], ends[:-1]]).astype(np.int64)
    rows = [list(range(s, e)) for s, e in zip(starts, ends.astype(np.int64))]
    args = (f64(lat), f64(lng), u64(ends))
    assert_same_floats(as_list(core.total_distance_presorted(*args)), [total_distance(lat, lng, r) for r in rows])
    assert_same_floats(as_list(core.maximum_distance_presorted(*args)), [maximum_distance(lat, lng, r) for r in rows])


def test_indexed_and_presorted_agree_on_clean_data():
    pop = make_population(25, special=False)
    lat, lng, _, ends = pop.presorted()
    for indexed, presorted in ((core.total_distance_indexed, core.total_distance_presorted),
                               (core.maximum_distance_indexed, core.maximum_distance_presorted)):
        a = indexed(f64(pop.lat), f64(pop.lng), u64(pop.indices), u64(pop.ends))
        b = presorted(f64(lat), f64(lng), u64(ends))
        assert_same_floats(as_list(a), as_list(b))


def test_consecutive_steps_only():
    lat, lng = f64([0, 0, 0]), f64([0, 1, 2])
    assert as_list(core.total_distance_presorted(lat, lng, u64([3]))).tolist() == [STEP + reference_km(0, 1, 0, 2)]
    assert as_list(core.maximum_distance_presorted(lat, lng, u64([3]))).tolist() == [
        max(STEP, reference_km(0, 1, 0, 2))]


def test_short_groups():
    lat, lng = f64([0.0]), f64([0.0])
    for ends in ([0], [1]):
        assert as_list(core.total_distance_presorted(lat, lng, u64(ends))).tolist() == [0.0]
        assert math.isnan(as_list(core.maximum_distance_presorted(lat, lng, u64(ends)))[0])
        assert as_list(core.total_distance_indexed(lat, lng, u64([0]), u64(ends))).tolist() == [0.0]
        assert math.isnan(as_list(core.maximum_distance_indexed(lat, lng, u64([0]), u64(ends)))[0])


def test_non_finite_rows():
    lat, lng = f64([0, math.nan, 0, 0]), f64([0, 0, 1, 2])
    # Presorted A, X, B: total NaN, maximum 0.0 (both steps NaN); A, B, X: the step A-B.
    assert math.isnan(as_list(core.total_distance_presorted(lat, lng, u64([3])))[0])
    assert as_list(core.maximum_distance_presorted(lat, lng, u64([3]))).tolist() == [0.0]
    assert as_list(core.maximum_distance_presorted(f64([0, 0, math.nan]), f64([0, 1, 0]), u64([3]))).tolist() == [STEP]
    # Indexed: X is skipped, A and B make one step.
    nulls = pa.array([0.0, None, 0.0], type=pa.float64())
    for column in (f64([0, math.nan, 0]), f64([0, math.inf, 0]), nulls):
        total = core.total_distance_indexed(column, f64([0, 0, 1]), u64([0, 1, 2]), u64([3]))
        assert as_list(total).tolist() == [STEP]
        assert as_list(core.maximum_distance_indexed(column, f64([0, 0, 1]), u64([0, 1, 2]), u64([3]))).tolist() == [
            STEP]
