import time

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from social.contact_oracles import contact_columns, random_stays
from social.recast_oracles import (edges_of, networkx_expected_degree_edges, networkx_null_graph,
                                   t_rnd_window_seed)

OFFSETS_MESSAGE = "edge_offsets must start at 0, end at edge count, and have one entry per window plus one"
ENDPOINTS_MESSAGE = "edge endpoints must be smaller than node_count"


def power_law_degrees(rng, n, zeros):
    """Expected degrees with a heavy tail, many ties, and some nodes of degree 0 spread among the rest."""
    degrees = np.floor((1.0 - rng.random(n)) ** (-1.0 / 1.4)).astype(np.uint64)
    degrees[rng.choice(n, zeros, replace=False)] = 0
    return degrees


def expected_degree_edges(degrees, seed):
    a, b = core.recast_expected_degree_graph(np.asarray(degrees, np.uint64), seed)
    assert a.dtype == b.dtype == np.uint32
    return list(zip(a.tolist(), b.tolist()))


@pytest.mark.parametrize("seed", [0, 7, 2**64 - 1])
def test_expected_degree_graph_equals_networkx(seed):
    degrees = power_law_degrees(np.random.default_rng(seed % 1000), 1_500, zeros=200)
    assert len(np.unique(degrees)) < 100 and (degrees == 0).sum() >= 200
    ours = expected_degree_edges(degrees, seed)
    assert len(ours) > 1_000
    assert ours == networkx_expected_degree_edges(degrees, seed)


@pytest.mark.parametrize("seed", [0, 1, 12345, 2**63, 2**64 - 1])
def test_two_nodes_of_degree_two_always_meet(seed):
    assert expected_degree_edges([2, 2], seed) == [(0, 1)]


@pytest.mark.parametrize("degrees", [[], [5], [0, 0, 0]])
def test_nothing_to_sample(degrees):
    assert expected_degree_edges(degrees, 3) == []


def test_expected_degree_graph_errors():
    base = np.arange(10, dtype=np.uint64)
    with pytest.raises(TypeError, match="^The given array is not contiguous or is misaligned.$"):
        core.recast_expected_degree_graph(base[::2], 1)
    with pytest.raises(TypeError, match="^argument 'degrees': "):
        core.recast_expected_degree_graph(base.astype(np.int64), 1)
    with pytest.raises(TypeError, match="^argument 'seed': "):
        core.recast_expected_degree_graph(base, "1")
    with pytest.raises(OverflowError):
        core.recast_expected_degree_graph(base, -1)
    with pytest.raises(ValueError, match=r"^degrees must sum to less than 2\*\*64$"):
        core.recast_expected_degree_graph(np.array([2**63, 2**63], np.uint64), 1)
    # A sum just below the limit is sampled (a hub that links to every other node).
    a, b = core.recast_expected_degree_graph(np.array([2**64 - 4, 1, 1, 1], np.uint64), 1)
    assert list(zip(a.tolist(), b.tolist())) == [(0, 1), (0, 2), (0, 3)]


@pytest.mark.parametrize("degrees", [
    np.full(10**6, 10**6, np.uint64),  # a complete graph of a million nodes: 5 * 10^11 edges
    np.full(10**5, 10**6, np.uint64),  # capped pairs, 5 * 10^9 edges
    np.repeat(np.array([2**40, 2**10], np.uint64), [10**5, 10**6]),  # hubs linked to all
])
def test_expected_degree_graph_beyond_memory_is_memory_error(degrees):
    # The expected edges are charged before any is drawn.
    start = time.monotonic()
    with pytest.raises(MemoryError):
        core.recast_expected_degree_graph(degrees, 9)
    assert time.monotonic() - start < 1


def random_edges(rng, n, node_count):
    """Edges with self pairs, repeats and reversed repeats; the top node ids never appear."""
    a = rng.integers(0, node_count - 5, n)
    b = np.where(rng.random(n) < 0.3, rng.integers(0, 20, n), rng.integers(0, node_count - 5, n))
    b[:10] = a[:10]
    a[10:20], b[10:20] = b[20:30], a[20:30]
    return a.astype(np.uint32), b.astype(np.uint32)


@pytest.mark.parametrize("seed", [3, 2**40 + 1])
def test_rnd_equals_networkx(seed):
    rng = np.random.default_rng(1)
    a, b = random_edges(rng, 3_000, 800)
    ours = edges_of(core.recast_rnd(800, pa.array(a), pa.array(b), seed))
    assert len(ours) > 500
    assert ours == networkx_null_graph(800, zip(a.tolist(), b.tolist()), seed)
    # The unused nodes of degree 0 still take part: fewer nodes, other draws.
    assert ours != edges_of(core.recast_rnd(795, pa.array(a), pa.array(b), seed))


RND_CASES = {
    "no edges": (5, [], []),
    "only self pairs": (5, [1, 2], [1, 2]),
    "no nodes": (0, [], []),
    "one node": (1, [0], [0]),
    "huge node count, self pairs only": (2**40, [7], [7]),
}


@pytest.mark.parametrize("case", RND_CASES)
def test_rnd_without_edges(case):
    node_count, a, b = RND_CASES[case]
    out = core.recast_rnd(node_count, pa.array(a, pa.uint32()), pa.array(b, pa.uint32()), 9)
    assert [pa.array(x).type for x in out] == [pa.uint32(), pa.uint32()]
    assert edges_of(out) == []


def test_rnd_merges_an_edge_given_both_ways():
    both_ways = edges_of(core.recast_rnd(3, pa.array([0, 1, 0], pa.uint32()), pa.array([1, 0, 1], pa.uint32()), 4))
    once = edges_of(core.recast_rnd(3, pa.array([0], pa.uint32()), pa.array([1], pa.uint32()), 4))
    assert both_ways == once


RND_ERRORS = [
    (dict(node_count="3"), TypeError, "argument 'node_count'"),
    (dict(edge_from=pa.array([1], pa.int64())), ValueError, "expected uint32 Arrow array for edge_from"),
    (dict(edge_to=pa.array([1, None], pa.uint32())), ValueError, "Arrow array for edge_to must not contain nulls"),
    (dict(edge_to=pa.array([1, 2], pa.uint32())), ValueError, "edge_from and edge_to must have the same length"),
    (dict(node_count=2), ValueError, ENDPOINTS_MESSAGE),
    (dict(edge_from=pa.array([0], pa.uint32()), edge_to=pa.array([3], pa.uint32())), ValueError, ENDPOINTS_MESSAGE),
    (dict(node_count=2**32), ValueError, r"node_count must be smaller than 2\*\*32"),
    (dict(node_count=2**64), OverflowError, None),
]


@pytest.mark.parametrize("change,kind,message", RND_ERRORS)
def test_rnd_errors(change, kind, message):
    args = dict(node_count=3, edge_from=pa.array([2], pa.uint32()), edge_to=pa.array([0], pa.uint32()), seed=1)
    args.update(change)
    with pytest.raises(kind, match=message):
        core.recast_rnd(**args)


def event_graph_columns(seed):
    rng = np.random.default_rng(seed)
    return core.recast_event_graphs(*contact_columns(*random_stays(rng, 2_000, users=150, locations=5, days=6)),
                                    30 * 60_000)


@pytest.mark.parametrize("replica", [0, 1, 2**64 - 1])
def test_t_rnd_windows_equal_networkx(replica):
    graphs = event_graph_columns(2)
    starts, offsets, a, b = (pa.array(x).to_numpy() for x in graphs)
    assert len(starts) >= 5 and (np.diff(offsets) == 0).sum() < len(starts)
    seed = 77
    out = core.recast_t_rnd(200, *graphs, replica, seed)
    out_starts, out_offsets, out_a, out_b = (pa.array(x).to_numpy() for x in out)
    assert out_starts.tolist() == starts.tolist()
    assert len(out_offsets) == len(offsets)
    for w in range(len(starts)):
        window = list(zip(a[offsets[w]:offsets[w + 1]].tolist(), b[offsets[w]:offsets[w + 1]].tolist()))
        got = list(zip(out_a[out_offsets[w]:out_offsets[w + 1]].tolist(),
                       out_b[out_offsets[w]:out_offsets[w + 1]].tolist()))
        assert got == networkx_null_graph(200, window, t_rnd_window_seed(w, seed, replica)), w


def test_t_rnd_window_zero_of_replica_zero_is_rnd():
    graphs = event_graph_columns(3)
    offsets = pa.array(graphs[1]).to_numpy()
    first = slice(0, offsets[1])
    a, b = pa.array(graphs[2]).to_numpy()[first], pa.array(graphs[3]).to_numpy()[first]
    assert len(a) > 50
    out = core.recast_t_rnd(150, *graphs, 0, 31)
    sampled_offsets = pa.array(out[1]).to_numpy()
    window0 = list(zip(*(pa.array(x).to_numpy()[:sampled_offsets[1]].tolist() for x in out[2:])))
    assert window0 == edges_of(core.recast_rnd(150, pa.array(a), pa.array(b), 31))


def t_rnd(node_count, starts, offsets, a, b, replica=0, seed=5):
    out = core.recast_t_rnd(node_count, pa.array(starts, pa.int64()), pa.array(offsets, pa.uint64()),
                            pa.array(a, pa.uint32()), pa.array(b, pa.uint32()), replica, seed)
    return [pa.array(x).to_pylist() for x in out]


def test_t_rnd_keeps_windows_and_their_starts():
    assert t_rnd(4, [], [0], [], []) == [[], [0], [], []]
    starts = [5, -2**63, 2**63 - 1]
    assert t_rnd(4, starts, [0, 0, 0, 0], [], []) == [starts, [0, 0, 0, 0], [], []]
    # Window 0 holds a self pair only, window 1 one edge given three times, window 2 nothing.
    for seed in range(20):
        expected = networkx_null_graph(2, [(0, 1)], t_rnd_window_seed(1, seed, 0))
        out = t_rnd(2, starts, [0, 1, 4, 4], [1, 0, 1, 0], [1, 1, 0, 1], seed=seed)
        assert out == [starts, [0, 0, len(expected), len(expected)], [0] * len(expected), [1] * len(expected)]
    # Nothing to sample: any node count.
    assert t_rnd(2**50, [0], [0, 1], [3], [3]) == [[0], [0, 0], [], []]


T_RND_ERRORS = [
    (dict(node_count=-1), OverflowError, None),
    (dict(replica="0"), TypeError, "argument 'replica'"),
    (dict(window_starts_ms=pa.array([0], pa.int32())), ValueError, "expected int64 Arrow array for window_starts_ms"),
    (dict(edge_offsets=pa.array([0, 1], pa.int64())), ValueError, "expected uint64 Arrow array for edge_offsets"),
    (dict(edge_from=pa.array([0, 1], pa.uint32())), ValueError, "edge_from and edge_to must have the same length"),
    (dict(edge_offsets=pa.array([1, 1], pa.uint64())), ValueError, OFFSETS_MESSAGE),
    (dict(edge_offsets=pa.array([0, 0], pa.uint64())), ValueError, OFFSETS_MESSAGE),
    (dict(edge_offsets=pa.array([0, 1, 1], pa.uint64())), ValueError, OFFSETS_MESSAGE),
    (dict(window_starts_ms=pa.array([0, 1], pa.int64()), edge_offsets=pa.array([0, 2, 1], pa.uint64())),
     ValueError, OFFSETS_MESSAGE),
    (dict(node_count=3), ValueError, ENDPOINTS_MESSAGE),
    (dict(node_count=2**32), ValueError, r"node_count must be smaller than 2\*\*32"),
]


@pytest.mark.parametrize("change,kind,message", T_RND_ERRORS)
def test_t_rnd_errors(change, kind, message):
    args = dict(node_count=4, window_starts_ms=pa.array([0], pa.int64()), edge_offsets=pa.array([0, 1], pa.uint64()),
                edge_from=pa.array([0], pa.uint32()), edge_to=pa.array([3], pa.uint32()), replica=0, seed=1)
    args.update(change)
    with pytest.raises(kind, match=message):
        core.recast_t_rnd(**args)
