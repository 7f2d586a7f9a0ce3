"""Social graphs: edge lists to compressed adjacency against scipy.sparse, the seeded random
geometric graph against networkx on the transcribed points, errors."""

import math
import time

import networkx as nx
import numpy as np
import pyarrow as pa
import pytest
import scipy.sparse

import korvane._core as core
from reference_random import Xoshiro256pp
from support import run_python


def csr(srcs, dsts, n_nodes, arrow=False):
    if arrow:
        starts, neighbors = core.model_social_graph_edges_to_csr_arrow(
            pa.array(srcs, type=pa.int64()), pa.array(dsts, type=pa.int64()), n_nodes)
        assert pa.array(starts).type == pa.int64() and pa.array(neighbors).type == pa.int64()
        return pa.array(starts).to_pylist(), pa.array(neighbors).to_pylist()
    starts, neighbors = core.model_social_graph_edges_to_csr(np.asarray(srcs, dtype=np.int64),
                                                              np.asarray(dsts, dtype=np.int64), n_nodes)
    assert isinstance(starts, list) and isinstance(neighbors, list)
    return starts, neighbors


@pytest.mark.parametrize("srcs,dsts,n_nodes,expected", [
    ([0, 1, 1, 2], [1, 0, 1, 5], 3, ([0, 1, 2, 2], [1, 0])),  # repeat, self-loop, out of range
    ([-1], [2], 3, ([0, 1, 1, 2], [2, 0])),  # a negative id is node 0
    ([-1], [0], 3, ([0, 0, 0, 0], [])),  # ... and then a self-loop
    ([0, 1, 2], [2], 3, ([0, 1, 1, 2], [2, 0])),  # only the first pair of the shorter length
    ([2, 0, 2, 1], [0, 2, 1, 2], 3, ([0, 1, 2, 4], [2, 2, 0, 1])),  # lists come out ascending
    ([0], [1], 0, ([0], [])),
    ([0], [0], 1, ([0, 0], [])),
    ([], [], 2, ([0, 0, 0], [])),
])
@pytest.mark.parametrize("arrow", [False, True])
def test_edges_to_csr_cases(srcs, dsts, n_nodes, expected, arrow):
    assert csr(srcs, dsts, n_nodes, arrow) == expected


def test_edges_to_csr_equals_scipy_sparse():
    rng = np.random.default_rng(1)
    n = 500
    srcs, dsts = rng.integers(-3, n + 20, 6_000), rng.integers(0, n + 20, 6_000)
    starts, neighbors = csr(srcs, dsts, n)
    s, d = np.maximum(srcs, 0), np.maximum(dsts, 0)
    keep = (s < n) & (d < n) & (s != d)
    m = scipy.sparse.coo_matrix((np.ones(keep.sum()), (s[keep], d[keep])), shape=(n, n))
    m = ((m + m.T) > 0).tocsr()
    m.sort_indices()
    assert starts == m.indptr.tolist() and neighbors == m.indices.tolist()


def points(n, seed):
    g = Xoshiro256pp(seed)
    xs = [g.uniform_unit_f64() for _ in range(n)]
    ys = [g.uniform_unit_f64() for _ in range(n)]
    return xs, ys


def geometric(n, radius, seed, arrow=False):
    if arrow:
        starts, neighbors = core.model_social_graph_random_geometric_arrow(n, radius, seed)
        return pa.array(starts).to_pylist(), pa.array(neighbors).to_pylist()
    return core.model_social_graph_random_geometric(n, radius, seed)


@pytest.mark.parametrize("n,radius,seed", [(300, 0.08, 3), (200, 0.3, 2**64 - 1), (1_000, 0.02, 9), (50, 1.0, 4)])
def test_random_geometric_equals_networkx_on_the_same_points(n, radius, seed):
    xs, ys = points(n, seed)
    graph = nx.random_geometric_graph(n, radius, pos={i: (xs[i], ys[i]) for i in range(n)})
    starts, neighbors = geometric(n, radius, seed)
    assert len(starts) == n + 1
    for v in range(n):
        assert neighbors[starts[v]:starts[v + 1]] == sorted(graph.neighbors(v))
    assert geometric(n, radius, seed, arrow=True) == (starts, neighbors)


def all_pairs_lists(xs, ys, radius):
    """The all-pairs loop of the definition."""
    n = len(xs)
    lists = [[] for _ in range(n)]
    for i in range(n):
        for j in range(i + 1, n):
            dx, dy = xs[i] - xs[j], ys[i] - ys[j]
            if radius * radius >= dx * dx + dy * dy:
                lists[i].append(j)
                lists[j].append(i)
    return lists


def test_random_geometric_equals_the_all_pairs_rule_at_any_grid():
    # Radii that put pairs near cell borders, and radii wide enough that whole cells are linked
    # (or skipped) without testing their points.
    for n, radius, seed in [(120, 0.1, 1), (120, 1 / 3, 2), (150, 0.5, 3), (90, 0.011, 4), (400, 0.21, 5),
                            (300, 0.9, 6), (250, 1.3, 7), (2_000, 0.05, 8)]:
        xs, ys = points(n, seed)
        starts, neighbors = geometric(n, radius, seed)
        assert [neighbors[starts[v]:starts[v + 1]] for v in range(n)] == all_pairs_lists(xs, ys, radius)


def test_random_geometric_at_the_points_bounding_box():
    # A radius that spans the points' bounding box links every pair at once; the radii next to
    # its diagonal, on either side, agree with the all-pairs rule too.
    n, seed = 40, 12
    xs, ys = points(n, seed)
    width, height = max(xs) - min(xs), max(ys) - min(ys)
    diagonal = math.sqrt(width * width + height * height)
    for radius in [diagonal, math.nextafter(diagonal, 0.0), math.nextafter(diagonal, 2.0), diagonal * (1 - 1e-9)]:
        starts, neighbors = geometric(n, radius, seed)
        assert [neighbors[starts[v]:starts[v + 1]] for v in range(n)] == all_pairs_lists(xs, ys, radius)


@pytest.mark.parametrize("n,radius,expected", [
    (0, 0.5, ([0], [])),
    (1, 0.5, ([0, 0], [])),
    (4, 2.0, ([0, 3, 6, 9, 12], [1, 2, 3, 0, 2, 3, 0, 1, 3, 0, 1, 2])),  # every pair
    (4, -2.0, ([0, 3, 6, 9, 12], [1, 2, 3, 0, 2, 3, 0, 1, 3, 0, 1, 2])),  # the square of the radius counts
    (50, 0.0, ([0] * 51, [])),
    (50, float("nan"), ([0] * 51, [])),
])
def test_random_geometric_cases(n, radius, expected):
    assert geometric(n, radius, 7) == expected
    assert geometric(n, radius, 7, arrow=True) == expected


ERRORS = [
    (lambda: core.model_social_graph_edges_to_csr(np.zeros(2, dtype=np.int32), np.zeros(2, dtype=np.int64), 3),
     TypeError, "^argument 'srcs'"),
    (lambda: core.model_social_graph_edges_to_csr(np.zeros(2, dtype=np.int64), np.zeros(4, dtype=np.int64)[::2], 3),
     TypeError, "^The given array is not contiguous or is misaligned.$"),
    (lambda: core.model_social_graph_edges_to_csr(np.zeros(2, dtype=np.int64), np.zeros(2, dtype=np.int64), -1),
     OverflowError, None),
    (lambda: core.model_social_graph_edges_to_csr_arrow(pa.array([0], type=pa.int32()), pa.array([1]), 3),
     ValueError, "^expected int64 Arrow array for srcs$"),
    (lambda: core.model_social_graph_edges_to_csr_arrow(pa.array([0]), pa.array([None], type=pa.int64()), 3),
     ValueError, "^Arrow array for dsts must not contain nulls$"),
    (lambda: core.model_social_graph_random_geometric(3, "0.5", 1), TypeError, "^argument 'radius'"),
    (lambda: core.model_social_graph_random_geometric(3, 0.5, -1), OverflowError, None),
]


@pytest.mark.parametrize("call,error,message", ERRORS)
def test_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_graphs_too_large_to_hold_are_a_memory_error():
    empty = np.zeros(0, dtype=np.int64)
    with pytest.raises(MemoryError):
        core.model_social_graph_edges_to_csr(empty, empty, 2**64 - 1)
    with pytest.raises(MemoryError):
        core.model_social_graph_random_geometric(2**62, 0.1, 1)
    # 2^40 offsets as Python ints, or as an Int64 array.
    for function in (core.model_social_graph_edges_to_csr, core.model_social_graph_edges_to_csr_arrow):
        arrays = (empty, empty) if function is core.model_social_graph_edges_to_csr else (pa.array(empty),) * 2
        with pytest.raises(MemoryError):
            function(*arrays, 2**40)


def test_graphs_too_large_to_hold_fail_before_they_are_built():
    # A radius across the whole square (5·10^11 edges) and one of 0.3 (about 10^12) are counted, or
    # bounded, and refused before any list is written: in well under a second, not after a minute.
    code = """
        import time
        import korvane._core as core
        for n, radius in [(1_000_000, 1.5), (3_000_000, 0.3)]:
            for function in (core.model_social_graph_random_geometric, core.model_social_graph_random_geometric_arrow):
                try:
                    function(n, radius, 3)
                except MemoryError:
                    print("MemoryError")
    """
    start = time.monotonic()
    assert run_python(code).split() == ["MemoryError"] * 4
    assert time.monotonic() - start < 30
