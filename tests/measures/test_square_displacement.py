import math

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import INT64_MIN, make_population, seconds_of, u64
from support import reference_km

NAN, INF = math.nan, math.inf


def square_km2(lat0, lng0, lat_t, lng_t):
    """The great-circle distance step by step with the math module, squared."""
    km = reference_km(lat0, lng0, lat_t, lng_t)
    return km * km


def msd_oracle(pop, delta_s):
    seconds = seconds_of(pop.ts_ms)

    def usable(r):
        return pop.coordinate_usable(r) and not pop.ts_null[r] and math.isfinite(seconds[r])

    total, count = 0.0, 0
    for rows in pop.groups():
        kept = [int(r) for r in rows if usable(r)]
        if not kept:
            continue
        first, target = kept[0], kept[0]
        limit = delta_s + seconds[first]
        for r in kept:
            if not limit >= seconds[r]:
                break
            target = r
        total += square_km2(pop.lat[first], pop.lng[first], pop.lat[target], pop.lng[target])
        count += 1
    return total / count if count else 0.0


def test_square_displacement_matches_the_math_module():
    rng = np.random.default_rng(5)
    points = np.column_stack([rng.uniform(-90, 90, 300), rng.uniform(-180, 180, 300),
                              rng.uniform(-90, 90, 300), rng.uniform(-180, 180, 300)])
    # Nearly antipodal pairs, where rounding would push the haversine term past 1.
    points[:20, 2] = -points[:20, 0]
    points[:20, 3] = points[:20, 1] + 180.0
    got = np.array([core.square_displacement_km2(*map(float, p)) for p in points])
    expected = np.array([square_km2(*map(float, p)) for p in points])
    assert got.tobytes() == expected.tobytes()


@pytest.mark.parametrize("args,expected", [
    ((0, 0, 0, 1), (6371.0088 * math.pi / 180) ** 2),  # one degree on the equator
    ((12.5, -3.0, 12.5, -3.0), 0.0),
    ((NAN, 0.0, 0.0, 0.0), NAN),
    ((0.0, INF, 0.0, 0.0), NAN),
])
def test_square_displacement_worked_values(args, expected):
    got = core.square_displacement_km2(*args)
    assert math.isnan(got) if math.isnan(expected) else got == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("bad", [0, 1, 2, 3])
def test_square_displacement_converts_each_argument(bad):
    args = [1.0, 2.0, 3.0, 4.0]
    args[bad] = "x"
    name = ["lat0", "lng0", "lat_t", "lng_t"][bad]
    with pytest.raises(TypeError, match=f"^argument '{name}'"):
        core.square_displacement_km2(*args)


def msd(lat, lng, ts, indices, ends, delta_s):
    return core.mean_square_displacement_indexed(pa.array(lat, pa.float64()), pa.array(lng, pa.float64()),
                                                 pa.array(ts, pa.int64()), u64(indices), u64(ends), delta_s)


@pytest.mark.parametrize("seed", [21, 22])
@pytest.mark.parametrize("delta_s", [0.0, 3600.0, 86400.0, 7 * 86400.0, -1.0, INF, NAN])
def test_mean_matches_the_oracle_bit_for_bit(seed, delta_s):
    pop = make_population(seed)
    got = core.mean_square_displacement_indexed(pop.arrow("lat"), pop.arrow("lng"), pop.arrow("ts"),
                                                u64(pop.indices), u64(pop.ends), delta_s)
    assert np.float64(got).tobytes() == np.float64(msd_oracle(pop, delta_s)).tobytes()


# One user at longitudes 0, 1, 2, 3 on the equator, at 0, 0, 10 and 20 seconds.
LNG = [0.0, 1.0, 2.0, 3.0]
TS = [0, 0, 10_000, 20_000]


@pytest.mark.parametrize("indices,delta_s,expected_lng", [
    pytest.param([0, 1, 2, 3], 0.0, 1.0, id="delta 0: last row at the first time"),
    pytest.param([0, 1, 2, 3], 15.0, 2.0, id="delta 15"),
    pytest.param([0, 1, 2, 3], -1.0, 0.0, id="delta -1"),
    pytest.param([0, 1, 2, 3], NAN, 0.0, id="delta NaN"),
    pytest.param([0, 1, 2, 3], INF, 3.0, id="delta inf: last row"),
    # Out of time order: the walk stops at the first row past the limit ...
    pytest.param([0, 3, 2], 15.0, 0.0, id="stops at the first row past the limit"),
    # ... and the first usable row in listed order is the start, not the earliest.
    pytest.param([2, 0, 3], 5.0, 0.0, id="start is the first listed row"),
    pytest.param([3, 2], -5.0, 3.0, id="negative delay stops at the start, later rows earlier"),
])
def test_mean_worked_examples(indices, delta_s, expected_lng):
    got = msd([0.0] * 4, LNG, TS, indices, [len(indices)], delta_s)
    first = LNG[indices[0]]
    assert got == square_km2(0.0, first, 0.0, expected_lng)


def test_mean_skips_unusable_rows_and_groups():
    lat = pa.array([None, 0.0, 0.0, 0.0, 0.0, 0.0, 5.0], pa.float64())
    lng = pa.array([9.0, NAN, 1.0, 2.0, 3.0, 4.0, 5.0], pa.float64())
    ts = pa.array([0, 0, 0, None, INT64_MIN, 1000, 0], pa.int64())
    # Group 0: rows 0..5, usable rows 2 and 5 -> 1 to 4 degrees. Group 1: no usable
    # row. Group 2: empty. Group 3: a single usable row, displacement 0.
    got = core.mean_square_displacement_indexed(lat, lng, ts, u64([0, 1, 2, 3, 4, 5, 0, 1, 6]),
                                                u64([6, 8, 8, 9]), INF)
    assert got == (square_km2(0.0, 1.0, 0.0, 4.0) + 0.0) / 2


@pytest.mark.parametrize("ends", [[], [0, 0]])
def test_mean_without_groups_is_zero(ends):
    assert msd([1.0], [1.0], [0], [0], ends, 10.0) == 0.0


F64, I64 = pa.float64(), pa.int64()


def msd_args(**changes):
    base = dict(latitudes=pa.array([1.0, 2.0]), longitudes=pa.array([1.0, 2.0]), timestamps_ms=pa.array([0, 1], I64),
                indices=u64([0, 1]), ends=u64([2]), delta_s=1.0)
    base.update(changes)
    return base


@pytest.mark.parametrize("changes,exc,message", [
    (dict(ends=object(), delta_s="x"), ValueError, "^Expected object with __arrow_c_array__ method"),
    (dict(delta_s="x", latitudes=pa.array([1], I64)), TypeError, "^argument 'delta_s'"),
    (dict(latitudes=pa.array([1.0, 2.0], pa.float32()), timestamps_ms=pa.array([1.0])), ValueError,
     "^expected float64 Arrow array for latitudes$"),
    (dict(longitudes=pa.array([1, 2], I64)), ValueError, "^expected float64 Arrow array for longitudes$"),
    (dict(timestamps_ms=pa.array([1, 2], pa.int32()), longitudes=pa.array([1.0])), ValueError,
     "^expected int64 Arrow array for timestamps_ms$"),
    (dict(longitudes=pa.array([1.0]), timestamps_ms=pa.array([1], I64)), ValueError,
     "^latitudes and longitudes must have the same length$"),
    (dict(timestamps_ms=pa.array([1], I64), indices=pa.array([0], I64)), ValueError,
     "^latitudes, longitudes, and time values must have the same length$"),
    (dict(indices=pa.array([0, 1], I64), ends=pa.array([2], I64)), ValueError, "^expected uint64 Arrow index array$"),
    (dict(ends=pa.array([None], pa.uint64())), ValueError, "^Arrow index arrays must not contain nulls$"),
    (dict(ends=u64([2, 1])), ValueError, "^range ends must be monotonically non-decreasing$"),
    (dict(ends=u64([3])), ValueError, "^range end must be within index array bounds$"),
    # Positions after the last end are never read but must be row positions.
    (dict(indices=u64([0, 1, 2]), ends=u64([2])), ValueError, "^index must be within coordinate array bounds$"),
])
def test_mean_errors(changes, exc, message):
    with pytest.raises(exc, match=message):
        core.mean_square_displacement_indexed(**msd_args(**changes))
