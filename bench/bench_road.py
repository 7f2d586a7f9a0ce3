"""Road routing on a generated 10^6-node grid city: batch_distances on 10^5 pairs against scipy's
dijkstra per origin and networkx per pair, and batch_nearest_nodes on 10^6 points against
cKDTree."""

import time

import networkx as nx
import numpy as np
import pyarrow as pa
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import dijkstra
from scipy.spatial import cKDTree

import korvane._core as core
from common import best_seconds, report
from grid_city import grid_city, handle_columns


def unit_vectors(lat, lng):
    phi, lam = np.radians(lat), np.radians(lng)
    return np.column_stack([np.cos(lam) * np.cos(phi), np.sin(lam) * np.cos(phi), np.sin(phi)])


def main(side=1000, pairs=100_000, points=1_000_000, origins=3):
    city = grid_city(side, side)
    n = side * side
    start = time.perf_counter()
    handle = core.RoadNetworkHandle(*handle_columns(city))
    prepared = time.perf_counter() - start
    print(f"\nRoadNetworkHandle: {n:,} nodes, {len(city['edge_from']):,} edges prepared in {prepared:.1f} s")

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
