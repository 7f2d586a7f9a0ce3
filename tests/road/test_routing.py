"""RoadNetworkHandle routing: batch_distances, batch_routes and route_edge_flows against scipy and
networkx on random networks, the fixed cases, the errors, and thread-count invariance."""
import math
import random
import threading

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from road.network_reference import Network, random_network, reference_flows, reference_paths


def i64(values):
    return pa.array(values, type=pa.int64())


def f64(values):
    return pa.array(values, type=pa.float64())


def lists(result):
    return [pa.array(a).to_pylist() if not isinstance(a, float) else a for a in result]


def route_lists(routes):
    """Per pair: found and its (lat, lng, weight) waypoints."""
    lats, lngs, weights, found, starts, ends = lists(routes)
    assert starts[:1] in ([], [0]) and ends[-1:] in ([], [len(lats)])
    assert all(starts[i + 1] == ends[i] for i in range(len(starts) - 1))
    return [(f, list(zip(lats[s:e], lngs[s:e], weights[s:e]))) for f, s, e in zip(found, starts, ends)]


# 0 -> 1 (weight 10, 100 m), 1 -> 2 (10, 150 m), 0 -> 2 (30, 120 m), all three with coordinates.
THREE = Network([0, 1, 0], [1, 2, 2], [10, 10, 30], [100.0, 150.0, 120.0], [0.0, 0.0, 0.01], [0.0, 0.01, 0.01])


@pytest.mark.parametrize("seed,nodes,edges,coordinates", [
    (1, 12, 30, 12),
    (2, 40, 120, 30),   # the ids from 30 on have no coordinates
    (3, 60, 90, 60),    # sparse: many pairs without a route
    (4, 50, 400, 50),   # dense
])
def test_against_scipy_and_networkx(seed, nodes, edges, coordinates):
    rng = random.Random(seed)
    network, dist = random_network(rng, nodes, edges, coordinates)
    handle = network.handle()
    n = network.node_count
    pairs = [(a, b) for a in range(-1, n + 2) for b in range(-1, n + 2)]
    rng.shuffle(pairs)
    pairs = pairs[:1500]
    from_nodes, to_nodes = i64([a for a, _ in pairs]), i64([b for _, b in pairs])

    # Reachability and least weights from scipy: the waypoint totals end at the least weight.
    routes = route_lists(handle.batch_routes(from_nodes, to_nodes, 0))
    for (a, b), (found, points) in zip(pairs, routes):
        known = 0 <= a < n and 0 <= b < n
        assert found == (known and math.isfinite(dist[a, b])), (a, b)
        if found and b < coordinates:
            assert points[-1][2] == dist[a, b]

    # Node sequences from networkx: lengths, waypoints and thinned waypoints transcribed.
    paths = reference_paths(network, pairs)
    metres, found = lists(handle.batch_distances(from_nodes, to_nodes))
    assert 0 < sum(found) < len(found)
    expected = [network.reference_distance(p) for p in paths]
    assert found == [f for _, f in expected]
    assert [math.copysign(1, m) for m in metres] == [math.copysign(1, m) for m, _ in expected]
    assert metres == [m for m, _ in expected]
    for k in (0, 2, 3, 7):
        routes = route_lists(handle.batch_routes(from_nodes, to_nodes, k))
        assert routes == [(p is not None, network.reference_waypoints(p, k)) for p in paths]

    flows = [rng.choice([1.0, 0.25, -3.0, 1e-9, 7e5]) * rng.random() for _ in pairs]
    tails, heads, totals, unrouted = lists(handle.route_edge_flows(from_nodes, to_nodes, f64(flows)))
    edge_totals, expected_unrouted = reference_flows(network, paths, flows)
    assert dict(zip(zip(tails, heads), totals)) == edge_totals
    assert len(tails) == len(edge_totals)
    assert all(totals[i] >= totals[i + 1] for i in range(len(totals) - 1))
    assert unrouted == expected_unrouted


def test_three_node_network():
    handle = THREE.handle()
    metres, found = lists(handle.batch_distances(i64([0, 2, 1, -1, 0]), i64([2, 0, 1, 2, -5])))
    assert metres == [250.0, 0.0, -0.0, 0.0, 0.0]
    assert math.copysign(1, metres[2]) == -1 and math.copysign(1, metres[1]) == 1
    assert found == [True, False, True, False, False]
    routes = route_lists(handle.batch_routes(i64([0, 2, 1, -1]), i64([2, 0, 1, 0]), 0))
    assert routes == [
        (True, [(0.0, 0.0, 0), (0.0, 0.01, 10), (0.01, 0.01, 20)]),
        (False, []),
        (True, [(0.0, 0.01, 0)]),
        (False, []),
    ]


def test_empty_batches():
    handle = THREE.handle()
    assert lists(handle.batch_distances(i64([]), i64([]))) == [[], []]
    assert lists(handle.batch_routes(i64([]), i64([]), 3)) == [[], [], [], [], [], []]
    tails, heads, totals, unrouted = lists(handle.route_edge_flows(i64([]), i64([]), f64([])))
    assert (tails, heads, totals) == ([], [], [])
    assert unrouted == 0.0 and math.copysign(1, unrouted) == -1


def test_the_faster_of_two_parallel_edges_and_its_length():
    # The faster edge a -> b is the longer one: the route takes it and reports its length.
    handle = Network([4, 4], [5, 5], [9, 3], [10.0, 80.0], [1.0] * 6, [2.0] * 6).handle()
    assert lists(handle.batch_distances(i64([4, 5]), i64([5, 4]))) == [[80.0, 0.0], [True, False]]


def test_nodes_without_coordinates_add_no_waypoint_but_keep_their_weights():
    # 0 -> 5 -> 1 -> 6 with coordinates for the ids 0 and 1 only (a NaN is still a coordinate).
    chain = Network([0, 5, 1], [5, 1, 6], [4, 5, 6], [1.0, 1.0, 1.0], [10.0, math.nan], [20.0, 0.0])
    handle = chain.handle()
    routes = route_lists(handle.batch_routes(i64([0, 5, 6, 6]), i64([6, 6, 6, 0]), 0))
    assert routes[0][0] and routes[0][1][0] == (10.0, 20.0, 0) and routes[0][1][1][1:] == (0.0, 9)
    assert math.isnan(routes[0][1][1][0]) and len(routes[0][1]) == 2
    assert routes[1][0] and len(routes[1][1]) == 1 and routes[1][1][0][1:] == (0.0, 5)
    assert routes[2] == (True, [])  # a found route none of whose nodes has coordinates
    assert routes[3] == (False, [])


def test_ten_waypoints_thinned():
    n = 10
    chain = Network(list(range(n - 1)), list(range(1, n)), [1] * (n - 1), [1.0] * (n - 1),
                    [float(i) for i in range(n)], [0.0] * n)
    handle = chain.handle()
    for k, positions in [(3, [0, 5, 9]), (0, list(range(10))), (1, list(range(10))), (10, list(range(10))),
                         (11, list(range(10)))]:
        (_, points), = route_lists(handle.batch_routes(i64([0]), i64([9]), k))
        assert [w for _, _, w in points] == positions


def test_flows_of_the_three_node_network():
    handle = THREE.handle()
    result = lists(handle.route_edge_flows(i64([0, 0, 2]), i64([2, 1, 0]), f64([5.0, 2.0, 1.0])))
    assert result == [[0, 1], [1, 2], [7.0, 5.0], 1.0]
    # Every triple routed: +0.0; a triple from a node to itself counts nowhere; flow 0.0 still lists edges.
    tails, heads, totals, unrouted = lists(handle.route_edge_flows(i64([0, 1, 2]), i64([1, 1, 2]), f64([0.0, 4.0, 9.0])))
    assert (tails, heads, totals) == ([0], [1], [0.0])
    assert unrouted == 0.0 and math.copysign(1, unrouted) == 1


def test_nan_flows_sort_last_and_ties_by_edge():
    chain = Network([0, 1, 2, 3], [1, 2, 3, 4], [1, 1, 1, 1], [1.0] * 4, [], [])
    handle = chain.handle()
    tails, heads, totals, unrouted = lists(handle.route_edge_flows(
        i64([0, 3, 2, 0, 4]), i64([2, 4, 3, 1, 0]), f64([math.nan, 4.0, 4.0, -1.0, math.inf])))
    assert tails == [2, 3, 0, 1] and heads == [3, 4, 1, 2]
    assert totals[:2] == [4.0, 4.0] and all(math.isnan(t) for t in totals[2:])
    assert unrouted == math.inf


def test_ids_beyond_the_network_are_not_found():
    # Edges among 0..2, coordinates for 0..19: ids 3..19 have coordinates only.
    network = Network([0, 1], [1, 2], [1, 1], [5.0, 6.0], [float(i) for i in range(20)], [0.0] * 20)
    handle = network.handle()
    far = 2**62
    metres, found = lists(handle.batch_distances(i64([0, 7, 7, 2, far]), i64([7, 0, 7, far, far])))
    assert found == [False] * 5 and metres == [0.0] * 5
    assert route_lists(handle.batch_routes(i64([7]), i64([7]), 0)) == [(False, [])]
    assert lists(handle.route_edge_flows(i64([0, 9]), i64([9, 1]), f64([2.0, 3.0])))[3] == 5.0


def test_huge_ids_cost_no_memory():
    # Node 2**62 makes the node count 2**62 + 1: only the nodes with edges are stored.
    far = 2**62
    handle = Network([0, far], [far, 5], [3, 4], [1.0, 2.0], [0.0], [0.0]).handle()
    assert lists(handle.batch_distances(i64([0, 5, far - 1]), i64([5, 0, far - 1]))) == [[3.0, 0.0, -0.0],
                                                                                         [True, False, True]]


@pytest.mark.parametrize("network", [
    "random_network(rng, 300, 1500, 250)[0]",
    "hub_network(rng, 3000, 5, 300, 1000)",  # hubs, a star and many tied paths
    "street_grid(rng, 60, 0.2)",  # dense last rounds, searches spread one by one
    "street_grid(rng, 200, 0.2)",  # a dense core ordered by nested dissection
    "road_like_network(100_000)",  # witness searches to the top of a large hierarchy
])
def test_same_bytes_for_one_and_eight_threads(same_for_thread_counts, network):
    same_for_thread_counts(f"""
        import random, sys
        import pyarrow as pa
        sys.path.insert(0, "tests")
        from road.network_reference import hub_network, random_network, road_like_network, street_grid
        rng = random.Random(11)
        network = {network}
        handle = network.handle()
        n = network.node_count
        pairs = [(rng.randrange(-1, n + 1), rng.randrange(-1, n + 1)) for _ in range(4000)]
        a = pa.array([p for p, _ in pairs], pa.int64())
        b = pa.array([q for _, q in pairs], pa.int64())
        # Flows of mixed magnitude: a different order of additions would round differently.
        flows = pa.array([rng.uniform(0, 1) * 10 ** rng.randrange(-9, 9) / 3 for _ in pairs])
        for result in (handle.batch_distances(a, b), handle.batch_routes(a, b, 4), handle.route_edge_flows(a, b, flows)):
            for item in result:
                print(pa.array(item).to_pylist() if not isinstance(item, float) else item.hex())
    """)


def test_python_threads_sharing_a_handle_get_the_single_thread_answers():
    rng = random.Random(5)
    network, _ = random_network(rng, 200, 900, 200)
    handle = network.handle()
    n = network.node_count
    a = i64([rng.randrange(n) for _ in range(3000)])
    b = i64([rng.randrange(n) for _ in range(3000)])
    flows = f64([rng.random() for _ in range(3000)])
    calls = [
        lambda: lists(handle.batch_distances(a, b)),
        lambda: lists(handle.batch_routes(a, b, 3)),
        lambda: lists(handle.route_edge_flows(a, b, flows)),
        lambda: lists(handle.batch_nearest_nodes(f64([1.0, 2.0]), f64([3.0, 4.0]), 1e7)),
    ]
    expected = [call() for call in calls]
    results, errors = {}, []

    def worker(t):
        try:
            results[t] = [calls[(t + i) % len(calls)]() for i in range(8)]
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for t, got in results.items():
        assert got == [expected[(t + i) % len(calls)] for i in range(8)]


class RefusingExport:
    """Exports no Arrow array: its export raises TypeError."""

    def __arrow_c_array__(self, requested_schema=None):
        raise TypeError("no export")


NOT_ARROW = "Expected object with __arrow_c_array__ method or implementing buffer protocol."

# Method errors, in the order of the checks.
PAIR_ERRORS = [
    (lambda h: h.batch_distances(i64([0])), TypeError,
     "RoadNetworkHandle.batch_distances() missing 1 required positional argument: 'to_nodes'"),
    (lambda h: h.batch_distances(object(), object()), ValueError, NOT_ARROW),
    (lambda h: h.batch_distances(RefusingExport(), i64([0])), TypeError, "argument 'from_nodes': no export"),
    (lambda h: h.batch_distances(i64([0]), RefusingExport()), TypeError, "argument 'to_nodes': no export"),
    (lambda h: h.batch_routes(RefusingExport(), i64([0]), -1), TypeError, "argument 'from_nodes': no export"),
    (lambda h: h.batch_routes(f64([0]), i64([0]), "3"), TypeError, "argument 'max_waypoints': "),
    (lambda h: h.batch_routes(f64([0]), i64([0]), -1), OverflowError, ""),
    (lambda h: h.batch_routes(f64([0]), i64([0]), 3), ValueError, "expected int64 Arrow array for from_nodes"),
    (lambda h: h.batch_distances(i64([None]), f64([0])), ValueError, "Arrow array for from_nodes must not contain nulls"),
    (lambda h: h.batch_distances(i64([0]), i64([None])), ValueError, "Arrow array for to_nodes must not contain nulls"),
    (lambda h: h.batch_distances(i64([0]), pa.array([0], pa.int32())), ValueError,
     "expected int64 Arrow array for to_nodes"),
    (lambda h: h.batch_routes(i64([0]), i64([0, 1]), 2), ValueError, "from_nodes and to_nodes must have the same length"),
    (lambda h: h.route_edge_flows(i64([0]), i64([0]), RefusingExport()), TypeError, "argument 'flows': no export"),
    (lambda h: h.route_edge_flows(i64([0]), i64([0]), i64([1])), ValueError, "expected float64 Arrow array for flows"),
    (lambda h: h.route_edge_flows(i64([0]), i64([0]), f64([None])), ValueError,
     "Arrow array for flows must not contain nulls"),
    (lambda h: h.route_edge_flows(i64([0]), i64([0, 1]), f64([1.0])), ValueError,
     "from_nodes and to_nodes must have the same length"),
    (lambda h: h.route_edge_flows(i64([0]), i64([1]), f64([1.0, 2.0])), ValueError,
     "node and flow arrays must have the same length"),
]


@pytest.mark.parametrize("call,error,message", PAIR_ERRORS)
def test_method_errors(call, error, message):
    with pytest.raises(error) as info:
        call(THREE.handle())
    assert str(info.value).startswith(message)

