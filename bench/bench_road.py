"""Road routing: RoadNetworkHandle preparation of grid cities of 10^4 to 10^6 nodes, of perturbed grids
without road classes of 10^4 to 10^6 nodes, of a grid with random weights from 1 to 10, of the 10^5
grid city and perturbed grid with five hubs of 200 two-way links and of stars of 1,000 to 4,000
leaves (targets at 8 threads: 10^5 nodes <= 1 s, 10^6 <= 15 s, the hub grid <= 3 s, the 4,000-leaf
star <= 1 s, time about linear in the nodes); then, on the 10^6-node grid city, batch_distances on
10^5 pairs against scipy's dijkstra per origin and networkx per pair, batch_routes and
route_edge_flows on the same pairs, the same three on the perturbed 10^6-node grid, and
batch_nearest_nodes on 10^6 points against cKDTree."""

import time

import networkx as nx
import numpy as np
import pyarrow as pa
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import dijkstra
from scipy.spatial import cKDTree

import korvane._core as core
from common import best_seconds, report
from grid_city import grid_city, handle_columns, perturbed_grid, random_weight_grid, star, with_hubs


def unit_vectors(lat, lng):
    phi, lam = np.radians(lat), np.radians(lng)
    return np.column_stack([np.cos(lam) * np.cos(phi), np.sin(lam) * np.cos(phi), np.sin(phi)])


def prepare(network, repeat):
    """The handle and the best of `repeat` preparation times."""
    columns = [pa.array(c) for c in handle_columns(network)]
    best, handle = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        handle = core.RoadNetworkHandle(*columns)
        best = min(best, time.perf_counter() - start)
    return handle, best


def preparation_row(name, network, repeat):
    """Prepares `network` and prints its row of the preparation table; returns the handle."""
    handle, seconds = prepare(network, repeat)
    nodes, edges = len(network["node_lat"]), len(network["edge_from"])
    print(f"  {name:<44} {nodes:>10,} {edges:>10,} {seconds:>9.3f} {seconds / nodes * 1e6:>8.2f}")
    return handle


def preparation_table():
    print("\nRoadNetworkHandle preparation (best of several)")
    print(f"  {'network':<44} {'nodes':>10} {'edges':>10} {'seconds':>9} {'us/node':>8}")
    cases = [(f"grid city {s} x {s}", grid_city(s, s), 3) for s in (100, 316)]
    cases += [(f"perturbed grid {s} x {s}", perturbed_grid(s), 3) for s in (100, 316)]
    cases.append(("grid of random weights 1-10, 316 x 316", random_weight_grid(316), 3))
    cases.append(("grid city 316 x 316, 5 hubs of 200 links", with_hubs(grid_city(316, 316), 5, 200), 3))
    cases.append(("perturbed grid 316 x 316, 5 hubs of 200 links", with_hubs(perturbed_grid(316), 5, 200), 3))
    cases += [(f"star of {k:,} leaves", star(k), 3) for k in (1000, 2000, 4000)]
    for name, network, repeat in cases:
        preparation_row(name, network, repeat)


def query_line(handle, n, pairs, rng, name):
    """batch_distances, batch_routes and route_edge_flows on `pairs` random pairs of `n` nodes."""
    from_nodes, to_nodes = pa.array(rng.integers(0, n, pairs)), pa.array(rng.integers(0, n, pairs))
    flows = pa.array(rng.uniform(0.0, 1.0, pairs))
    distances = best_seconds(lambda: handle.batch_distances(from_nodes, to_nodes), repeat=2)
    routes = best_seconds(lambda: handle.batch_routes(from_nodes, to_nodes, 10), repeat=2)
    loaded = best_seconds(lambda: handle.route_edge_flows(from_nodes, to_nodes, flows), repeat=2)
    print(f"\n{pairs:,} pairs on the {name}: batch_distances {distances * 1000:.1f} ms, batch_routes (10 "
          f"waypoints) {routes * 1000:.1f} ms, route_edge_flows {loaded * 1000:.1f} ms")


def main(side=1000, pairs=100_000, points=1_000_000, origins=3):
    preparation_table()
    n = side * side
    perturbed = preparation_row(f"perturbed grid {side} x {side}", perturbed_grid(side), 1)
    city = grid_city(side, side)
    handle = preparation_row(f"grid city {side} x {side}", city, 2)
    query_line(perturbed, n, pairs // 10, np.random.default_rng(2), f"perturbed grid of {n:,} nodes")
    del perturbed

    rng = np.random.default_rng(1)
    a, b = rng.integers(0, n, pairs), rng.integers(0, n, pairs)
    from_nodes, to_nodes = pa.array(a), pa.array(b)
    metres, found = handle.batch_distances(from_nodes, to_nodes)
    ours = best_seconds(lambda: handle.batch_distances(from_nodes, to_nodes), repeat=2) / pairs

    graph = csr_matrix((city["edge_weight_ds"].astype(np.float64), (city["edge_from"], city["edge_to"])),
                       shape=(n, n))
    scipy_weights = dijkstra(graph, indices=a[:origins])
    per_origin = best_seconds(lambda: dijkstra(graph, indices=a[:1]), repeat=origins)
    # Our weights along the same pairs agree with scipy's least weights.
    routes = handle.batch_routes(from_nodes[:origins], to_nodes[:origins], 2)
    ends = pa.array(routes[5]).to_numpy()
    assert np.array_equal(pa.array(routes[2]).to_numpy()[ends - 1], scipy_weights[np.arange(origins), b[:origins]])

    g = nx.DiGraph()
    g.add_weighted_edges_from(zip(city["edge_from"].tolist(), city["edge_to"].tolist(),
                                  city["edge_weight_ds"].tolist()))
    per_pair_nx = best_seconds(lambda: nx.bidirectional_dijkstra(g, int(a[0]), int(b[0])), repeat=origins)
    del g
    report(f"batch_distances per pair, {pairs:,} pairs on {n:,} nodes (target 100x scipy on 8 threads)",
           "korvane", ours, {"scipy dijkstra, one origin": per_origin, "networkx bidirectional_dijkstra": per_pair_nx})
    flows = pa.array(rng.uniform(0.0, 1.0, pairs))
    routes = best_seconds(lambda: handle.batch_routes(from_nodes, to_nodes, 10), repeat=3)
    loaded = best_seconds(lambda: handle.route_edge_flows(from_nodes, to_nodes, flows), repeat=3)
    print(f"\n{pairs:,} pairs on {n:,} nodes: batch_distances {ours * pairs * 1000:.1f} ms, batch_routes (10 "
          f"waypoints) {routes * 1000:.1f} ms, route_edge_flows {loaded * 1000:.1f} ms")

    lat = rng.uniform(city["node_lat"].min(), city["node_lat"].max(), points)
    lng = rng.uniform(city["node_lng"].min(), city["node_lng"].max(), points)
    qlat, qlng = pa.array(lat), pa.array(lng)
    ours = best_seconds(lambda: handle.batch_nearest_nodes(qlat, qlng, 250.0), repeat=3)

    def ckdtree():
        tree = cKDTree(unit_vectors(city["node_lat"], city["node_lng"]))
        return tree.query(unit_vectors(lat, lng), workers=-1)

    indices = pa.array(handle.batch_nearest_nodes(qlat, qlng, np.inf)[0]).to_numpy()
    agree = np.mean(indices == ckdtree()[1])
    report(f"batch_nearest_nodes, {points:,} points to {n:,} nodes (target on par; same node for {agree:.4%})", "korvane", ours,
           {"scipy cKDTree build + query (all cores)": best_seconds(ckdtree, repeat=3)})


if __name__ == "__main__":
    main()
