import math
import re

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import as_list, assert_same_floats, f64, flat_lists, jumps, make_population, u64
from support import reference_km


def assert_per_user_values(result, expected):
    starts, ends, values = result
    exp_starts, exp_ends, exp_values = expected
    assert starts.dtype == np.uint64 and ends.dtype == np.uint64
    np.testing.assert_array_equal(starts, exp_starts)
    np.testing.assert_array_equal(ends, exp_ends)
    assert pa.array(values).type == pa.float64() and pa.array(values).null_count == 0
    assert_same_floats(as_list(values), exp_values)


def test_km_of_one_trajectory():
    assert core.jump_lengths_km([], []) == []
    assert core.jump_lengths_km([1.0], [2.0]) == []
    (one,) = core.jump_lengths_km([0, 0], [0, 1])
    assert one == reference_km(0, 0, 0, 1) and one == pytest.approx(111.19508, abs=1e-4)
    lat, lng = [10.0, 10.5, math.nan, 11.0], [20.0, 20.5, 21.0, 21.5]
    got = core.jump_lengths_km(tuple(lat), lng)
    assert got[0] == reference_km(10.0, 20.0, 10.5, 20.5)
    assert math.isnan(got[1]) and math.isnan(got[2])


@pytest.mark.parametrize("latitudes,longitudes,kind,text", [
    ("abc", [1.0], TypeError, "argument 'latitudes': "),
    ([1.0], "abc", TypeError, "argument 'longitudes': "),
    (5, [1.0], TypeError, "argument 'latitudes': "),
    ({1.0: 2.0}, [1.0], TypeError, "argument 'latitudes': "),
    ([1.0, "x"], [1.0, 2.0], TypeError, "argument 'latitudes': "),
    ([1.0, 2.0], [1.0], ValueError, "latitudes and longitudes must have the same length"),
])
def test_km_errors(latitudes, longitudes, kind, text):
    with pytest.raises(kind) as info:
        core.jump_lengths_km(latitudes, longitudes)
    assert str(info.value).startswith(text)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_indexed_matches_the_oracle(seed):
    pop = make_population(seed)
    lists = [jumps(pop.lat, pop.lng, [r for r in rows if pop.coordinate_usable(r)]) for rows in pop.groups()]
    result = core.jump_lengths_indexed(pop.arrow("lat"), pop.arrow("lng"), u64(pop.indices), u64(pop.ends))
    assert_per_user_values(result, flat_lists(lists))


@pytest.mark.parametrize("seed", [4, 5])
def test_presorted_matches_the_oracle_and_uses_every_row(seed):
    lat, lng, _, ends = make_population(seed).presorted()
    starts = np.concatenate([[0], ends[:-1]]).astype(np.int64)
    lists = [jumps(lat, lng, list(range(s, e))) for s, e in zip(starts, ends.astype(np.int64))]
    assert_per_user_values(core.jump_lengths_presorted(f64(lat), f64(lng), u64(ends)), flat_lists(lists))


def test_indexed_and_presorted_agree_on_clean_data():
    pop = make_population(6, special=False)
    lat, lng, _, ends = pop.presorted()
    indexed = core.jump_lengths_indexed(f64(pop.lat), f64(pop.lng), u64(pop.indices), u64(pop.ends))
    presorted = core.jump_lengths_presorted(f64(lat), f64(lng), u64(ends))
    for a, b in zip(indexed[:2], presorted[:2]):
        np.testing.assert_array_equal(a, b)
    assert_same_floats(as_list(indexed[2]), as_list(presorted[2]))


def test_skipped_middle_row_joins_its_neighbours():
    lat = pa.array([0.0, None, 0.0, 5.0], type=pa.float64())
    lng = f64([0.0, 1.0, 2.0, 3.0])
    starts, ends, values = core.jump_lengths_indexed(lat, lng, u64([0, 1, 2, 3]), u64([3, 3, 3]))
    assert list(starts) == [0, 1, 1] and list(ends) == [1, 1, 1]
    assert as_list(values).tolist() == [reference_km(0, 0, 0, 2)]


def test_empty_ends_give_three_empty_arrays():
    for result in (core.jump_lengths_indexed(f64([1.0]), f64([1.0]), u64([0]), u64([])),
                   core.jump_lengths_presorted(f64([1.0]), f64([1.0]), u64([]))):
        assert [len(x) for x in (result[0], result[1], as_list(result[2]))] == [0, 0, 0]


def test_profile_lines(monkeypatch, capfd):
    lat, lng = f64([0.0, 0.0, 1.0]), f64([0.0, 1.0, 1.0])
    monkeypatch.setenv("KORVANE_PROFILE_JUMP_LENGTHS", "")
    core.jump_lengths_indexed(lat, lng, u64([0, 1, 2]), u64([3]))
    lines = capfd.readouterr().err.splitlines()
    tag = r"\[jump_lengths::\w+\] "
    secs = r"\d+\.\d{6}s"
    patterns = [tag + "validation: " + secs, tag + "indexed kernel and per-user result allocation: " + secs,
                tag + "flattening: " + secs + "; total: " + secs]
    assert len(lines) == 3
    for line, pattern in zip(lines, patterns):
        assert re.fullmatch(pattern, line), line
    with pytest.raises(ValueError):
        core.jump_lengths_indexed(lat, lng, u64([0, 1, 2]), u64([4]))
    core.jump_lengths_presorted(lat, lng, u64([3]))
    core.jump_lengths_km([0.0, 1.0], [0.0, 1.0])
    assert capfd.readouterr().err == ""
    monkeypatch.delenv("KORVANE_PROFILE_JUMP_LENGTHS")
    core.jump_lengths_indexed(lat, lng, u64([0, 1, 2]), u64([3]))
    assert capfd.readouterr().err == ""
