"""The speed and loop filter and FilterConfig."""

import math

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from preprocessing.cleaning_data import noisy_tracks
from preprocessing.cleaning_reference import filter_keep


def keep(lat, lng, t, **settings):
    n = len(t)
    return core.filter_trajectory(lat, lng, t, [(0, n)], core.FilterConfig(**settings))


EQUATOR = dict(lat=[0.0, 0.0, 0.0], lng=[0.0, 0.01, 0.001])
V01 = core.haversine_km(0.0, 0.0, 0.0, 0.01) / 10.0 * 3600.0  # 0 -> 0.01 degrees in 10 s

CASES = [
    ("one point", [1.0], [2.0], [0.0], {}, [True]),
    ("empty", [], [], [], {}, []),
    ("same instant goes whatever the distance", [0.0, 0.0], [0.0, 0.0], [5.0, 5.0], {}, [True, False]),
    ("same instant, then tested against the last kept", [0.0, 0.0, 0.0], [0.0, 0.0001, 0.0002], [0.0, 0.0, 10.0],
     {}, [True, False, True]),
    ("speed equal to the limit stays", [0.0, 0.0], [0.0, 0.01], [0.0, 10.0], dict(max_speed_kmh=V01), [True, True]),
    ("a hair above the limit goes", [0.0, 0.0], [0.0, 0.01], [0.0, 10.0],
     dict(max_speed_kmh=math.nextafter(V01, 0.0)), [True, False]),
    ("a spike goes, the next point is measured from the last kept", [0.0, 0.0, 0.0], [0.0, 1.0, 0.001],
     [0.0, 10.0, 20.0], {}, [True, False, True]),
    ("time going backwards keeps the point", [0.0, 0.0, 0.0], [0.0, 5.0, 5.001], [100.0, 50.0, 60.0], {},
     [True, True, True]),
    ("NaN keeps the point", [0.0, math.nan, 0.0], [0.0, 0.0, 0.0], [0.0, 10.0, 20.0], {}, [True, True, True]),
    ("loop tip goes", *EQUATOR.values(), [0.0, 60.0, 120.0], dict(include_loops=True), [True, False, True]),
    ("slow loop stays", *EQUATOR.values(), [0.0, 3600.0, 7200.0], dict(include_loops=True), [True, True, True]),
    ("no loop window", *EQUATOR.values(), [0.0, 60.0, 120.0], dict(include_loops=True, max_loop=0),
     [True, True, True]),
    ("ratio above 1 with the farthest point first", *EQUATOR.values(), [0.0, 60.0, 120.0],
     dict(include_loops=True, ratio_max=2.0), [True, True, True]),
    ("huge loop window", *EQUATOR.values(), [0.0, 60.0, 120.0], dict(include_loops=True, max_loop=2**64 - 1),
     [True, False, True]),
]


@pytest.mark.parametrize("name, lat, lng, t, settings, expected", CASES, ids=[c[0] for c in CASES])
def test_cases(name, lat, lng, t, settings, expected):
    assert keep(lat, lng, t, **settings) == expected
    assert filter_keep(lat, lng, t, **settings) == expected


@pytest.mark.parametrize("settings", [dict(max_speed_kmh=60.0), dict(max_speed_kmh=80.0, include_loops=True),
                                      dict(include_loops=True, max_loop=3, ratio_max=0.6, speed_kmh=1.0)])
def test_sequence_form_equals_the_arrow_form_and_the_transcription(settings):
    tr = noisy_tracks(seed=11)
    t = tr.seconds()
    config = core.FilterConfig(**settings)
    listed = core.filter_trajectory(list(tr.lat), list(tr.lng), list(t), tr.ranges(), config)
    arrow = core.filter_trajectory_presorted(pa.array(tr.lat), pa.array(tr.lng), pa.array(t), tr.ranges(), config)
    assert listed == pa.array(arrow).to_pylist()
    expected = sum((filter_keep(list(tr.lat[s:e]), list(tr.lng[s:e]), list(t[s:e]), **settings)
                    for s, e in tr.ranges()), [])
    assert listed == expected


def test_sequence_form_messages_and_any_sequence_of_numbers():
    config = core.FilterConfig()
    assert core.filter_trajectory((0, 0), np.array([0.0, 1e-4]), [0, 10], ((0, 2),), config) == [True, True]
    with pytest.raises(TypeError, match="^argument 'latitudes': Can't extract `str` to `Vec`$"):
        core.filter_trajectory("01", [0.0, 0.0], [0.0, 1.0], [(0, 2)], config)
    with pytest.raises(TypeError, match="^argument 'timestamps_s': must be real number, not str$"):
        core.filter_trajectory([0.0], [0.0], ["x"], [(0, 1)], config)
    with pytest.raises(ValueError, match="^range end must be within coordinate array bounds$"):
        core.filter_trajectory([0.0, 0.0], [0.0], [0.0, 1.0], [(0, 2)], config)


def test_config_defaults_attributes_and_docstring():
    c = core.FilterConfig()
    assert (c.max_speed_kmh, c.include_loops, c.speed_kmh, c.max_loop, c.ratio_max) == (500.0, False, 5.0, 6, 0.25)
    assert core.FilterConfig.__text_signature__ == (
        "(max_speed_kmh=500.0, include_loops=False, speed_kmh=5.0, max_loop=6, ratio_max=0.25)")
    assert not hasattr(c, "method")
    c.max_speed_kmh = -1
    c.ratio_max = math.nan
    c.include_loops = np.bool_(True)
    c.max_loop = 2**64 - 1
    assert c.max_speed_kmh == -1.0 and type(c.max_speed_kmh) is float
    assert math.isnan(c.ratio_max) and c.include_loops is True and c.max_loop == 2**64 - 1
    with pytest.raises(AttributeError, match="^property has no deleter$"):
        del c.speed_kmh


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(include_loops=1), TypeError, "argument 'include_loops': "),
    (dict(max_loop=6.0), TypeError, "argument 'max_loop': "),
    (dict(max_loop=-1), OverflowError, ""),
    (dict(max_loop=2**64), OverflowError, ""),
    (dict(max_speed_kmh="fast"), TypeError, "argument 'max_speed_kmh': must be real number, not str"),
])
def test_config_conversion_errors(kwargs, error, message):
    with pytest.raises(error) as info:
        core.FilterConfig(**kwargs)
    assert str(info.value).startswith(message)


@pytest.mark.parametrize("name, value, error, message", [
    ("include_loops", 0, TypeError, "argument 'v': "),
    ("max_loop", 1.5, TypeError, "argument 'v': "),
    ("max_loop", -3, OverflowError, ""),
    ("speed_kmh", None, TypeError, "argument 'v': must be real number, not NoneType"),
])
def test_setter_errors_name_v_and_leave_the_value(name, value, error, message):
    c = core.FilterConfig()
    before = getattr(c, name)
    with pytest.raises(error) as info:
        setattr(c, name, value)
    assert str(info.value).startswith(message)
    assert getattr(c, name) == before
