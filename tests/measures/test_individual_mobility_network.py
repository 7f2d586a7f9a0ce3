"""individual_mobility_network_indexed and _presorted."""

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import as_list, f64, indexed_arrays, location_key, make_population, presorted_arrays, u64


def network(pop, self_loops):
    rows = []
    for g, group in enumerate(pop.groups()):
        edges, previous = {}, None  # dicts keep first-insertion order
        for r in group:
            if not pop.coordinate_usable(r):
                continue
            if previous is not None:
                move = location_key(pop.lat[previous], pop.lng[previous]) + location_key(pop.lat[r], pop.lng[r])
                if self_loops or move[:2] != move[2:]:
                    edges[move] = edges.get(move, 0) + 1
            previous = r
        rows += [(*move, count, g) for move, count in edges.items()]
    return rows


def as_rows(out):
    columns = [[np.float64(x).tobytes() for x in as_list(a)] for a in out[:4]]
    return list(zip(*columns, as_list(out[4]).tolist(), out[5].tolist()))


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("self_loops", [False, True])
def test_both_forms_match_oracle(seed, self_loops):
    pop = make_population(seed)
    expected = network(pop, self_loops)
    presorted = core.individual_mobility_network_presorted(*presorted_arrays(pop), self_loops)
    indexed = core.individual_mobility_network_indexed(*indexed_arrays(pop), self_loops)
    assert as_rows(presorted) == expected
    assert as_rows(indexed) == expected
    assert presorted[5].dtype == np.uint64


def test_examples():
    # A A B | A B A B | one row | A null B | 0.0 -> -0.0
    lat = pa.array([1.0, 1.0, 2.0, 1.0, 2.0, 1.0, 2.0, 9.0, 1.0, None, 2.0, 0.0, -0.0], pa.float64())
    lng = f64([0.0] * 13)
    ends = u64([3, 7, 8, 11, 13])
    out = core.individual_mobility_network_presorted(lat, lng, ends, False)
    assert as_list(out[0]).tolist() == [1.0, 1.0, 2.0, 1.0, 0.0]
    assert [np.float64(x).tobytes() for x in as_list(out[2])] == [np.float64(x).tobytes() for x in [2, 2, 1, 2, -0.0]]
    assert as_list(out[4]).tolist() == [1, 2, 1, 1, 1]
    assert out[5].tolist() == [0, 1, 1, 3, 4]
    out = core.individual_mobility_network_presorted(lat, lng, ends, np.bool_(True))
    assert (as_list(out[2])[:2].tolist(), as_list(out[4])[:2].tolist()) == ([1.0, 2.0], [1, 1])
    empty = core.individual_mobility_network_indexed(lat, lng, u64([]), u64([]), True)
    assert [len(as_list(a)) for a in empty] == [0] * 6


@pytest.mark.parametrize("call,exc,message", [
    (lambda: core.individual_mobility_network_presorted(f64([1]), f64([1]), u64([1]), 1), TypeError, "^argument 'self_loops'"),
    (lambda: core.individual_mobility_network_presorted(f64([1]), f64([1]), u64([1])), TypeError, "self_loops"),
    (lambda: core.individual_mobility_network_presorted(f64([1]), pa.array([1.0, None]), u64([1]), True), ValueError,
     "^latitudes and longitudes must have the same length$"),
    (lambda: core.individual_mobility_network_presorted(f64([1]), f64([1, 2]), pa.array([1]), True), ValueError,
     "^expected uint64 Arrow index array$"),
    (lambda: core.individual_mobility_network_indexed(f64([1]), f64([1]), u64([0]), u64([2]), True), ValueError,
     "^range end must be within index array bounds$"),
    (lambda: core.individual_mobility_network_presorted(f64([1]), f64([1]), u64([1, 0]), True), ValueError,
     "^range ends must be monotonically non-decreasing$"),
    (lambda: core.individual_mobility_network_indexed(pa.array([1]), f64([1]), u64([0]), u64([1]), True), ValueError,
     "^expected float64 Arrow array for latitudes$"),
])
def test_errors(call, exc, message):
    with pytest.raises(exc, match=message):
        call()


def test_same_for_thread_counts(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib, numpy as np, pyarrow as pa, korvane._core as core
        rng = np.random.default_rng(3)
        n = 200_000
        lat, lng = pa.array(rng.integers(0, 8, n) * 1.0), pa.array(rng.integers(0, 8, n) * 1.0)
        ends = pa.array(np.sort(rng.integers(0, n, 2000)).tolist() + [n], pa.uint64())
        for a in core.individual_mobility_network_presorted(lat, lng, ends, True):
            data = np.asarray(pa.array(a) if hasattr(a, "__arrow_c_array__") else a)
            print(hashlib.sha256(data.tobytes()).hexdigest())
    """)
