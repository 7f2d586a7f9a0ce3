"""RoadNetworkHandle on networks with hubs, a star, parallel edges, one-way streets and many tied
shortest paths, and on a lattice of streets without road classes: weights against scipy's dijkstra, every route a path of kept edges of exactly that
weight, and lengths and flows along the same routes."""
import math
import random

import numpy as np
import pyarrow as pa
import pytest

from road.network_reference import hub_network, node_of_latitude, reference_flows, street_grid


def i64(values):
    return pa.array(values, type=pa.int64())


@pytest.mark.parametrize("seed,make", [
    (1, lambda rng: hub_network(rng, 300, 3, 120, 200)),  # hubs beyond the simulated size, a large star
    (2, lambda rng: hub_network(rng, 150, 1, 149, 10)),   # a hub joined to every street node
    (3, lambda rng: hub_network(rng, 400, 6, 40, 0)),     # many middling hubs
    (4, lambda rng: street_grid(rng, 45, 0.2)),           # dense last rounds of the contraction
])
def test_routes_are_least_weight_paths_of_kept_edges(seed, make):
    rng = random.Random(seed)
    network = make(rng)
    handle = network.handle()
    dist = network.distance_matrix()
    n = network.node_count
    a = np.array([rng.randrange(n) for _ in range(15000)])
    b = np.array([rng.randrange(n) for _ in range(15000)])
    lats, _, totals, found, starts, ends = (pa.array(x).to_pylist() for x in handle.batch_routes(i64(a), i64(b), 0))
    metres, found_d = (pa.array(x).to_pylist() for x in handle.batch_distances(i64(a), i64(b)))
    assert found == found_d == list(np.isfinite(dist[a, b]))

    paths = []
    for k in range(len(a)):
        if not found[k]:
            paths.append(None)
            continue
        path = [node_of_latitude(lat) for lat in lats[starts[k]:ends[k]]]
        weights = totals[starts[k]:ends[k]]
        assert path[0] == a[k] and path[-1] == b[k]
        assert weights[0] == 0 and weights[-1] == dist[a[k], b[k]]
        for p, q, before, after in zip(path, path[1:], weights, weights[1:]):
            assert network.kept[(p, q)][0] == after - before
        expected = -0.0
        for p, q in zip(path, path[1:]):
            expected += network.kept[(p, q)][1]
        assert math.copysign(1, metres[k]) == math.copysign(1, expected) and metres[k] == expected
        paths.append(path)
    assert 0 < sum(found) < len(found)

    flows = [rng.choice([1.0, 0.5, 3.0]) for _ in range(len(a))]
    tails, heads, edge_totals, unrouted = handle.route_edge_flows(i64(a), i64(b), pa.array(flows))
    expected_totals, expected_unrouted = reference_flows(network, paths, flows)
    got = dict(zip(zip(pa.array(tails).to_pylist(), pa.array(heads).to_pylist()), pa.array(edge_totals).to_pylist()))
    assert got == expected_totals and unrouted == expected_unrouted



def test_a_lattice_large_enough_for_the_dense_core_of_the_contraction():
    """40,000 nodes without road classes: the nodes the contraction leaves dense are ordered by
    nested dissection and eliminated without searches; weights from scipy's dijkstra, every route
    a path of kept edges of exactly that weight."""
    rng = random.Random(5)
    network = street_grid(rng, 200, 0.2)
    handle = network.handle()
    n = network.node_count
    sources = [0, 199, 20_100, 39_999, rng.randrange(n)]
    dist = network.distance_matrix(sources)
    targets = [rng.randrange(n) for _ in range(4000)]
    a = [s for s in sources for _ in targets]
    b = targets * len(sources)
    lats, _, totals, found, starts, ends = (pa.array(x).to_pylist() for x in handle.batch_routes(i64(a), i64(b), 0))
    assert found == [math.isfinite(dist[k // len(targets), t]) for k, t in enumerate(b)]
    assert sum(found) > 0.9 * len(found)
    for k, (s, t) in enumerate(zip(a, b)):
        if not found[k]:
            continue
        path = [node_of_latitude(lat) for lat in lats[starts[k]:ends[k]]]
        weights = totals[starts[k]:ends[k]]
        assert path[0] == s and path[-1] == t
        assert weights[-1] == dist[k // len(targets), t]
        for p, q, before, after in zip(path, path[1:], weights, weights[1:]):
            assert network.kept[(p, q)][0] == after - before
