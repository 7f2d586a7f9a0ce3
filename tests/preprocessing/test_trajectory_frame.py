"""The calling frame shared by the filter, outlier, simplification and segmentation families: argument
messages, the rows a kernel sees, what rows outside every trajectory hold, the checks that
keep parallel workers apart, and thread-count invariance."""

import math
import pathlib
import threading

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from preprocessing.cleaning_data import noisy_tracks, presorted_call
from preprocessing.cleaning_reference import filter_keep, outlier_keep, segment_ids
from preprocessing.simplify_reference import simplify_keep
from preprocessing.tracks import shuffled

TESTS = str(pathlib.Path(__file__).resolve().parents[1])

FAMILIES = {
    "filter": (core.FilterConfig, lambda: core.FilterConfig(max_speed_kmh=80.0, include_loops=True)),
    "outlier": (core.OutlierConfig, lambda: core.OutlierConfig("smart_greedy", max_speed_kmh=80.0)),
    "simplify": (core.SimplifyConfig, lambda: core.SimplifyConfig("douglas_peucker", epsilon_km=0.05)),
    "segment": (core.SegmentConfig, lambda: core.SegmentConfig("observation_gap", gap_s=600.0)),
}
PRESET = {"filter": True, "outlier": True, "simplify": True, "segment": 0}


def oracle(family, lat, lng, t):
    if family == "filter":
        return filter_keep(lat, lng, t, max_speed_kmh=80.0, include_loops=True)
    if family == "outlier":
        return outlier_keep(lat, lng, t, "smart_greedy", max_speed_kmh=80.0)
    if family == "simplify":
        return simplify_keep(lat, lng, t, "douglas_peucker", epsilon_km=0.05)
    return segment_ids(lat, lng, t, method="observation_gap", gap_s=600.0)


def columns(n=6):
    lat = pa.array(np.linspace(0.0, 0.05, n))
    lng = pa.array(np.zeros(n))
    return lat, lng, pa.array(np.arange(n) * 60.0)


def indexed_columns(n=6):
    lat, lng, _ = columns(n)
    return lat, lng, pa.array(np.arange(n, dtype=np.int64) * 60_000)


@pytest.mark.parametrize("family", FAMILIES)
def test_presorted_forms_match_the_transcription(family):
    tr = noisy_tracks(seed=3)
    out = presorted_call(family, tr, FAMILIES[family][1]()).to_pylist()
    t = tr.seconds()
    for s, e in tr.ranges():
        assert out[s:e] == oracle(family, list(tr.lat[s:e]), list(tr.lng[s:e]), list(t[s:e])), (s, e)


@pytest.mark.parametrize("family", FAMILIES)
def test_indexed_form_sees_only_usable_rows(family):
    tr = noisy_tracks(seed=4)
    arrays, usable = shuffled(tr, seed=5)
    fn = getattr(core, f"{family}_trajectory_indexed")
    out = np.array(pa.array(fn(*arrays, FAMILIES[family][1]())).to_pylist())
    order = arrays[3].to_numpy()
    lat, lng, ts = (a.to_numpy(zero_copy_only=False) for a in arrays[:3])
    t = ts / 1000.0
    start = 0
    for end in tr.ends:
        rows = order[start:end]
        good = rows[usable[start:end]]
        expected = oracle(family, list(lat[good]), list(lng[good]), list(t[good]))
        if family == "segment":  # unusable rows carry the id of the usable row before them
            carried, it = [], iter(expected)
            last = 0
            for ok in usable[start:end]:
                last = next(it) if ok else last
                carried.append(last)
            assert list(out[rows]) == carried
        else:
            assert list(out[good]) == expected
            assert not out[rows[~usable[start:end]]].any()
        start = end


@pytest.mark.parametrize("family", FAMILIES)
def test_indexed_equals_presorted_without_unusable_rows(family):
    tr = noisy_tracks(seed=6)
    tr.lat[~np.isfinite(tr.lat)] = 1.0
    tr.lng[~np.isfinite(tr.lng)] = 1.0
    arrays, _ = shuffled(tr, seed=7, null_fraction=0.0)
    config = FAMILIES[family][1]()
    indexed = np.array(pa.array(getattr(core, f"{family}_trajectory_indexed")(*arrays, config)).to_pylist())
    presorted = np.array(presorted_call(family, tr, config).to_pylist())
    assert (indexed[arrays[3].to_numpy()] == presorted).all()


@pytest.mark.parametrize("family", FAMILIES)
def test_rows_outside_every_trajectory_keep_the_preset(family):
    lat, lng, t = columns()
    fn = getattr(core, f"{family}_trajectory_presorted")
    config = FAMILIES[family][1]()
    assert pa.array(fn(lat, lng, t, [], config)).to_pylist() == [PRESET[family]] * 6
    assert pa.array(fn(lat, lng, t, [(5, 5), (2, 2)], config)).to_pylist() == [PRESET[family]] * 6
    lat, lng, ts = indexed_columns()
    indexed = getattr(core, f"{family}_trajectory_indexed")
    # Rows 4 and 5 are listed after the last end: in no group.
    out = indexed(lat, lng, ts, pa.array(np.arange(6, dtype=np.uint64)), pa.array(np.array([2, 4], np.uint64)), config)
    assert pa.array(out).to_pylist()[4:] == [PRESET[family]] * 2
    empty = pa.array(np.array([], np.float64))
    assert pa.array(fn(empty, empty, empty, [], config)).to_pylist() == []


def test_presorted_columns_may_differ_in_length_when_the_ranges_fit():
    lat, lng, t = columns(6)
    out = core.filter_trajectory_presorted(lat, lng.slice(0, 4), t.slice(0, 5), [(0, 4)], core.FilterConfig())
    assert len(out) == 6


def _presorted_kwargs(family, **change):
    lat, lng, t = columns()
    kwargs = dict(latitudes=lat, longitudes=lng, timestamps_s=t, ranges=[(0, 3)], config=FAMILIES[family][1]())
    kwargs.update(change)
    return kwargs


def _indexed_kwargs(family, **change):
    lat, lng, ts = indexed_columns()
    kwargs = dict(latitudes=lat, longitudes=lng, timestamps_ms=ts,
                  sorted_indices=pa.array(np.arange(6, dtype=np.uint64)),
                  ends=pa.array(np.array([3, 6], np.uint64)), config=FAMILIES[family][1]())
    kwargs.update(change)
    return kwargs


PRESORTED_ERRORS = [
    (dict(config=None), TypeError, "argument 'config': 'None' is not an instance of '{cls}'"),
    (dict(config=3), TypeError, "argument 'config': 'int' object is not an instance of '{cls}'"),
    (dict(ranges="03"), TypeError, "argument 'ranges': Can't extract `str` to `Vec`"),
    (dict(ranges=5), TypeError, "argument 'ranges': 'int' object is not an instance of 'Sequence'"),
    (dict(ranges=[[0, 3]]), TypeError, "argument 'ranges': 'list' object is not an instance of 'tuple'"),
    (dict(ranges=[(0, 3, 5)]), TypeError, "argument 'ranges': expected tuple of length 2, but got tuple of length 3"),
    (dict(ranges=[(0.5, 3)]), TypeError, "argument 'ranges': 'float' object cannot be interpreted as an integer"),
    (dict(ranges=[(-1, 3)]), OverflowError, ""),
    (dict(latitudes=pa.array([1, 2], pa.int64())), ValueError, "expected float64 Arrow array for latitudes"),
    (dict(timestamps_s=pa.array([1.0, None])), ValueError, "Arrow array for timestamps_s must not contain nulls"),
    # Mends: ranges are checked before any row is read, and workers never share a row.
    (dict(ranges=[(3, 2)]), ValueError, "range start must be less than or equal to range end"),
    (dict(ranges=[(0, 7)]), ValueError, "range end must be within coordinate array bounds"),
    (dict(timestamps_s=pa.array([0.0, 1.0])), ValueError, "range end must be within coordinate array bounds"),
    (dict(ranges=[(0, 3), (2, 4)]), ValueError, "ranges must not overlap"),
    (dict(ranges=[(2, 4), (0, 3)]), ValueError, "ranges must not overlap"),
    (dict(ranges=[(0, 3), (0, 3)]), ValueError, "ranges must not overlap"),
]


@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("change, error, message", PRESORTED_ERRORS)
def test_presorted_errors(family, change, error, message):
    cls = FAMILIES[family][0].__name__
    with pytest.raises(error) as info:
        getattr(core, f"{family}_trajectory_presorted")(**_presorted_kwargs(family, **change))
    assert str(info.value).startswith(message.format(cls=cls))


def test_empty_ranges_overlap_nothing():
    out = core.filter_trajectory_presorted(*columns(), [(0, 3), (1, 1), (3, 6), (3, 3)], core.FilterConfig())
    assert len(out) == 6


INDEXED_ERRORS = [
    (dict(config=core.OutlierConfig()), TypeError,
     "argument 'config': 'OutlierConfig' object is not an instance of '{cls}'"),
    (dict(longitudes=pa.array(np.zeros(5))), ValueError, "latitudes and longitudes must have the same length"),
    (dict(timestamps_ms=pa.array(np.zeros(5, np.int64))), ValueError,
     "latitudes, longitudes, and time values must have the same length"),
    (dict(timestamps_ms=pa.array(np.zeros(6))), ValueError, "expected int64 Arrow array for timestamps_ms"),
    (dict(ends=pa.array(np.array([4, 3], np.uint64))), ValueError, "range ends must be monotonically non-decreasing"),
    (dict(ends=pa.array(np.array([7], np.uint64))), ValueError, "range end must be within index array bounds"),
    (dict(sorted_indices=pa.array(np.array([0, 1, 2, 3, 4, 6], np.uint64))), ValueError,
     "index must be within coordinate array bounds"),
    (dict(sorted_indices=pa.array(np.arange(6, dtype=np.int64))), ValueError, "expected uint64 Arrow index array"),
    # Mend: a row in two groups would be written by two workers.
    (dict(sorted_indices=pa.array(np.array([0, 1, 2, 2, 4, 5], np.uint64))), ValueError,
     "index must not appear in more than one group"),
]


@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("change, error, message", INDEXED_ERRORS)
def test_indexed_errors(family, change, error, message):
    if family == "outlier" and "config" in change:
        change = dict(config=core.FilterConfig())
        message = message.replace("OutlierConfig", "FilterConfig")
    cls = FAMILIES[family][0].__name__
    with pytest.raises(error) as info:
        getattr(core, f"{family}_trajectory_indexed")(**_indexed_kwargs(family, **change))
    assert str(info.value).startswith(message.format(cls=cls))


def test_a_row_repeated_within_one_group_or_after_the_last_end_is_accepted():
    lat, lng, ts = indexed_columns()
    for indices, ends in [([0, 1, 1, 3, 4, 5], [4, 6]), ([0, 1, 2, 3, 4, 0], [3, 5])]:
        out = core.filter_trajectory_indexed(lat, lng, ts, pa.array(np.array(indices, np.uint64)),
                                             pa.array(np.array(ends, np.uint64)), core.FilterConfig())
        assert len(out) == 6


def test_a_config_changed_during_calls_gives_whole_results():
    tr = noisy_tracks(seed=8, n_users=200)
    config = core.OutlierConfig("greedy", max_speed_kmh=30.0)
    slow = presorted_call("outlier", tr, config).to_pylist()
    config.max_speed_kmh = 300.0
    fast = presorted_call("outlier", tr, config).to_pylist()
    assert slow != fast
    stop = threading.Event()

    def flip():
        while not stop.is_set():
            config.max_speed_kmh = 30.0
            config.max_speed_kmh = 300.0

    flipper = threading.Thread(target=flip)
    flipper.start()
    try:
        for _ in range(20):
            assert presorted_call("outlier", tr, config).to_pylist() in (slow, fast)
    finally:
        stop.set()
        flipper.join()


def test_same_bytes_for_one_and_eight_threads(same_for_thread_counts):
    same_for_thread_counts(f"""
        import sys; sys.path.insert(0, {TESTS!r})
        import hashlib
        import pyarrow as pa
        import korvane._core as core
        from preprocessing.cleaning_data import noisy_tracks, presorted_call
        from preprocessing.tracks import shuffled
        tr = noisy_tracks(seed=9, n_users=300, max_rows=150)
        arrays, _ = shuffled(tr, seed=10)
        configs = [("filter", core.FilterConfig(max_speed_kmh=60.0, include_loops=True)),
                   ("outlier", core.OutlierConfig("hampel")), ("outlier", core.OutlierConfig("smart_greedy")),
                   ("outlier", core.OutlierConfig("zheng", min_seg_size=2)),
                   ("segment", core.SegmentConfig("angle_change", angle_min_speed_kmh=1.0)),
                   ("segment", core.SegmentConfig("speed", speed_max_kmh=40.0, duration_s=120.0)),
                   ("segment", core.SegmentConfig("stop"))]
        configs += [("simplify", core.SimplifyConfig(m, epsilon_km=0.05, min_distance_km=0.5))
                    for m in ["douglas_peucker", "top_down_time_ratio", "min_distance", "min_time_delta",
                              "max_distance", "chan_chin", "imai_iri"]]
        for family, config in configs:
            for out in (presorted_call(family, tr, config),
                        pa.array(getattr(core, family + "_trajectory_indexed")(*arrays, config))):
                print(family, hashlib.sha256(out.to_numpy(zero_copy_only=False).tobytes()).hexdigest())
    """)
