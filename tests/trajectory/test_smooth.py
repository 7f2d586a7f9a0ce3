"""smooth_trajectory_indexed and smooth_trajectory_presorted: a transcription with the math module
(bit for bit), filterpy's Kalman filter and RTS smoother (to 1e-9), the edge cases, both
groupings alike and the same bytes for any thread count."""
import math

import numpy as np
import pyarrow as pa
import pytest
from trajectory.filterpy_smoother import filterpy_axis
from trajectory.track_data import IMPORT_IN_SCRIPT, one_user, random_tracks, u64

import korvane._core as core

R_KM = 6371.0088
RAD = 0.017453292519943295
DEG = 57.29577951308232


def mat(a, b):
    return [a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
            a[2] * b[1] + a[3] * b[3]]


def tr(a):
    return [a[0], a[2], a[1], a[3]]


def axis_reference(z, t, q, r):
    """The forward filter and the backward pass, operation for operation."""
    n = len(z)
    steps = [([r, 0.0, 0.0, 1e6], [r, 0.0, 0.0, 1e6], [1.0, 0.0, 0.0, 1.0], (z[0], 0.0), (z[0], 0.0))]
    for k in range(1, n):
        _, pf, _, _, x = steps[-1]
        dt = t[k] - t[k - 1]
        if not dt > 1e-6:
            dt = 1e-6
        q00, q01, q11 = (q * (dt * (dt * dt))) / 3, (q * (dt * dt)) * 0.5, dt * q
        f = [1.0, dt, 0.0, 1.0]
        xp = (x[0] + dt * x[1], x[1])
        m = mat(mat(f, pf), tr(f))
        p = [m[0] + q00, m[1] + q01, m[2] + q01, m[3] + q11]
        s = p[0] + r
        k0, k1 = p[0] / s, p[2] / s
        y = z[k] - xp[0]
        xf = (xp[0] + k0 * y, xp[1] + k1 * y)
        pf2 = [(1 - k0) * p[0], (1 - k0) * p[1], p[2] - k1 * p[0], p[3] - k1 * p[1]]
        steps.append((p, pf2, f, xp, xf))
    out = [0.0] * n
    xs = steps[-1][4]
    out[-1] = xs[0]
    for k in range(n - 2, -1, -1):
        p_next, _, f_next, xp_next, _ = steps[k + 1]
        a = mat(steps[k][1], tr(f_next))
        d = p_next
        det = d[3] * d[0] - d[1] * d[2]
        inv = [0.0] * 4
        if not abs(det) < 1e-15:
            h = 1 / det
            inv = [d[3] * h, -d[1] * h, -d[2] * h, d[0] * h]
        c = mat(a, inv)
        e0, e1 = xs[0] - xp_next[0], xs[1] - xp_next[1]
        x = steps[k][4]
        xs = (x[0] + (c[0] * e0 + c[1] * e1), x[1] + (c[2] * e0 + c[3] * e1))
        out[k] = xs[0]
    return out


def smooth_reference(lat, lng, t, sp, sm):
    n = len(lat)
    if n <= 1:
        return list(lat), list(lng)
    total = 0.0
    for v in lat:
        total += v
    c = math.cos((total / n) * RAD)
    x = [c * ((v * RAD) * R_KM) for v in lng]
    y = [(v * RAD) * R_KM for v in lat]
    xs = axis_reference(x, t, sp * sp, sm * sm)
    ys = axis_reference(y, t, sp * sp, sm * sm)
    return [(v / R_KM) * DEG for v in ys], [(v / (c * R_KM)) * DEG for v in xs]


def smooth(tracks, config=None, indexed=False):
    config = config or core.SmoothConfig()
    f, args = ((core.smooth_trajectory_indexed, tracks.indexed()) if indexed
               else (core.smooth_trajectory_presorted, tracks.presorted()))
    lat, lng = f(*args, config)
    return pa.array(lat).to_numpy(), pa.array(lng).to_numpy()


@pytest.mark.parametrize("seed", [0, 1])
@pytest.mark.parametrize("settings", [(0.05, 0.1), (1e-3, 0.5), (0.5, 1e-3)])
def test_bit_equal_to_transcription(seed, settings):
    tracks = random_tracks(seed)
    lat, lng = smooth(tracks, core.SmoothConfig("kalman_cv", *settings))
    expected_lat, expected_lng = [], []
    for ulat, ulng, ts in tracks.users:
        a, b = smooth_reference(list(ulat), list(ulng), list(ts / 1000.0), *settings)
        expected_lat += a
        expected_lng += b
    np.testing.assert_array_equal(lat, expected_lat)
    np.testing.assert_array_equal(lng, expected_lng)


def test_matches_filterpy():
    # filterpy updates the covariance in Joseph form: with the initial velocity variance of 1e6
    # the first steps agree to about 1e-10 relative, not to the bit
    tracks = random_tracks(4, users=3, max_points=60, step_ms=(1_000, 30_000))
    lat, lng = smooth(tracks, core.SmoothConfig(process_noise_std_km=0.02, measurement_noise_std_km=0.05))
    at = 0
    for ulat, ulng, ts in tracks.users:
        n = len(ulat)
        if n < 2:
            at += n
            continue
        c = math.cos(np.mean(ulat) * RAD)
        t = ts / 1000.0
        x = filterpy_axis(c * np.radians(ulng) * R_KM, t, 0.02**2, 0.05**2)
        y = filterpy_axis(np.radians(ulat) * R_KM, t, 0.02**2, 0.05**2)
        np.testing.assert_allclose(lat[at:at + n], np.degrees(y / R_KM), rtol=1e-9)
        np.testing.assert_allclose(lng[at:at + n], np.degrees(x / (c * R_KM)), rtol=1e-9)
        at += n


def test_edge_cases():
    # one usable row comes back unchanged; a duplicate or decreasing time steps 1e-6 s
    single = one_user([45.123], [7.456], [0])
    np.testing.assert_array_equal(smooth(single), ([45.123], [7.456]))
    dup = one_user([45.0, 45.001, 45.002], [7.0, 7.0, 7.001], [5_000, 5_000, 1_000])
    ref = smooth_reference([45.0, 45.001, 45.002], [7.0, 7.0, 7.001], [5.0, 5.0, 1.0], 0.05, 0.1)
    np.testing.assert_array_equal(smooth(dup), ref)
    # no measurement noise: the input points back up to the projection's rounding
    tracks = random_tracks(3)
    lat, lng = smooth(tracks, core.SmoothConfig(measurement_noise_std_km=0.0))
    clat, clng, _ = tracks.concatenated()
    np.testing.assert_allclose(lat, clat, rtol=1e-12)
    np.testing.assert_allclose(lng, clng, rtol=1e-12)
    # the antimeridian is not wrapped: the values are smoothed as plain numbers
    cross = one_user([0.0, 0.0, 0.0], [179.9, -179.9, 179.9], [0, 1_000, 2_000])
    _, lng = smooth(cross)
    assert lng[0] < 179.9 and lng[1] > -179.9


def test_tiny_settings_keep_the_forward_filtered_positions():
    n = 30
    lat = list(45 + np.random.default_rng(0).normal(0, 1e-4, n))
    tracks = one_user(lat, [7.0] * n, np.arange(n) * 1000)
    got, _ = smooth(tracks, core.SmoothConfig(process_noise_std_km=1e-5, measurement_noise_std_km=1e-4))
    np.testing.assert_array_equal(got, smooth_reference(lat, [7.0] * n, list(range(n)), 1e-5, 1e-4)[0])


def test_indexed_rows_and_groups():
    # rows: 0..2 user A, 3 null, 4 NaN latitude, 5 in no group, 6 listed after the last end
    lat = pa.array([45.0, 45.01, 45.02, 45.03, math.nan, 45.05, 45.06])
    lng = pa.array([7.0, 7.01, 7.02, None, 7.04, 7.05, 7.06])
    ts = pa.array([0, 1000, 2000, 3000, 4000, 5000, 6000], pa.int64())
    out_lat, out_lng = core.smooth_trajectory_indexed(lat, lng, ts, u64([0, 1, 2, 3, 4, 6]), u64([5]),
                                                      core.SmoothConfig())
    out_lat = pa.array(out_lat).to_numpy()
    assert len(out_lat) == 7 and np.isnan(out_lat[3:]).all()
    ref = smooth_reference([45.0, 45.01, 45.02], [7.0, 7.01, 7.02], [0.0, 1.0, 2.0], 0.05, 0.1)
    np.testing.assert_array_equal(out_lat[:3], ref[0])
    # a row listed in two groups keeps the later group's value (here: a group of one row)
    out_lat, _ = core.smooth_trajectory_indexed(lat, lng, ts, u64([0, 1, 2, 1]), u64([3, 4]), core.SmoothConfig())
    assert pa.array(out_lat)[1].as_py() == 45.01


def test_presorted_lengths():
    tracks = random_tracks(2, users=1, max_points=7)
    lat, lng, ts, _ = one_user(*[np.arange(7.0)] * 2, np.arange(7) * 1000).presorted()
    out = core.smooth_trajectory_presorted(lat, lng, ts, u64([3, 5]), core.SmoothConfig())
    assert [len(x) for x in out] == [5, 5]
    out = core.smooth_trajectory_presorted(lat, lng, ts, u64([]), core.SmoothConfig())
    assert [len(x) for x in out] == [0, 0]
    empty = pa.array([], pa.float64())
    for out in (core.smooth_trajectory_presorted(empty, empty, pa.array([], pa.int64()), u64([]),
                                                 core.SmoothConfig()),
                core.smooth_trajectory_indexed(empty, empty, pa.array([], pa.int64()), u64([]), u64([]),
                                               core.SmoothConfig())):
        assert [len(x) for x in out] == [0, 0]


def test_indexed_equals_presorted_and_thread_counts(same_for_thread_counts):
    tracks = random_tracks(8, users=30)
    for a, b in zip(smooth(tracks), smooth(tracks, indexed=True)):
        lat_order = np.empty(len(tracks.order), np.int64)
        lat_order[tracks.order] = np.arange(len(tracks.order))
        np.testing.assert_array_equal(a, b[lat_order])
    same_for_thread_counts(
        "import numpy as np, pyarrow as pa, hashlib, korvane._core as core\n"
        + IMPORT_IN_SCRIPT +
        "t = random_tracks(9, users=300)\n"
        "for f, args in ((core.smooth_trajectory_indexed, t.indexed()),\n"
        "                (core.smooth_trajectory_presorted, t.presorted())):\n"
        "    out = f(*args, core.SmoothConfig())\n"
        "    print(hashlib.sha256(b''.join(np.asarray(pa.array(x)).tobytes() for x in out)).hexdigest())\n"
    )


GOOD = one_user([0.0, 1.0], [0.0, 1.0], [0, 1000]).indexed()
# In checking order; every case also breaks the checks after it.
ERRORS = [
    ((object(), GOOD[1], GOOD[2], GOOD[3], GOOD[4], None), ValueError,
     "Expected object with __arrow_c_array__ method"),
    ((pa.array([1, 2]), GOOD[1], GOOD[2], GOOD[3], GOOD[4], core.InterpolationConfig()), TypeError,
     "argument 'config': "),
    ((pa.array([1, 2]), GOOD[1], pa.array([0.0]), GOOD[3], GOOD[4], core.SmoothConfig()), ValueError,
     "expected float64 Arrow array for latitudes"),
    ((GOOD[0], pa.array([0.0]), pa.array([0.0]), GOOD[3], GOOD[4], core.SmoothConfig()), ValueError,
     "expected int64 Arrow array for timestamps_ms"),
    ((GOOD[0], pa.array([0.0]), pa.array([0]), GOOD[3], GOOD[4], core.SmoothConfig()), ValueError,
     "latitudes and longitudes must have the same length"),
    ((GOOD[0], GOOD[1], pa.array([0]), pa.array([0]), GOOD[4], core.SmoothConfig()), ValueError,
     "latitudes, longitudes, and time values must have the same length"),
    ((GOOD[0], GOOD[1], GOOD[2], pa.array([0]), u64([9]), core.SmoothConfig()), ValueError,
     "expected uint64 Arrow index array"),
    ((GOOD[0], GOOD[1], GOOD[2], GOOD[3], u64([2, 1]), core.SmoothConfig()), ValueError,
     "range ends must be monotonically non-decreasing"),
]


@pytest.mark.parametrize("args,kind,message", ERRORS)
def test_errors_in_order(args, kind, message):
    with pytest.raises(kind) as info:
        core.smooth_trajectory_indexed(*args)
    assert str(info.value).startswith(message)
