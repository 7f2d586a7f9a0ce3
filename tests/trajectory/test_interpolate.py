"""interpolate_trajectory_indexed and interpolate_trajectory_presorted: a transcription with the
math module and the reference generator (bit for bit), the spline against scipy and numpy, the
edge cases, both groupings alike and the same bytes for any thread count."""
import math

import numpy as np
import pyarrow as pa
import pytest
from reference_random import Xoshiro256pp
from support import reference_km
from trajectory.track_data import IMPORT_IN_SCRIPT, one_user, random_tracks, u64

import korvane._core as core

RAD = 0.017453292519943295
DEG = 57.29577951308232
METHODS = ["linear", "cubic_spline", "kinematic", "random_walk"]


def spline_coefficients(x, y):
    k = len(x)
    w = [x[i + 1] - x[i] for i in range(k - 1)]
    alpha = [0.0] * k
    for i in range(1, k - 1):
        alpha[i] = ((y[i + 1] - y[i]) / w[i] - (y[i] - y[i - 1]) / w[i - 1]) * 3
    mu, z, c = [0.0] * k, [0.0] * k, [0.0] * k
    for i in range(1, k - 1):
        l = 2 * (x[i + 1] - x[i - 1]) - w[i - 1] * mu[i - 1]
        mu[i] = w[i] / l
        z[i] = (alpha[i] - w[i - 1] * z[i - 1]) / l
    for j in range(k - 2, -1, -1):
        c[j] = z[j] - mu[j] * c[j + 1]
    return c


def spline_at(x, y, c, t, h):
    width = x[h + 1] - x[h]
    a = (x[h + 1] - t) / width
    b = (t - x[h]) / width
    return (a * y[h] + b * y[h + 1]) + ((width * width) * ((a * (a * a) - a) * c[h] + (b * (b * b) - b) * c[h + 1])) / 6


def jerk_position(p0, p1, p2, t0, t1, gap, s):
    v = (p1 - p0) / (t1 - t0)
    delta = p2 - p1
    e0, e1 = delta / gap - v, delta - gap * v
    q, k = (gap * gap) * 0.5, ((gap * gap) * gap) / 6
    det = q * q - k * gap
    jerk = acc = 0.0
    if not abs(det) < 1e-12:
        jerk, acc = (q * e0 - gap * e1) / det, (q * e1 - k * e0) / det
    return ((p1 + s * v) + 0.5 * (s * (s * acc))) + (s * (s * (s * jerk))) / 6


def interpolate_reference(lat, lng, t, method, s, max_speed, step, seed):
    n = len(lat)
    if n == 0:
        return [], [], []
    g = Xoshiro256pp(seed)
    knots = None
    if method == "cubic_spline" and n >= 2:
        kx, klat, klng = [t[0]], [lat[0]], [lng[0]]
        for i in range(1, n):
            if t[i] > kx[-1]:
                kx.append(t[i]), klat.append(lat[i]), klng.append(lng[i])
        if len(kx) >= 4:
            knots = (kx, klat, klng, spline_coefficients(kx, klat), spline_coefficients(kx, klng))
    out = ([lat[0]], [lng[0]], [t[0]])
    for j in range(1, n):
        gap = t[j] - t[j - 1]
        if s < gap and gap > 0:
            t_new = t[j - 1] + s
            f = s / gap
            a = lat[j - 1] + (lat[j] - lat[j - 1]) * f
            b = lng[j - 1] + (lng[j] - lng[j - 1]) * f
            if knots and t[j - 1] in knots[0]:
                h = knots[0].index(t[j - 1])
                if h + 1 < len(knots[0]):
                    a = spline_at(knots[0], knots[1], knots[3], t_new, h)
                    b = spline_at(knots[0], knots[2], knots[4], t_new, h)
            if method == "kinematic" and j >= 2 and t[j - 1] > t[j - 2]:
                ca = jerk_position(lat[j - 2], lat[j - 1], lat[j], t[j - 2], t[j - 1], gap, s)
                cb = jerk_position(lng[j - 2], lng[j - 1], lng[j], t[j - 2], t[j - 1], gap, s)
                speed = reference_km(lat[j - 1], lng[j - 1], ca, cb) / (s / 3600)
                if math.isfinite(speed) and max_speed >= speed:
                    a, b = ca, cb
            if method == "random_walk" and not 0 >= step:
                u1, u2, u3 = g.uniform_unit_f64(), g.uniform_unit_f64(), g.uniform_unit_f64() * 360.0
                r = math.sqrt(math.log(max(u1, 1e-12)) * -2.0)
                z = math.cos(u2 * 6.283185307179586) * r
                delta = ((abs(z) * step) * 1000) / 6371008.8
                theta = u3 * RAD
                phi1, lam1 = a * RAD, b * RAD
                phi2 = math.asin(math.cos(theta) * (math.sin(delta) * math.cos(phi1))
                                 + math.cos(delta) * math.sin(phi1))
                dlam = math.atan2((math.sin(theta) * math.sin(delta)) * math.cos(phi1),
                                  math.cos(delta) - math.sin(phi2) * math.sin(phi1))
                b = math.fmod((dlam + lam1) * DEG + 540, 360) - 180
                a = DEG * phi2
            for col, v in zip(out, (a, b, t_new)):
                col.append(v)
        for col, v in zip(out, (lat[j], lng[j], t[j])):
            col.append(v)
    return out


def run(tracks, config, indexed=False):
    f, args = ((core.interpolate_trajectory_indexed, tracks.indexed()) if indexed
               else (core.interpolate_trajectory_presorted, tracks.presorted()))
    lat, lng, ts, group = f(*args, config)
    return pa.array(lat).to_numpy(), pa.array(lng).to_numpy(), pa.array(ts).to_numpy(), group


@pytest.mark.parametrize("method", METHODS)
def test_bit_equal_to_transcription(method):
    tracks = random_tracks(3, users=5, max_points=30, step_ms=(1_000, 4_000_000))
    # times out of order and repeated: later points that are no spline knots, a repeated knot time,
    # gaps of zero and negative length, kinematic steps after a standstill
    tracks.users.append((np.array([45.0, 45.01, 45.02, 45.02, 45.05, 45.0, 45.03, 45.04]),
                         np.array([7.0, 7.02, 7.01, 7.03, 7.0, 7.04, 7.05, 7.02]),
                         np.array([0, 4_000_000, 8_000_000, 8_000_000, 20_000_000, 1_000_000, 9_000_000,
                                   30_000_000], np.int64) + 1_700_000_000_000))
    # a speed limit that about half the kinematic candidates exceed
    settings = dict(sampling_rate_s=900.0, max_speed_kmh=2.0, step_std_km=0.5, seed=2**64 - 3)
    lat, lng, ts, group = run(tracks, core.InterpolationConfig(method, **settings))
    expected = ([], [], [], [])
    for g, (ulat, ulng, uts) in enumerate(tracks.users):
        a, b, t = interpolate_reference(list(ulat), list(ulng), list(uts / 1000.0), method, 900.0, 2.0, 0.5,
                                        (2**64 - 3 + g) % 2**64)
        expected[0].extend(a), expected[1].extend(b), expected[2].extend(t), expected[3].extend([g] * len(a))
    np.testing.assert_array_equal(lat, expected[0])
    np.testing.assert_array_equal(lng, expected[1])
    np.testing.assert_array_equal(ts, np.round(np.array(expected[2]) * 1000).astype(np.int64))
    assert group.dtype == np.uint64
    np.testing.assert_array_equal(group, expected[3])


def test_spline_is_the_mean_of_natural_spline_and_chord():
    from scipy.interpolate import CubicSpline

    rng = np.random.default_rng(1)
    ts = np.cumsum(rng.integers(2_000_000, 9_000_000, 12))
    lat = 45 + np.cumsum(rng.normal(0, 0.01, 12))
    lng = 7 + np.cumsum(rng.normal(0, 0.01, 12))
    out_lat, out_lng, out_ts, _ = run(one_user(lat, lng, ts), core.InterpolationConfig("cubic_spline", 1800.0))
    inserted = ~np.isin(out_ts, ts)
    t_new = out_ts[inserted] / 1000.0
    for values, got in ((lat, out_lat), (lng, out_lng)):
        natural = CubicSpline(ts / 1000.0, values, bc_type="natural")(t_new)
        chord = np.interp(t_new, ts / 1000.0, values)
        np.testing.assert_allclose(got[inserted], 0.5 * (natural + chord), rtol=0, atol=1e-9)


def test_spline_gap_after_a_point_that_is_no_knot_is_linear():
    # knots at 0, 7200, 14400 and 21600 s; the point at 1000 s lies below an earlier time
    lat, lng, ts = [0, 1, 0, 2, 4, 8], [0, 3, 5, 1, 4, 0], [0, 7_200_000, 14_400_000, 21_600_000, 1_000_000,
                                                          9_000_000]
    out_lat, out_lng, out_ts, _ = run(one_user(lat, lng, ts), core.InterpolationConfig("cubic_spline", 3600.0))
    assert list(out_ts[-2:]) == [4_600_000, 9_000_000]
    assert (out_lat[-2], out_lng[-2]) == (4 + 4 * 0.45, 4 - 4 * 0.45)
    # the gaps between knots follow the curve, not the chord
    assert (out_lat[1], out_lng[1]) != (0.5, 1.5)


def pts(*rows):
    return one_user([r[0] for r in rows], [r[1] for r in rows], [r[2] for r in rows])


# (points, method, settings, expected (lat, lng, ts_ms) rows)
CASES = [
    (pts((0, 0, 0), (2, 4, 7_200_000)), "linear", {}, [(0, 0, 0), (1, 2, 3_600_000), (2, 4, 7_200_000)]),
    (pts((0, 0, 0), (3, 6, 10_800_000)), "linear", {}, [(0, 0, 0), (1, 2, 3_600_000), (3, 6, 10_800_000)]),
    (pts((0, 0, 0), (1, 1, 3_600_000)), "linear", {}, [(0, 0, 0), (1, 1, 3_600_000)]),
    (pts((0, 0, 5), (1, 1, 5)), "linear", {}, [(0, 0, 5), (1, 1, 5)]),
    (pts((0, 0, 0), (1, 1, 1000)), "linear", {"sampling_rate_s": 0.0}, [(0, 0, 0), (0, 0, 0), (1, 1, 1000)]),
    (pts((0, 0, 0), (1, 1, 1000)), "linear", {"sampling_rate_s": -1.0},
     [(0, 0, 0), (-1, -1, -1000), (1, 1, 1000)]),
    (pts((0, 0, 0), (1, 1, 1000)), "linear", {"sampling_rate_s": math.nan}, [(0, 0, 0), (1, 1, 1000)]),
    (pts((5, 6, 123)), "random_walk", {"step_std_km": 3.0}, [(5, 6, 123)]),
    # three knots: no spline, every inserted point linear
    (pts((0, 0, 0), (2, 2, 7_200_000), (4, 8, 14_400_000)), "cubic_spline", {},
     [(0, 0, 0), (1, 1, 3_600_000), (2, 2, 7_200_000), (3, 5, 10_800_000), (4, 8, 14_400_000)]),
    # kinematic with a speed limit of 0 keeps the straight-line point of a turning user
    (pts((0, 0, 0), (1, 1, 3_600_000), (1, 3, 10_800_000)), "kinematic", {"max_speed_kmh": 0.0},
     [(0, 0, 0), (1, 1, 3_600_000), (1, 2, 7_200_000), (1, 3, 10_800_000)]),
    # kinematic at constant velocity: the straight-line point; first gap always linear
    (pts((0, 0, 0), (2, 2, 7_200_000), (4, 4, 14_400_000)), "kinematic", {},
     [(0, 0, 0), (1, 1, 3_600_000), (2, 2, 7_200_000), (3, 3, 10_800_000), (4, 4, 14_400_000)]),
]


@pytest.mark.parametrize("tracks,method,settings,expected", CASES)
def test_cases(tracks, method, settings, expected):
    lat, lng, ts, group = run(tracks, core.InterpolationConfig(method, **settings))
    exp = np.array(expected, dtype=float)
    np.testing.assert_allclose(lat, exp[:, 0], rtol=0, atol=1e-12)
    np.testing.assert_allclose(lng, exp[:, 1], rtol=0, atol=1e-12)
    np.testing.assert_array_equal(ts, exp[:, 2].astype(np.int64))
    np.testing.assert_array_equal(group, np.zeros(len(expected), np.uint64))


def test_random_walk_seeds_and_zero_step():
    tracks = random_tracks(6, users=4, step_ms=(1_000, 4_000_000))
    linear = run(tracks, core.InterpolationConfig("linear", 600.0))
    still = run(tracks, core.InterpolationConfig("random_walk", 600.0, step_std_km=0.0, seed=5))
    for a, b in zip(linear, still):
        np.testing.assert_array_equal(a, b)
    config = core.InterpolationConfig("random_walk", 600.0, step_std_km=1.0, seed=41)
    whole = run(tracks, config)
    np.testing.assert_array_equal(whole[0], run(tracks, config)[0])
    for g, user in enumerate(tracks.users):
        alone = run(one_user(*user), core.InterpolationConfig("random_walk", 600.0, step_std_km=1.0, seed=41 + g))
        rows = whole[3] == g
        np.testing.assert_array_equal(whole[0][rows], alone[0])
        np.testing.assert_array_equal(whole[1][rows], alone[1])


def test_rows_dropped_or_kept_and_time_round_trip():
    lat = pa.array([0.0, None, math.nan, 1.0, 2.0])
    lng = pa.array([0.0, 0.5, 0.5, 1.0, 2.0])
    ts = pa.array([0, 1000, 2000, 3000, None], pa.int64())
    out = core.interpolate_trajectory_indexed(lat, lng, ts, u64([0, 1, 2, 3, 4, 1]), u64([4, 5]),
                                              core.InterpolationConfig(sampling_rate_s=3600.0))
    # group 0 keeps rows 0 and 3; group 1 (row 4, null time) has no usable row and no output
    assert pa.array(out[0]).to_pylist() == [0.0, 1.0]
    assert list(out[3]) == [0, 0]
    presorted = core.interpolate_trajectory_presorted(
        pa.array([0.0, math.nan]), pa.array([0.0, 1.0]), pa.array([1_699_999_999_999, 1_700_007_200_001], pa.int64()),
        u64([2]), core.InterpolationConfig())
    assert math.isnan(pa.array(presorted[0])[2].as_py())
    assert pa.array(presorted[2]).to_pylist() == [1_699_999_999_999, 1_700_003_599_999, 1_700_007_200_001]


def test_times_in_milliseconds_round_trip_and_saturate():
    # whole milliseconds up to 2^51 come back exactly; the largest int64 saturates back to itself;
    # the smallest int64 (a NaN time, carried by the presorted form) comes back as 0
    big, top, bottom = 2**51 - 1, 2**63 - 1, -2**63
    ts = pa.array([-big, big, top, bottom], pa.int64())
    out = core.interpolate_trajectory_presorted(pa.array([0.0] * 4), pa.array([0.0] * 4), ts, u64([4]),
                                                core.InterpolationConfig())
    assert pa.array(out[2]).to_pylist() == [-big, -big + 3_600_000, big, big + 3_600_000, top, 0]


def test_indexed_equals_presorted_and_thread_counts(same_for_thread_counts):
    tracks = random_tracks(8, users=30, step_ms=(1_000, 4_000_000))
    for method in METHODS:
        config = core.InterpolationConfig(method, 1200.0, step_std_km=0.3, seed=7)
        for a, b in zip(run(tracks, config), run(tracks, config, indexed=True)):
            np.testing.assert_array_equal(a, b)
    same_for_thread_counts(
        "import numpy as np, pyarrow as pa, hashlib, korvane._core as core\n"
        + IMPORT_IN_SCRIPT +
        "t = random_tracks(9, users=300, step_ms=(1_000, 4_000_000))\n"
        "for m in ('random_walk', 'cubic_spline'):\n"
        "    c = core.InterpolationConfig(m, 1200.0, step_std_km=0.3, seed=7)\n"
        "    for f, args in ((core.interpolate_trajectory_indexed, t.indexed()),\n"
        "                    (core.interpolate_trajectory_presorted, t.presorted())):\n"
        "        out = f(*args, c)\n"
        "        print(hashlib.sha256(b''.join(np.asarray(pa.array(x)).tobytes() for x in out)).hexdigest())\n"
    )


def test_empty_ends_give_empty_columns():
    lat, lng, ts, _ = one_user([0.0, 1.0], [0.0, 1.0], [0, 1000]).presorted()
    out = core.interpolate_trajectory_presorted(lat, lng, ts, u64([]), core.InterpolationConfig())
    assert [len(x) for x in out] == [0, 0, 0, 0]
    out = core.interpolate_trajectory_indexed(lat, lng, ts, u64([0, 1]), u64([]), core.InterpolationConfig())
    assert [len(x) for x in out] == [0, 0, 0, 0]


GOOD = one_user([0.0, 1.0], [0.0, 1.0], [0, 1000]).indexed()
INTS, FLOAT1, INT1 = pa.array([1, 2]), pa.array([0.0]), pa.array([0])
CONFIG = core.InterpolationConfig()
# In checking order; every case also breaks the checks after it.
INDEXED_ERRORS = [
    ((GOOD[0],), TypeError, "interpolate_trajectory_indexed() missing 5 required positional arguments"),
    ((INTS, FLOAT1, INT1, INT1, object(), None), ValueError, "Expected object with __arrow_c_array__ method"),
    ((INTS, FLOAT1, INT1, INT1, u64([9]), core.SmoothConfig()), TypeError, "argument 'config': "),
    ((INTS, INTS, FLOAT1, INT1, u64([9]), CONFIG), ValueError, "expected float64 Arrow array for latitudes"),
    ((GOOD[0], INTS, FLOAT1, INT1, u64([9]), CONFIG), ValueError, "expected float64 Arrow array for longitudes"),
    ((GOOD[0], FLOAT1, FLOAT1, INT1, u64([9]), CONFIG), ValueError, "expected int64 Arrow array for timestamps_ms"),
    ((GOOD[0], FLOAT1, INT1, INT1, u64([9]), CONFIG), ValueError,
     "latitudes and longitudes must have the same length"),
    ((GOOD[0], GOOD[1], INT1, INT1, u64([9]), CONFIG), ValueError,
     "latitudes, longitudes, and time values must have the same length"),
    ((GOOD[0], GOOD[1], GOOD[2], INT1, u64([9]), CONFIG), ValueError, "expected uint64 Arrow index array"),
    ((GOOD[0], GOOD[1], GOOD[2], pa.array([0, None], pa.uint64()), u64([9]), CONFIG), ValueError,
     "Arrow index arrays must not contain nulls"),
    ((GOOD[0], GOOD[1], GOOD[2], GOOD[3], pa.array([1, None], pa.uint64()), CONFIG), ValueError,
     "Arrow index arrays must not contain nulls"),
    ((GOOD[0], GOOD[1], GOOD[2], u64([0, 5]), u64([2, 1]), CONFIG), ValueError,
     "range ends must be monotonically non-decreasing"),
    ((GOOD[0], GOOD[1], GOOD[2], u64([0, 5]), u64([3]), CONFIG), ValueError,
     "range end must be within index array bounds"),
    ((GOOD[0], GOOD[1], GOOD[2], u64([0, 5]), u64([2]), CONFIG), ValueError,
     "index must be within coordinate array bounds"),
]
PRESORTED = one_user([0.0, 1.0], [0.0, 1.0], [0, 1000]).presorted()
PRESORTED_ERRORS = [
    ((pa.array([0.0, None]), FLOAT1, FLOAT1, u64([9]), CONFIG), ValueError,
     "Arrow array for latitudes must not contain nulls"),
    ((PRESORTED[0], PRESORTED[1], pa.array([0, None]), u64([9]), CONFIG), ValueError,
     "Arrow array for timestamps_ms must not contain nulls"),
    ((PRESORTED[0], PRESORTED[1], INT1, u64([9]), CONFIG), ValueError,
     "latitudes, longitudes, and time values must have the same length"),
    ((PRESORTED[0], PRESORTED[1], PRESORTED[2], pa.array([2, None], pa.uint64()), CONFIG), ValueError,
     "Arrow index arrays must not contain nulls"),
    # each end is checked for order, then for bounds, before the next end
    ((PRESORTED[0], PRESORTED[1], PRESORTED[2], u64([3, 1]), CONFIG), ValueError,
     "range end must be within array bounds"),
    ((PRESORTED[0], PRESORTED[1], PRESORTED[2], u64([2, 1, 9]), CONFIG), ValueError,
     "range ends must be monotonically non-decreasing"),
]


@pytest.mark.parametrize("f,args,kind,message",
                         [(core.interpolate_trajectory_indexed, *case) for case in INDEXED_ERRORS]
                         + [(core.interpolate_trajectory_presorted, *case) for case in PRESORTED_ERRORS])
def test_errors_in_order(f, args, kind, message):
    with pytest.raises(kind) as info:
        f(*args)
    assert str(info.value).startswith(message)
