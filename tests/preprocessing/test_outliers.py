"""Outlier removal (hampel, greedy, smart_greedy, zheng) and OutlierConfig."""

import math

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import km
from preprocessing.cleaning_data import noisy_tracks, presorted_call
from preprocessing.cleaning_reference import outlier_keep


def keep(lng, t, method, lat=None, **settings):
    lat = [0.0] * len(lng) if lat is None else lat
    config = core.OutlierConfig(method, **settings)
    out = core.outlier_trajectory_presorted(pa.array(lat, pa.float64()), pa.array(lng, pa.float64()),
                                            pa.array(t, pa.float64()), [(0, len(t))], config)
    return pa.array(out).to_pylist()


SPIKE = dict(lng=[0.0, 0.5], t=[0.0, 10.0])
FOUR = dict(lng=[0.0, 0.5, 0.001, 0.002], t=[0.0, 10.0, 20.0, 30.0])

CASES = [
    ("two points, fast step", SPIKE, "greedy", {}, [True, False]),
    ("two points, fast step", SPIKE, "smart_greedy", {}, [False, True]),
    ("two points, fast step", SPIKE, "zheng", {}, [False, False]),
    ("two points, fast step", SPIKE, "hampel", {}, [True, True]),
    ("four points with a spike", FOUR, "smart_greedy", {}, [True, False, True, True]),
    ("four points with a spike", FOUR, "greedy", {}, [True, False, False, True]),
    ("one point", dict(lng=[3.0], t=[0.0]), "zheng", dict(min_seg_size=5), [True]),
    ("one point", dict(lng=[3.0], t=[0.0]), "smart_greedy", {}, [True]),
    ("pieces of 2 and 3 points", dict(lng=[0.0, 0.001, 1.0, 1.001, 1.002], t=[0.0, 10.0, 20.0, 30.0, 40.0]),
     "zheng", dict(min_seg_size=2), [False, False, True, True, True]),
    ("same instant", dict(lng=[0.0, 0.0, 0.001], t=[0.0, 0.0, 10.0]), "greedy", {}, [True, False, True]),
    ("same instant", dict(lng=[0.0, 0.0, 0.001], t=[0.0, 0.0, 10.0]), "zheng", {}, [False, True, True]),
    ("same instant", dict(lng=[0.0, 0.0], t=[5.0, 5.0]), "smart_greedy", {}, [False, True]),
    ("empty", dict(lng=[], t=[]), "hampel", {}, []),
]


@pytest.mark.parametrize("name, data, method, settings, expected", CASES, ids=[f"{c[2]}: {c[0]}" for c in CASES])
def test_cases(name, data, method, settings, expected):
    assert keep(data["lng"], data["t"], method, **settings) == expected
    lat = [0.0] * len(data["t"])
    assert outlier_keep(lat, data["lng"], data["t"], method, **settings) == expected


def spiky_line(n=12, spike=6):
    lng = list(np.arange(n) / 1024)  # equal steps to the bit: equal speeds, a zero deviation
    lng[spike] += 0.05
    return lng, [float(10 * i) for i in range(n)]


def test_hampel_windows():
    lng, t = spiky_line()
    flagged = keep(lng, t, "hampel")
    assert flagged[6] is False and flagged.count(False) <= 2
    # The window is window_size | 1: sizes 4 and 5 agree; 0 and 1 test only the speed itself.
    assert keep(lng, t, "hampel", window_size=4) == flagged
    assert keep(lng, t, "hampel", window_size=0) == [True] * 12
    assert keep(lng, t, "hampel", window_size=1) == [True] * 12
    # The first and last h points are never tested; a huge window tests nothing.
    lng, t = spiky_line(spike=1)
    assert keep(lng, t, "hampel")[:2] == [True, True]
    assert keep(lng, t, "hampel", window_size=2**64 - 1) == [True] * 12
    assert keep(lng[:4], t[:4], "hampel") == [True] * 4


@pytest.mark.parametrize("window_size, n_sigma", [(5, 3.0), (7, 2.0), (11, 1.0)])
def test_hampel_against_pandas_rolling_median(window_size, n_sigma):
    rng = np.random.default_rng(window_size)
    n = 300
    lat = np.cumsum(rng.normal(0, 0.001, n)) + 45.0
    lng = np.cumsum(rng.normal(0, 0.001, n)) + 9.0
    spikes = rng.random(n) < 0.05
    lat[spikes] += rng.normal(0, 0.05, spikes.sum())
    t = np.cumsum(rng.integers(5, 60, n)).astype(float)
    speeds = pd.Series([0.0] + [km(lat[i - 1], lng[i - 1], lat[i], lng[i]) / (t[i] - t[i - 1]) * 3600.0
                                for i in range(1, n)])
    assert speeds.nunique() == n  # tie-free, so every median is one unambiguous element
    L = window_size | 1
    median = speeds.rolling(L, center=True).median()
    mad = speeds.rolling(L, center=True).apply(lambda w: np.median(np.abs(w - np.median(w))), raw=True)
    expected = ~((speeds - median).abs() > n_sigma * 1.4826 * mad)
    ours = keep(list(lng), list(t), "hampel", lat=list(lat), window_size=window_size, n_sigma=n_sigma)
    assert ours == expected.tolist()
    assert ours.count(False) > 0


@pytest.mark.parametrize("method, settings", [("hampel", {}), ("hampel", dict(window_size=3, n_sigma=1.0)),
                                              ("greedy", dict(max_speed_kmh=40.0)), ("smart_greedy", {}),
                                              ("smart_greedy", dict(max_speed_kmh=20.0)),
                                              ("zheng", dict(min_seg_size=3))])
def test_presorted_matches_the_transcription(method, settings):
    tr = noisy_tracks(seed=12)
    out = presorted_call("outlier", tr, core.OutlierConfig(method, **settings)).to_pylist()
    t = tr.seconds()
    for s, e in tr.ranges():
        assert out[s:e] == outlier_keep(list(tr.lat[s:e]), list(tr.lng[s:e]), list(t[s:e]), method, **settings)


def test_config_defaults_attributes_and_docstring():
    c = core.OutlierConfig()
    assert (c.window_size, c.n_sigma, c.max_speed_kmh, c.min_seg_size) == (5, 3.0, 100.0, 1)
    assert core.OutlierConfig.__text_signature__ == (
        '(method="hampel", window_size=5, n_sigma=3.0, max_speed_kmh=100.0, min_seg_size=1)')
    assert not hasattr(c, "method")
    c.n_sigma = -2
    c.min_seg_size = 0
    assert c.n_sigma == -2.0 and c.min_seg_size == 0
    with pytest.raises(AttributeError, match="^property has no deleter$"):
        del c.window_size
    for method in ["hampel", "greedy", "smart_greedy", "zheng"]:
        core.OutlierConfig(method)


@pytest.mark.parametrize("args, kwargs, error, message", [
    (("Hampel",), {}, ValueError, 'unknown outlier method: "Hampel"'),
    (('a"b\\',), {}, ValueError, 'unknown outlier method: "a\\"b\\\\"'),
    (("Hampel",), dict(n_sigma="x"), TypeError, "argument 'n_sigma': "),
    ((5,), {}, TypeError, "argument 'method': "),
    ((), dict(window_size=2.0), TypeError, "argument 'window_size': "),
    ((), dict(min_seg_size=-1), OverflowError, ""),
])
def test_config_errors(args, kwargs, error, message):
    with pytest.raises(error) as info:
        core.OutlierConfig(*args, **kwargs)
    assert str(info.value).startswith(message)
    if error is ValueError:
        assert str(info.value) == message
