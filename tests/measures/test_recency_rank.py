"""recency_rank_presorted and recency_rank_values_indexed."""

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import (as_list, assert_same_floats, f64, indexed_arrays, location_key,
                                         make_population, presorted_arrays, u64)


def recency_rows(pop):
    lat, lng, rank, user = [], [], [], []
    for g, rows in enumerate(pop.groups()):
        seen = set()
        for r in reversed(rows):
            key = location_key(pop.lat[r], pop.lng[r])
            if pop.coordinate_usable(r) and key not in seen:
                seen.add(key)
                lat.append(pop.lat[r]), lng.append(pop.lng[r]), rank.append(len(seen)), user.append(g)
    return lat, lng, rank, user


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_both_forms_match_oracle(seed):
    pop = make_population(seed)
    expected = recency_rows(pop)
    for lat, lng, rank, user in (core.recency_rank_presorted(*presorted_arrays(pop)),
                                 core.recency_rank_values_indexed(*indexed_arrays(pop))):
        assert_same_floats(as_list(lat), expected[0])
        assert_same_floats(as_list(lng), expected[1])
        assert as_list(rank).tolist() == expected[2]
        assert user.dtype == np.uint64 and user.tolist() == expected[3]


def test_example_and_edge_cases():
    # A B A C B -> B, C, A; a user visiting one place many times; an empty user;
    # latitudes 0.0 and -0.0 are two places; a null longitude is skipped.
    lat = f64([1.0, 2.0, 1.0, 3.0, 2.0, 7.0, 7.0, 7.0, 0.0, -0.0, 9.0])
    lng = pa.array([0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0.0, 0.0, None], pa.float64())
    out_lat, _, rank, user = core.recency_rank_presorted(lat, lng, u64([5, 8, 8, 11]))
    assert_same_floats(as_list(out_lat), [2.0, 3.0, 1.0, 7.0, -0.0, 0.0])
    assert as_list(rank).tolist() == [1, 2, 3, 1, 1, 2]
    assert user.tolist() == [0, 0, 0, 1, 3, 3]
    empty = core.recency_rank_presorted(f64([]), f64([]), u64([]))
    assert [len(as_list(a)) for a in empty] == [0, 0, 0, 0]


@pytest.mark.parametrize("function,args,message", [
    (core.recency_rank_presorted, (f64([1, 2, 3]), pa.array([1.0, None]), u64([1])),
     "latitudes and longitudes must have the same length"),
    (core.recency_rank_presorted, (f64([1]), f64([1]), u64([2])), "range end must be within array bounds"),
    (core.recency_rank_presorted, (f64([1]), f64([1, 2]), pa.array([1], pa.int32())), "expected uint64 Arrow index array"),
    (core.recency_rank_values_indexed, (f64([1]), f64([1]), u64([1]), u64([1])),
     "index must be within coordinate array bounds"),
    (core.recency_rank_values_indexed, (pa.array([1], pa.int8()), f64([1]), u64([0]), u64([1])),
     "expected float64 Arrow array for latitudes"),
])
def test_errors(function, args, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        function(*args)


def test_same_for_thread_counts(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib, numpy as np, pyarrow as pa, korvane._core as core
        rng = np.random.default_rng(1)
        n = 200_000
        lat, lng = pa.array(rng.integers(0, 40, n) * 1.0), pa.array(rng.integers(0, 40, n) * 1.0)
        ends = pa.array(np.sort(rng.integers(0, n, 2000)).tolist() + [n], pa.uint64())
        for a in core.recency_rank_presorted(lat, lng, ends):
            data = np.asarray(pa.array(a) if hasattr(a, "__arrow_c_array__") else a)
            print(hashlib.sha256(data.tobytes()).hexdigest())
    """)
