"""RoadNetworkHandle on networks with hubs, a star, parallel edges, one-way streets and many tied
shortest paths, on a lattice of streets without road classes, a road-like network and a random graph
without small separators: weights against scipy's dijkstra, every route a path of kept edges of
exactly that weight, and lengths and flows along the same routes."""
import math
import random

import numpy as np
import pyarrow as pa
import pytest

from road.network_reference import (Network, hub_network, latitude_of_node, node_of_latitude, reference_flows,
                                    road_like_network, street_grid)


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



def routes_from_sources_match_dijkstra(network, sources, targets):
    """Routes and distances from each source to each target: reachability and weights from scipy's
    dijkstra, every route a path of kept edges of exactly that weight, its length the kept lengths
    added in path order; returns the share of pairs found."""
    handle = network.handle()
    dist = network.distance_matrix(sources)
    a = [s for s in sources for _ in targets]
    b = list(targets) * len(sources)
    lats, _, totals, found, starts, ends = (pa.array(x).to_pylist() for x in handle.batch_routes(i64(a), i64(b), 0))
    metres, found_d = (pa.array(x).to_pylist() for x in handle.batch_distances(i64(a), i64(b)))
    assert found == found_d == [math.isfinite(dist[k // len(targets), t]) for k, t in enumerate(b)]
    for k, (s, t) in enumerate(zip(a, b)):
        if not found[k]:
            continue
        path = [node_of_latitude(lat) for lat in lats[starts[k]:ends[k]]]
        weights = totals[starts[k]:ends[k]]
        assert path[0] == s and path[-1] == t
        assert weights[-1] == dist[k // len(targets), t]
        expected = -0.0
        for p, q, before, after in zip(path, path[1:], weights, weights[1:]):
            assert network.kept[(p, q)][0] == after - before
            expected += network.kept[(p, q)][1]
        assert metres[k] == expected
    return sum(found) / len(found)


def test_a_lattice_large_enough_for_the_dense_core_of_the_contraction():
    """40,000 nodes without road classes: the nodes the contraction leaves dense are ordered by
    nested dissection and eliminated without searches, and the queries take them in rank order."""
    rng = random.Random(5)
    network = street_grid(rng, 200, 0.2)
    n = network.node_count
    targets = [rng.randrange(n) for _ in range(4000)]
    assert routes_from_sources_match_dijkstra(network, [0, 199, 20_100, 39_999, rng.randrange(n)], targets) > 0.9


def test_a_road_like_network():
    """10^5 nodes in towns and on a density gradient, three road classes and one-way streets: the
    contraction's witness searches go on to the top, where the fast roads carry the long paths."""
    rng = random.Random(6)
    network = road_like_network(100_000)
    n = network.node_count
    targets = [rng.randrange(n) for _ in range(3000)]
    assert routes_from_sources_match_dijkstra(network, [rng.randrange(n) for _ in range(5)], targets) > 0.9


def test_a_random_graph_without_small_separators():
    """20,000 nodes and 100,000 random one-way edges: eliminating them would fill towards a clique,
    so the queries search them."""
    rng = random.Random(7)
    n = 20_000
    edge_from = [rng.randrange(n) for _ in range(100_000)]
    edge_to = [rng.randrange(n) for _ in range(100_000)]
    weights = [rng.randrange(1, 1000) for _ in edge_from]
    network = Network(edge_from, edge_to, weights, [w * 1.5 for w in weights],
                      [latitude_of_node(i) for i in range(n)], [0.0] * n)
    targets = [rng.randrange(n) for _ in range(1000)]
    assert routes_from_sources_match_dijkstra(network, [rng.randrange(n) for _ in range(3)], targets) > 0.9
