import math

import numpy as np
import pytest

import korvane._core as core
from support import DEG, RADIUS_M, reference_km


def random_points(n, seed):
    rng = np.random.default_rng(seed)
    lat = rng.uniform(-90, 90, size=(2, n))
    lon = rng.uniform(-180, 180, size=(2, n))
    return lat[0], lon[0], lat[1], lon[1]


def test_bit_equal_to_the_reference_on_random_points():
    lat1, lon1, lat2, lon2 = random_points(20000, 1)
    # Near neighbours exercise the small-angle end of the formula.
    lat2[:5000] = lat1[:5000] + 1e-6
    for a, b, c, d in zip(lat1, lon1, lat2, lon2):
        got = core.haversine_km(float(a), float(b), float(c), float(d))
        assert got == reference_km(float(a), float(b), float(c), float(d))


def test_batch_is_km_times_thousand():
    pts = random_points(5000, 2)
    metres = core.haversine_m_batch(*pts)
    assert metres.dtype == np.float64 and metres.shape == (5000,)
    expected = np.array([core.haversine_km(*map(float, p)) * 1000.0 for p in zip(*pts)])
    assert np.array_equal(metres, expected)


HALF_CIRCUMFERENCE_KM = (math.pi * RADIUS_M) / 1000.0


@pytest.mark.parametrize(
    "points,expected",
    [
        ((0, 0, 0, 0), 0.0),
        ((12.5, -71.25, 12.5, -71.25), 0.0),
        ((0, 0, 0, 180), HALF_CIRCUMFERENCE_KM),
        ((90, 0, -90, 0), HALF_CIRCUMFERENCE_KM),
        ((0, 0, 0, 1), reference_km(0, 0, 1, 0)),
    ],
)
def test_edge_cases(points, expected):
    assert core.haversine_km(*points) == expected


def test_nearly_antipodal_points_give_half_circumference_not_nan():
    # Rounding lifts h above 1 for these pairs; the distance is clamped to pi x R.
    lifted = [(lat, lon) for lat in np.linspace(-1, 1, 201) for lon in (0.0, 1e-9)
              if (math.sin((180.0 * DEG) * 0.5) ** 2) * math.cos(-lat * DEG) * math.cos(lat * DEG)
              + math.sin(((-lat - lat) * DEG) * 0.5) ** 2 > 1.0]
    assert lifted, "no pair in the sample lifts h above 1"
    for lat, lon in lifted:
        assert core.haversine_km(lat, lon, -lat, lon + 180.0) == HALF_CIRCUMFERENCE_KM
    metres = core.haversine_m_batch(*(np.array(v, dtype=np.float64) for v in zip(*[
        (lat, lon, -lat, lon + 180.0) for lat, lon in lifted])))
    assert np.all(metres == HALF_CIRCUMFERENCE_KM * 1000.0)


@pytest.mark.parametrize("position", range(4))
def test_nan_coordinate_gives_nan(position):
    args = [10.0, 20.0, 11.0, 21.0]
    args[position] = math.nan
    assert math.isnan(core.haversine_km(*args))
    batch = [np.array([a]) for a in args]
    assert np.isnan(core.haversine_m_batch(*batch)[0])


def test_accepts_ints_and_float_convertibles():
    class Deg:
        def __float__(self):
            return 1.0

    assert core.haversine_km(0, 0, Deg(), 0) == core.haversine_km(0.0, 0.0, 1.0, 0.0)


def f64(*values):
    return np.array(values, dtype=np.float64)


BATCH_ERRORS = [
    ((f64(1), f64(1), f64(1), [1.0]), TypeError, r"^argument 'lng2': "),
    ((f64(1).astype(np.float32), f64(1), f64(1), f64(1)), TypeError, r"^argument 'lat1': "),
    ((f64(1), np.zeros((1, 1)), f64(1), f64(1)), TypeError, r"^argument 'lng1': "),
    ((f64(1), f64(1), f64(1).astype(">f8"), f64(1)), TypeError, r"^argument 'lat2': "),
    ((np.arange(6.0)[::2], f64(1, 2, 3), f64(1, 2, 3), f64(1, 2, 3)), TypeError,
     r"^The given array is not contiguous or is misaligned\.$"),
    ((f64(1, 2, 3), f64(1, 2, 3), f64(1, 2, 3), f64(1, 2)), ValueError,
     r"^lat1, lng1, lat2, and lng2 must have the same length$"),
    # Type failures come before contiguity failures, whatever the argument order.
    ((np.arange(6.0)[::2], f64(1, 2, 3), f64(1, 2, 3), [1]), TypeError, r"^argument 'lng2': "),
]


@pytest.mark.parametrize("args,kind,pattern", BATCH_ERRORS)
def test_batch_errors(args, kind, pattern):
    with pytest.raises(kind, match=pattern):
        core.haversine_m_batch(*args)


def test_batch_empty_and_strided_empty():
    empty = np.empty(0)
    out = core.haversine_m_batch(empty, empty, empty, empty)
    assert out.dtype == np.float64 and out.shape == (0,)
    strided_empty = np.arange(6.0)[::2][:0]
    assert core.haversine_m_batch(strided_empty, empty, empty, empty).shape == (0,)


def test_batch_result_owns_its_memory():
    pts = random_points(1000, 3)
    out = core.haversine_m_batch(*pts)
    assert out.flags.owndata is False and out.base is not None
    del pts
    assert np.isfinite(out).all()


def test_batch_identical_for_one_and_eight_threads(same_for_thread_counts):
    same_for_thread_counts(
        """
        import hashlib, numpy as np, korvane._core as core
        rng = np.random.default_rng(7)
        a = [rng.uniform(-90, 90, 300_001), rng.uniform(-180, 180, 300_001),
             rng.uniform(-90, 90, 300_001), rng.uniform(-180, 180, 300_001)]
        print(hashlib.sha256(core.haversine_m_batch(*a).tobytes()).hexdigest())
        """
    )
