"""frequency_rank_* and location_frequency_* against a ranked-list oracle."""

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import (as_list, assert_same_floats, f64, indexed_arrays, location_key,
                                         make_population, presorted_arrays, total_order_key, u64)


def ranked_lists(pop):
    """Per user: [(lat, lng, count)] by count descending, then lat, lng in the total order."""
    lists = []
    for rows in pop.groups():
        counts = {}
        for r in rows:
            if pop.coordinate_usable(r):
                key = location_key(pop.lat[r], pop.lng[r])
                lat, lng, c = counts.get(key, (pop.lat[r], pop.lng[r], 0))
                counts[key] = (lat, lng, c + 1)
        lists.append(sorted(counts.values(), key=lambda e: (-e[2], total_order_key(e[0]), total_order_key(e[1]))))
    return lists


def frequency_rank(pop, form):
    if form == "presorted":
        return core.frequency_rank_presorted(*presorted_arrays(pop))
    return core.frequency_rank_indexed(*indexed_arrays(pop))


def location_frequency(pop, form, normalize):
    if form == "presorted":
        return core.location_frequency_presorted(*presorted_arrays(pop), normalize)
    return core.location_frequency_values_indexed(*indexed_arrays(pop), normalize)


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("form", ["presorted", "indexed"])
@pytest.mark.parametrize("special", [True, False])
def test_frequency_rank_matches_oracle(seed, form, special):
    pop = make_population(seed, special=special)
    lat, lng, rank, user = frequency_rank(pop, form)
    expected = ranked_lists(pop)
    assert_same_floats(as_list(lat), [e[0] for lst in expected for e in lst])
    assert_same_floats(as_list(lng), [e[1] for lst in expected for e in lst])
    assert as_list(rank).tolist() == [i + 1 for lst in expected for i in range(len(lst))]
    assert isinstance(user, np.ndarray) and user.dtype == np.uint64
    assert user.tolist() == [g for g, lst in enumerate(expected) for _ in lst]


@pytest.mark.parametrize("seed", [3, 4])
@pytest.mark.parametrize("form", ["presorted", "indexed"])
@pytest.mark.parametrize("normalize", [False, True])
def test_location_frequency_matches_oracle(seed, form, normalize):
    pop = make_population(seed)
    lat, lng, values, user, starts, ends, means = location_frequency(pop, form, normalize)
    expected_values, expected_starts, expected_ends, sums, users = [], [], [], [], []
    for lst in ranked_lists(pop):
        expected_starts.append(len(expected_values))
        total = sum(e[2] for e in lst)
        for p, e in enumerate(lst):
            v = e[2] / total if normalize else float(e[2])
            expected_values.append(v)
            if p == len(sums):
                sums.append(0.0), users.append(0)
            sums[p] += v
            users[p] += 1
        expected_ends.append(len(expected_values))
    assert as_list(values).tolist() == expected_values
    assert starts.dtype == np.uint64 and starts.tolist() == expected_starts
    assert ends.dtype == np.uint64 and ends.tolist() == expected_ends
    assert as_list(means).tolist() == [s / u for s, u in zip(sums, users)]
    assert len(as_list(lat)) == len(as_list(lng)) == len(user) == len(expected_values)


def test_worked_example():
    lat, ends = f64([1.0, 1.0, 2.0, 1.0, 3.0, 3.0]), u64([4, 6])
    _, _, values, user, starts, ends_out, means = core.location_frequency_presorted(lat, lat, ends, False)
    assert as_list(values).tolist() == [3.0, 1.0, 2.0]
    assert (user.tolist(), starts.tolist(), ends_out.tolist()) == ([0, 0, 1], [0, 2], [2, 3])
    assert as_list(means).tolist() == [2.5, 1.0]
    _, _, values, *_, means = core.location_frequency_presorted(lat, lat, ends, True)
    assert as_list(values).tolist() == [0.75, 0.25, 1.0]
    assert as_list(means).tolist() == [0.875, 0.25]
    assert as_list(core.frequency_rank_presorted(lat, lat, ends)[2]).tolist() == [1, 2, 1]


def test_ties_and_skipped_rows():
    # Equal counts rank by latitude (-0.0 before 0.0), then longitude; a null
    # latitude in the presorted form is skipped, not rejected.
    lat = pa.array([2.0, 1.0, 0.0, -0.0, 1.0, None, float("nan")], pa.float64())
    lng = f64([0.0, 5.0, 0.0, 0.0, 4.0, 0.0, 0.0])
    out_lat, out_lng, rank, _ = core.frequency_rank_presorted(lat, lng, u64([7]))
    assert_same_floats(as_list(out_lat), [-0.0, 0.0, 1.0, 1.0, 2.0])
    assert as_list(out_lng).tolist() == [0.0, 0.0, 4.0, 5.0, 0.0]
    assert as_list(rank).tolist() == [1, 2, 3, 4, 5]


def test_long_lists_order_like_short_ones():
    # More than 20 locations per user take the general sort.
    rng = np.random.default_rng(5)
    lat = rng.integers(-3, 3, 2000) * 0.5
    lat[::17] = -0.0
    lng = rng.integers(0, 12, 2000) * 1.0
    out_lat, out_lng, _, _ = core.frequency_rank_presorted(f64(lat), f64(lng), u64([2000]))
    counts = {}
    for a, b in zip(lat, lng):
        counts[location_key(a, b)] = (a, b, counts.get(location_key(a, b), (0, 0, 0))[2] + 1)
    expected = sorted(counts.values(), key=lambda e: (-e[2], total_order_key(e[0]), total_order_key(e[1])))
    assert len(expected) > 20
    assert_same_floats(as_list(out_lat), [e[0] for e in expected])
    assert_same_floats(as_list(out_lng), [e[1] for e in expected])


def test_empty_and_all_unusable_groups():
    lat = pa.array([None, float("inf"), 1.0], pa.float64())
    out = core.location_frequency_values_indexed(lat, f64([0.0, 0.0, 0.0]), u64([0, 1, 2]), u64([0, 2, 3]), True)
    assert as_list(out[2]).tolist() == [1.0]
    assert out[3].tolist() == [2]
    assert (out[4].tolist(), out[5].tolist()) == ([0, 0, 0], [0, 0, 1])
    assert as_list(out[6]).tolist() == [1.0]
    empty = core.location_frequency_presorted(f64([]), f64([]), u64([]), False)
    assert [len(as_list(a)) for a in empty] == [0] * 7


I64 = pa.int64()
ERRORS = [
    (core.frequency_rank_presorted, (f64([1]), f64([1, 2]), u64([1])), ValueError,
     "latitudes and longitudes must have the same length"),
    (core.frequency_rank_presorted, (f64([1]), f64([1]), u64([2])), ValueError, "range end must be within array bounds"),
    (core.frequency_rank_presorted, (f64([1]), f64([1]), u64([1, 0])), ValueError,
     "range ends must be monotonically non-decreasing"),
    (core.frequency_rank_indexed, (f64([1]), f64([1]), u64([3]), u64([1])), ValueError,
     "index must be within coordinate array bounds"),
    (core.frequency_rank_indexed, (f64([1]), f64([1]), u64([0]), u64([2])), ValueError,
     "range end must be within index array bounds"),
    (core.location_frequency_presorted, (pa.array([1], I64), f64([1]), u64([1]), False), ValueError,
     "expected float64 Arrow array for latitudes"),
    (core.location_frequency_presorted, (f64([1]), f64([1]), pa.array([1], I64), False), ValueError,
     "expected uint64 Arrow index array"),
    # The index arrays are converted before the coordinate lengths are compared ...
    (core.frequency_rank_presorted, (f64([1]), f64([1, 2]), pa.array([1], I64)), ValueError,
     "expected uint64 Arrow index array"),
    # ... and ends before indices.
    (core.location_frequency_values_indexed, (f64([1]), f64([1]), pa.array([0], pa.int32()), pa.array([None], pa.uint64()),
                                              True), ValueError, "Arrow index arrays must not contain nulls"),
    (core.location_frequency_presorted, (f64([1]), f64([1]), u64([1]), 1), TypeError, "argument 'normalize'"),
    (core.frequency_rank_presorted, (f64([1]), object(), u64([1])), ValueError,
     "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
]


@pytest.mark.parametrize("function,args,exc,message", ERRORS)
def test_errors(function, args, exc, message):
    with pytest.raises(exc) as info:
        function(*args)
    assert str(info.value).startswith(message)


def test_same_for_thread_counts(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib, numpy as np, pyarrow as pa, korvane._core as core
        rng = np.random.default_rng(0)
        n = 200_000
        lat = pa.array(rng.integers(0, 50, n) * 0.5)
        lng = pa.array(rng.integers(0, 50, n) * 0.5)
        ends = pa.array(np.sort(rng.integers(0, n, 3000)).tolist() + [n], pa.uint64())
        for out in (core.frequency_rank_presorted(lat, lng, ends), core.location_frequency_presorted(lat, lng, ends, True)):
            for a in out:
                data = np.asarray(pa.array(a) if hasattr(a, "__arrow_c_array__") else a)
                print(hashlib.sha256(data.tobytes()).hexdigest())
    """)
