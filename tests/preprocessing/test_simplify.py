"""Trajectory simplification (seven methods) and SimplifyConfig."""

import math

import numpy as np
import pyarrow as pa
import pytest
import shapely

import korvane._core as core
from preprocessing.cleaning_data import noisy_tracks, presorted_call
from preprocessing.simplify_reference import greedy_chain, local_plane, simplify_keep
from preprocessing.tracks import shuffled

METHODS = ["douglas_peucker", "top_down_time_ratio", "min_distance", "min_time_delta", "max_distance",
           "chan_chin", "imai_iri"]
KM_PER_DEG = 6371.0088 * math.pi / 180.0
U = 0.001  # degrees: about 111 m


def keep(lat, lng, t=None, method="douglas_peucker", **settings):
    t = [float(k) for k in range(len(lat))] if t is None else t
    config = core.SimplifyConfig(method, **settings)
    out = core.simplify_trajectory_presorted(pa.array(lat, pa.float64()), pa.array(lng, pa.float64()),
                                             pa.array(t, pa.float64()), [(0, len(t))], config)
    return pa.array(out).to_pylist()


def from_km(points):
    """Plane points in km near (0, 0) as (lat, lng) lists."""
    return [y / KM_PER_DEG for _, y in points], [x / KM_PER_DEG for x, _ in points]


LINE = dict(lat=[0.0] * 6, lng=[k * U for k in range(6)])
SAME = dict(lat=[45.0] * 5, lng=[9.0] * 5)
CORNER = dict(lat=[0.0, 0.0, 0.0, 0.0, U, 2 * U, 3 * U], lng=[0.0, U, 2 * U, 3 * U, 3 * U, 3 * U, 3 * U])
# Heading due west along the equator, alternately a little north and south: the directions lie
# on both sides of +-pi and must be compared across the wrap.
WEST = dict(lat=[0.0] + [(-1) ** k * 0.00002 for k in range(1, 8)], lng=[-k * U for k in range(8)])
NORTH_BUMP = dict(lat=[0.0, U, 0.0, 0.0], lng=[0.0, U, 2 * U, 3 * U])  # p1 far from p0-p2
PILLAR = dict(lat=[0.0, U, U, 0.0], lng=[0.0] * 4)  # p1 and p2 equally far from every chord to p0 = p3
# Plane points (km) where p1 and p2 both reach the end but p0 reaches only p2: a reach tie.
TIE = dict(zip(("lat", "lng"), from_km([(0.0, 0.3), (1.0, 0.0), (2.0, 0.0), (3.0, 0.0), (4.0, 0.0)])))

CASES = [
    ("collinear", dict(lat=[0.0] * 3, lng=[0.0, U, 2 * U]), "douglas_peucker", {}, [1, 0, 1]),
    ("collinear, epsilon 0", dict(lat=[0.0] * 3, lng=[0.0, U, 2 * U]), "douglas_peucker", dict(epsilon_km=0.0),
     [1, 1, 1]),
    ("bump, epsilon negative", NORTH_BUMP, "douglas_peucker", dict(epsilon_km=-1.0), [1, 1, 1, 1]),
    ("bump, epsilon NaN", NORTH_BUMP, "douglas_peucker", dict(epsilon_km=math.nan), [1, 0, 0, 1]),
    ("bump", NORTH_BUMP, "douglas_peucker", dict(epsilon_km=0.06), [1, 1, 0, 1]),
    ("identical points", SAME, "douglas_peucker", {}, [1, 0, 0, 0, 1]),
    ("equal maxima: the last", PILLAR, "douglas_peucker", dict(epsilon_km=0.06), [1, 0, 1, 1]),
    ("equal maxima: the first", PILLAR, "top_down_time_ratio", dict(epsilon_km=0.06), [1, 1, 0, 1]),
    ("ends at one instant", dict(lat=[0.0] * 3, lng=[0.0, U, U], t=[10.0, 20.0, 10.0]), "top_down_time_ratio", {},
     [1, 1, 1]),
    ("ends at one instant", dict(lat=[0.0] * 3, lng=[0.0, U, U], t=[10.0, 20.0, 10.0]), "douglas_peucker", {},
     [1, 0, 1]),
    ("timed along a line", dict(lat=[0.0] * 4, lng=[0.0, U, 2 * U, 3 * U], t=[0.0, 30.0, 40.0, 60.0]),
     "top_down_time_ratio", {}, [1, 1, 1, 1]),
    ("identical points", SAME, "top_down_time_ratio", dict(epsilon_km=0.0), [1, 0, 0, 0, 1]),
    ("all within 10 m of the first", dict(lat=[0.0] * 4, lng=[0.0, 0.00005, 0.00003, 0.00008]), "min_distance",
     {}, [1, 0, 0, 1]),
    ("threshold 0", dict(lat=[0.0] * 4, lng=[0.0, 0.0, 0.00003, 0.00003]), "min_distance",
     dict(min_distance_km=0.0), [1, 1, 1, 1]),
    ("NaN point", dict(lat=[0.0, math.nan, 0.0, 0.0], lng=[0.0, 0.0, 1.0, 1.0]), "min_distance", {}, [1, 0, 1, 1]),
    ("0, 30, 60, 90, 100", dict(lat=[0.0] * 5, lng=[0.0] * 5, t=[0.0, 30.0, 60.0, 90.0, 100.0]), "min_time_delta",
     {}, [1, 0, 1, 0, 1]),
    ("threshold 0, equal and backward times", dict(lat=[0.0] * 5, lng=[0.0] * 5, t=[0.0, 0.0, 5.0, 4.0, 9.0]),
     "min_time_delta", dict(min_time_delta_s=0.0), [1, 1, 1, 0, 1]),
    ("NaN time", dict(lat=[0.0] * 4, lng=[0.0] * 4, t=[0.0, math.nan, 70.0, 80.0]), "min_time_delta", {},
     [1, 0, 1, 1]),
    ("window broken at point 2", NORTH_BUMP, "max_distance", dict(epsilon_km=0.01), [1, 1, 0, 1]),
    ("epsilon negative", NORTH_BUMP, "max_distance", dict(epsilon_km=-0.5), [1, 1, 1, 1]),
    ("identical points", SAME, "max_distance", dict(epsilon_km=0.0), [1, 0, 0, 0, 1]),
    ("straight line, epsilon 0", LINE, "chan_chin", dict(epsilon_km=0.0), [1, 0, 0, 0, 0, 1]),
    ("straight line, epsilon 0", LINE, "imai_iri", dict(epsilon_km=0.0), [1, 0, 0, 0, 0, 1]),
    ("identical points", SAME, "chan_chin", dict(epsilon_km=0.0), [1, 0, 0, 0, 1]),
    ("identical points", SAME, "imai_iri", dict(epsilon_km=0.0), [1, 0, 0, 0, 1]),
    ("right-angle corner", CORNER, "chan_chin", {}, [1, 0, 0, 1, 0, 0, 1]),
    ("right-angle corner", CORNER, "imai_iri", {}, [1, 0, 0, 1, 0, 0, 1]),
    ("west across +-pi", WEST, "chan_chin", dict(epsilon_km=0.005), [1, 0, 0, 0, 0, 0, 0, 1]),
    ("west across +-pi", WEST, "imai_iri", dict(epsilon_km=0.005), [1, 0, 0, 0, 0, 0, 0, 1]),
    ("reach tie: the earlier", TIE, "imai_iri", dict(epsilon_km=0.1), [1, 1, 0, 0, 1]),
    ("epsilon negative", LINE, "imai_iri", dict(epsilon_km=-0.001), [1] * 6),
    # Mend: with a negative epsilon no chain step makes progress; each advances one point.
    ("epsilon negative", LINE, "chan_chin", dict(epsilon_km=-0.001), [1] * 6),
    ("epsilon NaN", NORTH_BUMP, "chan_chin", dict(epsilon_km=math.nan), [1, 0, 0, 1]),
]


@pytest.mark.parametrize("name, data, method, settings, expected", CASES, ids=[f"{c[2]}: {c[0]}" for c in CASES])
def test_cases(name, data, method, settings, expected):
    t = data.get("t", [float(k) for k in range(len(data["lat"]))])
    expected = [bool(e) for e in expected]
    assert keep(data["lat"], data["lng"], t, method, **settings) == expected
    assert simplify_keep(data["lat"], data["lng"], t, method, **settings) == expected


@pytest.mark.parametrize("method", METHODS)
def test_fewer_than_three_points_are_all_kept(method):
    for n in range(3):
        for value in (-1.0, 0.0, math.nan, 1e9):
            settings = dict(epsilon_km=value, min_distance_km=value, min_time_delta_s=value)
            assert keep([0.0, 1.0][:n], [0.0, 2.0][:n], None, method, **settings) == [True] * n


def test_min_distance_keeps_a_point_at_exactly_the_threshold():
    lat, lng = [0.0, 0.0, 0.0], [0.0, 0.0000899, 0.0002]
    d = core.haversine_km(lat[0], lng[0], lat[1], lng[1])
    assert keep(lat, lng, None, "min_distance", min_distance_km=d) == [True, True, True]
    assert keep(lat, lng, None, "min_distance", min_distance_km=math.nextafter(d, 1.0)) == [True, False, True]


def test_douglas_peucker_matches_shapely_on_the_local_plane():
    rng = np.random.default_rng(5)
    for trial in range(40):
        n = int(rng.integers(3, 300))
        lat = list(np.cumsum(rng.normal(0, 0.0005, n)) + rng.uniform(-60, 60))
        lng = list(np.cumsum(rng.normal(0, 0.0005, n)) + rng.uniform(-170, 170))
        plane = local_plane(lat, lng)
        index = {p: k for k, p in enumerate(plane)}
        assert len(index) == n
        for eps in (0.001, 0.02, 0.1, 1.0):
            simple = shapely.simplify(shapely.linestrings(plane), eps, preserve_topology=False)
            expected = sorted(index[tuple(c)] for c in shapely.get_coordinates(simple))
            ours = keep(lat, lng, None, "douglas_peucker", epsilon_km=eps)
            assert [k for k, f in enumerate(ours) if f] == expected, (trial, eps)


SETTINGS = [
    ("douglas_peucker", {}), ("douglas_peucker", dict(epsilon_km=0.05)),
    ("douglas_peucker", dict(epsilon_km=math.nan)),
    ("top_down_time_ratio", dict(epsilon_km=0.05)), ("top_down_time_ratio", dict(epsilon_km=0.0)),
    ("min_distance", {}), ("min_distance", dict(min_distance_km=0.5)),
    ("min_time_delta", {}), ("min_time_delta", dict(min_time_delta_s=600.0)),
    ("max_distance", dict(epsilon_km=0.05)), ("max_distance", dict(epsilon_km=0.5)),
    ("chan_chin", dict(epsilon_km=0.05)), ("chan_chin", dict(epsilon_km=0.5)), ("chan_chin", dict(epsilon_km=-1.0)),
    ("imai_iri", dict(epsilon_km=0.05)), ("imai_iri", dict(epsilon_km=0.0)),
]


@pytest.mark.parametrize("method, settings", SETTINGS, ids=[f"{m}{s}" for m, s in SETTINGS])
def test_presorted_matches_the_transcription(method, settings):
    # Duplicated fixes, equal and backward times, NaN coordinates: the presorted form hands
    # them all to the method.
    tr = noisy_tracks(seed=21)
    out = presorted_call("simplify", tr, core.SimplifyConfig(method, **settings)).to_pylist()
    t = tr.seconds()
    for s, e in tr.ranges():
        assert out[s:e] == simplify_keep(list(tr.lat[s:e]), list(tr.lng[s:e]), list(t[s:e]), method,
                                         **settings), (s, e)


@pytest.mark.parametrize("method", METHODS)
def test_non_finite_values_follow_the_comparisons(method):
    # Only the presorted form lets them through: infinities make infinite or NaN plane points,
    # distances and directions, which must neither hang a scan nor stray from the transcription.
    inf, nan = math.inf, math.nan
    tracks = [
        ([0.0, 0.001, inf, 0.002, 0.0], [0.0, 0.001, 0.0, -0.001, 0.003], [0.0, 60.0, 120.0, inf, 240.0]),
        ([0.0, 0.0, 0.001, 0.0, 0.0, 0.001], [0.0, -inf, 0.002, inf, 0.004, 0.005], [0.0, 1.0, 2.0, 3.0, nan, 5.0]),
        ([89.9, -0.0, 90.0, -90.0, 45.0], [179.9, -179.9, 0.0, 180.0, nan], [-inf, 0.0, 0.0, -0.0, 1.0]),
    ]
    for eps in (0.0, 0.05, inf, -0.1):
        settings = dict(epsilon_km=eps, min_distance_km=eps, min_time_delta_s=eps)
        for lat, lng, t in tracks:
            assert keep(lat, lng, t, method, **settings) == simplify_keep(lat, lng, t, method, **settings)


def test_chan_chin_keeps_no_more_than_either_greedy_chain():
    tr = noisy_tracks(seed=22)
    tr.lat[~np.isfinite(tr.lat)] = 0.0
    tr.lng[~np.isfinite(tr.lng)] = 0.0
    for eps in (0.01, 0.1, 1.0):
        out = presorted_call("simplify", tr, core.SimplifyConfig("chan_chin", epsilon_km=eps)).to_numpy(
            zero_copy_only=False)
        for s, e in tr.ranges():
            if e - s < 3:
                continue
            plane = local_plane(list(tr.lat[s:e]), list(tr.lng[s:e]))
            chains = greedy_chain(plane, eps), greedy_chain(plane[::-1], eps)
            assert out[s:e].sum() <= min(len(c) for c in chains)


def test_indexed_groups_keep_their_first_and_last_usable_rows():
    lat = pa.array([0.0, None, 0.0, 0.0, math.nan, 0.0, 0.0])
    lng = pa.array([0.0, 0.0, 0.001, 0.002, 0.003, 0.004, 0.009])
    ts = pa.array(np.arange(7, dtype=np.int64) * 60_000)
    # Group 0 is rows 0 to 4: rows 1 and 4 are unusable, so its trajectory is rows 0, 2, 3 on one
    # line. Group 1 is rows 5 and 6.
    indices = pa.array(np.array([0, 1, 2, 3, 4, 5, 6], np.uint64))
    out = core.simplify_trajectory_indexed(lat, lng, ts, indices, pa.array(np.array([5, 7], np.uint64)),
                                           core.SimplifyConfig())
    assert pa.array(out).to_pylist() == [True, False, False, True, False, True, True]


def test_indexed_equals_presorted_for_every_method():
    tr = noisy_tracks(seed=23)
    tr.lat[~np.isfinite(tr.lat)] = 1.0
    tr.lng[~np.isfinite(tr.lng)] = 1.0
    arrays, _ = shuffled(tr, seed=24, null_fraction=0.0)
    order = arrays[3].to_numpy()
    for method, settings in SETTINGS:
        config = core.SimplifyConfig(method, **settings)
        indexed = np.array(pa.array(core.simplify_trajectory_indexed(*arrays, config)).to_pylist())
        assert (indexed[order] == np.array(presorted_call("simplify", tr, config).to_pylist())).all(), method


def test_config_defaults_attributes_and_docstring():
    c = core.SimplifyConfig()
    assert (c.epsilon_km, c.min_distance_km, c.min_time_delta_s) == (0.001, 0.01, 60.0)
    assert core.SimplifyConfig.__text_signature__ == (
        '(method="douglas_peucker", epsilon_km=0.001, min_distance_km=0.01, min_time_delta_s=60.0)')
    assert core.SimplifyConfig.__doc__ == ""
    assert not hasattr(c, "method")
    c = core.SimplifyConfig(epsilon_km=1)
    assert c.epsilon_km == 1.0 and type(c.epsilon_km) is float
    c.min_distance_km = -5.0
    c.min_time_delta_s = 7
    c.epsilon_km = math.inf
    assert (c.epsilon_km, c.min_distance_km, c.min_time_delta_s) == (math.inf, -5.0, 7.0)
    with pytest.raises(AttributeError, match="^property has no deleter$"):
        del c.epsilon_km
    with pytest.raises(TypeError, match="^argument 'v': "):
        c.min_time_delta_s = "x"
    for method in METHODS:
        core.SimplifyConfig(method)
    c = core.SimplifyConfig("max_distance", 0.2, 0.3, 0.4)
    assert (c.epsilon_km, c.min_distance_km, c.min_time_delta_s) == (0.2, 0.3, 0.4)


@pytest.mark.parametrize("args, kwargs, error, message", [
    (("Douglas_Peucker",), {}, ValueError, 'unknown simplify method: "Douglas_Peucker"'),
    (("douglas_peucker ",), {}, ValueError, 'unknown simplify method: "douglas_peucker "'),
    (('a"b\\\n',), {}, ValueError, 'unknown simplify method: "a\\"b\\\\\\n"'),
    # Characters str.isprintable rejects are escaped, whatever their class.
    (("a\u2028b\u2029c",), {}, ValueError, 'unknown simplify method: "a\\u{2028}b\\u{2029}c"'),
    (("\u00ad\u200b\ufeff\u00a0",), {}, ValueError,
     'unknown simplify method: "\\u{ad}\\u{200b}\\u{feff}\\u{a0}"'),
    (("\ue000\U0010fffd\u0378",), {}, ValueError, 'unknown simplify method: "\\u{e000}\\u{10fffd}\\u{378}"'),
    (("caf\u00e9 \u4e2d\U0001f600",), {}, ValueError, 'unknown simplify method: "caf\u00e9 \u4e2d\U0001f600"'),
    # Every number is converted before the method is matched.
    (("Douglas_Peucker",), dict(min_time_delta_s="x"), TypeError, "argument 'min_time_delta_s': "),
    ((None,), {}, TypeError, "argument 'method': "),
    ((), dict(epsilon_km=None), TypeError, "argument 'epsilon_km': "),
    ((), dict(min_distance_km=10**400), OverflowError, ""),
    ((), dict(method="chan_chin", x=1.0), TypeError, "SimplifyConfig.__new__() got an unexpected keyword"),
])
def test_config_errors(args, kwargs, error, message):
    with pytest.raises(error) as info:
        core.SimplifyConfig(*args, **kwargs)
    assert str(info.value).startswith(message)
    if error is ValueError:
        assert str(info.value) == message


def quoted(text):
    escapes = {'"': '\\"', "\\": "\\\\", "\t": "\\t", "\r": "\\r", "\n": "\\n", "\0": "\\0"}
    return '"' + "".join(escapes.get(c) or (c if c.isprintable() else f"\\u{{{ord(c):x}}}") for c in text) + '"'


def test_rejected_names_escape_exactly_what_str_isprintable_rejects():
    # Every code point but the surrogates, which no UTF-8 text holds, in runs of 4096.
    points = [c for c in range(0x110000) if not 0xD800 <= c < 0xE000]
    for k in range(0, len(points), 4096):
        name = "".join(map(chr, points[k:k + 4096]))
        with pytest.raises(ValueError) as info:
            core.SimplifyConfig(name)
        assert str(info.value) == "unknown simplify method: " + quoted(name)
