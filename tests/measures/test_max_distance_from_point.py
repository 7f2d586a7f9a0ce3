import math

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import as_list, f64, make_population, max_distance_from_point, u64
from support import reference_km


def test_matches_the_oracle_in_both_forms():
    pop = make_population(71)
    groups = pop.groups()
    rng = np.random.default_rng(71)
    home_lat = rng.uniform(-50, 50, len(groups))
    home_lng = rng.uniform(-170, 170, len(groups))
    home_lat[3] = np.nan
    usable = [[r for r in rows if not pop.lat_null[r] and not pop.lng_null[r]] for rows in groups]
    expected = np.array([max_distance_from_point(home_lat[g], home_lng[g], pop.lat, pop.lng, rows)
                         for g, rows in enumerate(usable)])
    got = core.max_distance_from_point_indexed(f64(home_lat), f64(home_lng), pop.arrow("lat"), pop.arrow("lng"),
                                               u64(pop.indices), u64(pop.ends))
    assert as_list(got).tobytes() == expected.tobytes()
    assert as_list(got)[3] == 0.0
    # Presorted: the same rows made contiguous, nulls kept.
    order = pop.indices.astype(np.int64)
    lat = pa.array(pop.lat[order], mask=pop.lat_null[order])
    lng = pa.array(pop.lng[order], mask=pop.lng_null[order])
    got = core.max_distance_from_point_presorted(f64(home_lat), f64(home_lng), lat, lng, u64(pop.ends))
    assert as_list(got).tobytes() == expected.tobytes()


def test_worked_values():
    lat = pa.array([0.0, None, math.nan, 0.0, 1.0], type=pa.float64())
    lng = f64([1.0, 5.0, 0.0, 0.0, 1.0])
    got = core.max_distance_from_point_presorted(f64([0, 0, 1]), f64([0, 0, 1]), lat, lng, u64([3, 3, 5]))
    assert as_list(got).tolist() == [reference_km(0, 0, 0, 1), 0.0, reference_km(1, 1, 0, 0)]


@pytest.mark.parametrize("home_lats,home_lngs,ends,message", [
    ([0, 0, 0], [0, 0, 0], [1, 1, 1, 1], "group coordinate arrays must match the number of groups"),
    ([0, 0, 0, 0], [0, 0, 0], [1, 1, 1, 1], "latitudes and longitudes must have the same length"),
])
def test_group_coordinate_checks(home_lats, home_lngs, ends, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        core.max_distance_from_point_presorted(f64(home_lats), f64(home_lngs), f64([0.0]), f64([0.0]), u64(ends))
    with pytest.raises(ValueError, match=f"^{message}$"):
        core.max_distance_from_point_indexed(f64(home_lats), f64(home_lngs), f64([0.0]), f64([0.0]), u64([0]),
                                             u64(ends))


def test_converter_names_and_order():
    null_home = pa.array([None], type=pa.float64())
    with pytest.raises(ValueError, match="^Arrow array for group_latitudes must not contain nulls$"):
        core.max_distance_from_point_presorted(null_home, f64([0]), f64([0]), f64([0]), u64([1]))
    with pytest.raises(ValueError, match="^expected float64 Arrow array for row_latitudes$"):
        core.max_distance_from_point_presorted(f64([0]), f64([0]), pa.array([0], pa.int64()), f64([0]), u64([1]))
    with pytest.raises(ValueError, match="^expected float64 Arrow array for group_longitudes$"):
        core.max_distance_from_point_indexed(f64([0]), pa.array([0], pa.int64()), f64([0]), f64([0]), u64([0]),
                                             u64([1]))
    # The indexed form reads its index arrays before typing any coordinate column.
    with pytest.raises(ValueError, match="^expected uint64 Arrow index array$"):
        core.max_distance_from_point_indexed(null_home, f64([0]), f64([0]), f64([0]), u64([0]),
                                             pa.array([1], pa.int64()))
    with pytest.raises(TypeError, match="^argument 'home_lats': "):
        core.max_distance_from_point_indexed(BadExport(), f64([0]), f64([0]), f64([0]), u64([0]), u64([1]))
    zero = core.max_distance_from_point_indexed(f64([]), f64([]), f64([0]), f64([0]), u64([0]), u64([]))
    assert len(as_list(zero)) == 0


class BadExport:
    def __arrow_c_array__(self, requested_schema=None):
        return 42
