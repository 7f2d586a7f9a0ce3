"""Trajectory segmentation (five methods) and SegmentConfig."""

import inspect
import math

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from preprocessing.cleaning_data import noisy_tracks, presorted_call
from preprocessing.cleaning_reference import segment_ids
from preprocessing.tracks import KM_PER_DEG, shuffled


def ids(lat, lng, t, method, bucket_ids=None, **settings):
    config = core.SegmentConfig(method, **settings)
    out = core.segment_trajectory_presorted(pa.array(lat, pa.float64()), pa.array(lng, pa.float64()),
                                            pa.array(t, pa.float64()), [(0, len(t))], config, bucket_ids)
    out = pa.array(out)
    assert out.type == pa.uint32()
    return out.to_pylist()


def path(headings_deg, step_km=1.0, step_s=60.0):
    """A walk on a plane-like patch near the equator, one step per heading (0 = north)."""
    lat, lng = [0.0], [0.0]
    for h in headings_deg:
        lat.append(lat[-1] + step_km * math.cos(math.radians(h)) / KM_PER_DEG)
        lng.append(lng[-1] + step_km * math.sin(math.radians(h)) / KM_PER_DEG)
    return lat, lng, [step_s * i for i in range(len(lat))]


def test_default_config_and_no_buckets_give_zeros():
    lat, lng, t = path([0, 90, 180])
    assert ids(lat, lng, t, "value_change") == [0, 0, 0, 0]
    out = core.segment_trajectory_presorted(pa.array(lat), pa.array(lng), pa.array(t), [(0, 4)], core.SegmentConfig())
    assert pa.array(out).to_pylist() == [0, 0, 0, 0]


ANGLE_CASES = [
    ("two points", path([90]), {}, [0, 0]),
    ("first step against itself at a zero threshold", path([90]), dict(min_angle_deg=0.0), [0, 1]),
    ("east three steps then north", path([90, 90, 90, 0, 0]), {}, [0, 0, 0, 0, 1, 1]),
    ("30 degrees per step", path([90, 60, 30, 0, 330, 300]), {}, [0, 0, 0, 1, 1, 2, 2]),
    ("slow steps are not compared", path([90, 0, 0]), dict(angle_min_speed_kmh=100.0), [0, 0, 0, 0]),
]


@pytest.mark.parametrize("name, points, settings, expected", ANGLE_CASES, ids=[c[0] for c in ANGLE_CASES])
def test_angle_change(name, points, settings, expected):
    assert ids(*points, "angle_change", **settings) == expected
    assert segment_ids(*points, method="angle_change", **settings) == expected


def test_observation_gap_at_equality():
    t = [0.0, 3600.0, 7200.0 + 1e-6, 7300.0]
    assert ids([0.0] * 4, [0.0] * 4, t, "observation_gap") == [0, 0, 1, 1]


def speed_run(run_s):
    """In-band points, then three too-fast points spanning run_s seconds, then in-band again."""
    t = [0.0, 60.0, 120.0, 130.0, 130.0 + run_s / 2, 130.0 + run_s, 200.0 + run_s, 260.0 + run_s]
    lng = [0.0, 0.0001, 0.0002, 0.1, 0.2, 0.3, 0.3001, 0.3002]
    return [0.0] * len(t), lng, t


@pytest.mark.parametrize("run_s, expected", [(300.0, [0, 0, 0, 1, 1, 1, 2, 2]), (299.0, [0] * 8)])
def test_speed_runs(run_s, expected):
    settings = dict(speed_max_kmh=100.0, duration_s=300.0)
    assert ids(*speed_run(run_s), "speed", **settings) == expected
    assert ids(*speed_run(run_s), "speed") == [0] * 8  # the default band holds every speed


def stay_track(start_inside):
    """Points every 5 minutes: optionally walking in first, then an hour within 50 m, then away."""
    lat, lng, t = [], [], []
    if not start_inside:
        lat += [0.0, 0.0]
        lng += [-0.02, -0.01]
    lat += [0.0] * 13
    lng += [0.0001 * (i % 3) for i in range(13)]
    lat += [0.0, 0.0]
    lng += [0.01, 0.02]
    return lat, lng, [300.0 * i for i in range(len(lat))]


@pytest.mark.parametrize("start_inside, expected_runs", [(True, [0, 1]), (False, [0, 1, 2])])
def test_stop_segments_enter_and_leave_stays(start_inside, expected_runs):
    lat, lng, t = stay_track(start_inside)
    out = ids(lat, lng, t, "stop")
    assert out == segment_ids(lat, lng, t, method="stop")
    assert sorted(set(out)) == expected_runs
    assert out == sorted(out)
    assert ids(lat, lng, t, "stop", stop_minutes_for_a_stop=600.0) == [0] * len(t)


def test_value_change_and_bucket_checks():
    lat, lng, t = path([0, 0, 0, 0])
    assert ids(lat, lng, t, "value_change", np.array([5, 5, 7, 7, 5])) == [0, 0, 1, 1, 2]
    # Only value_change reads the values, but any method checks them.
    assert ids(lat, lng, t, "observation_gap", np.array([5, 5, 7, 7, 5])) == [0] * 5
    with pytest.raises(TypeError, match="^argument 'bucket_ids': "):
        ids(lat, lng, t, "value_change", np.array([5, 5, 7, 7, 5], np.int32))
    with pytest.raises(TypeError, match="^argument 'bucket_ids': "):
        ids(lat, lng, t, "value_change", [5, 5, 7, 7, 5])
    with pytest.raises(TypeError, match="^The given array is not contiguous or is misaligned.$"):
        ids(lat, lng, t, "value_change", np.arange(10)[::2])


def test_short_bucket_ids_are_refused_before_any_work():
    lat, lng, t = (pa.array(c) for c in path([0, 0, 0, 0]))
    config = core.SegmentConfig()
    message = "^bucket_ids must have an entry for every segmented row$"
    with pytest.raises(ValueError, match=message):
        core.segment_trajectory_presorted(lat, lng, t, [(0, 5)], config, np.arange(4))
    # Rows outside every range are not read.
    out = core.segment_trajectory_presorted(lat, lng, t, [(0, 3), (4, 4)], config, np.array([1, 1, 2]))
    assert pa.array(out).to_pylist() == [0, 0, 1, 0, 0]
    ts = pa.array(np.arange(5, dtype=np.int64) * 60_000)
    indices, ends = pa.array(np.arange(5, dtype=np.uint64)), pa.array(np.array([5], np.uint64))
    with pytest.raises(ValueError, match=message):
        core.segment_trajectory_indexed(lat, lng, ts, indices, ends, config, np.arange(4))
    # An unusable row is not read.
    lat_null = pa.array([0.0, 0.0, 0.0, 0.0, None])
    out = core.segment_trajectory_indexed(lat_null, lng, ts, indices, ends, config, np.array([3, 3, 4, 4]))
    assert pa.array(out).to_pylist() == [0, 0, 1, 1, 1]


def test_indexed_unusable_rows_carry_the_id_before_them():
    lat = pa.array([0.0, None, 0.0, 0.0])
    lng = pa.array([math.nan, 0.0, 0.0, 0.0])
    ts = pa.array(np.array([0, 60, 120, 10_000_000], np.int64))
    config = core.SegmentConfig("observation_gap", gap_s=600.0)
    # Group (row 0 NaN, row 2, row 1 null, row 3 after a gap).
    out = core.segment_trajectory_indexed(lat, lng, ts, pa.array(np.array([0, 2, 1, 3], np.uint64)),
                                          pa.array(np.array([4], np.uint64)), config)
    assert pa.array(out).to_pylist() == [0, 0, 0, 1]
    out = core.segment_trajectory_indexed(lat, lng, ts, pa.array(np.array([2, 1, 3, 0], np.uint64)),
                                          pa.array(np.array([4], np.uint64)), config)
    assert pa.array(out).to_pylist() == [1, 0, 0, 1]


@pytest.mark.parametrize("method, settings", [
    ("angle_change", dict(angle_min_speed_kmh=2.0)), ("observation_gap", dict(gap_s=900.0)),
    ("speed", dict(speed_max_kmh=30.0, duration_s=120.0)), ("stop", dict(stop_radius_km=0.3)),
    ("stop", dict(stop_min_speed_kmh=3.0, stop_no_data_for_minutes=60.0)), ("value_change", {}),
])
def test_both_forms_match_the_transcription(method, settings):
    tr = noisy_tracks(seed=13)
    buckets = (np.random.default_rng(1).random(len(tr.lat)) < 0.1).cumsum()
    config = core.SegmentConfig(method, **settings)
    out = presorted_call("segment", tr, config, bucket_ids=buckets).to_pylist()
    t = tr.seconds()
    for s, e in tr.ranges():
        assert out[s:e] == segment_ids(list(tr.lat[s:e]), list(tr.lng[s:e]), list(t[s:e]), list(buckets[s:e]),
                                       method=method, **settings)
    tr.lat[~np.isfinite(tr.lat)] = 1.0
    tr.lng[~np.isfinite(tr.lng)] = 1.0
    arrays, _ = shuffled(tr, seed=14, null_fraction=0.0)
    order = arrays[3].to_numpy()
    shuffled_buckets = np.empty_like(buckets)
    shuffled_buckets[order] = buckets
    indexed = np.array(pa.array(core.segment_trajectory_indexed(*arrays, config, shuffled_buckets)).to_pylist())
    presorted = presorted_call("segment", tr, config, bucket_ids=buckets).to_pylist()
    assert list(indexed[order]) == presorted


def test_config_defaults_attributes_and_docstring():
    c = core.SegmentConfig()
    assert (c.min_angle_deg, c.gap_s, c.speed_max_kmh, c.stop_no_data_for_minutes) == (45.0, 3600.0, math.inf, 1e12)
    assert core.SegmentConfig.__text_signature__.startswith('(method="value_change", min_angle_deg=45.0, ')
    assert str(inspect.signature(core.SegmentConfig).parameters["speed_max_kmh"].default) == "Ellipsis"
    assert not hasattr(c, "method")
    c.gap_s = 5
    assert c.gap_s == 5.0 and type(c.gap_s) is float
    with pytest.raises(TypeError, match="^argument 'v': "):
        c.duration_s = "long"
    with pytest.raises(AttributeError, match="^property has no deleter$"):
        del c.gap_s
    for method in ["angle_change", "observation_gap", "speed", "stop", "value_change"]:
        core.SegmentConfig(method)


@pytest.mark.parametrize("args, kwargs, error, message", [
    (("Stop",), {}, ValueError, 'unknown segment method: "Stop"'),
    ((), dict(gap_s="1h"), TypeError, "argument 'gap_s': "),
    (("Stop",), dict(gap_s="1h"), TypeError, "argument 'gap_s': "),
    ((b"stop",), {}, TypeError, "argument 'method': "),
])
def test_config_errors(args, kwargs, error, message):
    with pytest.raises(error) as info:
        core.SegmentConfig(*args, **kwargs)
    assert str(info.value).startswith(message)
