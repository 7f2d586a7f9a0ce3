"""Road routing: RoadNetworkHandle preparation (time and peak memory) of grid cities of 10^4 to 10^6
nodes, of perturbed grids without road classes of 10^4 to 10^6 nodes, of a grid with random weights
from 1 to 10, of the 10^5 grid city and perturbed grid with five hubs of 200 two-way links and of
stars of 1,000 to 4,000 leaves (targets at 8 threads: 10^5 nodes <= 1 s, 10^6 <= 15 s, the hub grid
<= 3 s, the 4,000-leaf star <= 1 s, time about linear in the nodes); distance pairs per second on the
perturbed 10^5 grid (target 15,000); road-like networks of 10^5 and 10^6 nodes (road_like.py)
against the hierarchy of commit 0dae1df (witness searches only, built from history under
build/bench-road, each side in its own process): preparation, its peak memory and batch_distances,
batch_routes and route_edge_flows (target: every query at least as fast); then, on the 10^6-node
grid city, batch_distances on 10^5 pairs against scipy's dijkstra per origin and networkx per pair,
batch_routes and route_edge_flows on the same pairs, the same three on the perturbed 10^6-node grid,
and batch_nearest_nodes on 10^6 points against cKDTree."""

import json
import pathlib
import sys
import time

import networkx as nx
import numpy as np
import pyarrow as pa
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import dijkstra
from scipy.spatial import cKDTree

import korvane._core as core
from common import best_seconds, json_of_process, peak_above, report, stage_of_commit
from grid_city import grid_city, handle_columns, perturbed_grid, random_weight_grid, star, with_hubs
from road_like import road_like

ROOT = pathlib.Path(__file__).resolve().parent.parent
CACHE = ROOT / "build" / "bench-road"
# The hierarchy before the nested dissection of a dense core: witness searches to the end.
BASE_COMMIT = "0dae1df"


def unit_vectors(lat, lng):
    phi, lam = np.radians(lat), np.radians(lng)
    return np.column_stack([np.cos(lam) * np.cos(phi), np.sin(lam) * np.cos(phi), np.sin(phi)])


def prepare(network, repeat):
    """The handle, the best of `repeat` preparation times and the peak memory of the first (MiB above
    the process's size before it)."""
    columns = [pa.array(c) for c in handle_columns(network)]
    best, peak, handle = float("inf"), None, None
    for _ in range(repeat):
        handle = None
        handle, seconds, above = peak_above(lambda: core.RoadNetworkHandle(*columns))
        best = min(best, seconds)
        peak = above if peak is None else peak
    return handle, best, peak


def preparation_row(name, network, repeat):
    """Prepares `network` and prints its row of the preparation table; returns the handle."""
    handle, seconds, peak = prepare(network, repeat)
    nodes, edges = len(network["node_lat"]), len(network["edge_from"])
    print(f"  {name:<44} {nodes:>10,} {edges:>10,} {seconds:>9.3f} {seconds / nodes * 1e6:>8.2f} {peak:>9.0f}")
    return handle


def preparation_table():
    print("\nRoadNetworkHandle preparation (best of several; peak memory of the first, above the process before it)")
    print(f"  {'network':<44} {'nodes':>10} {'edges':>10} {'seconds':>9} {'us/node':>8} {'peak MiB':>9}")
    cases = [(f"grid city {s} x {s}", grid_city(s, s), 3) for s in (100, 316)]
    cases += [(f"perturbed grid {s} x {s}", perturbed_grid(s), 3) for s in (100, 316)]
    cases.append(("grid of random weights 1-10, 316 x 316", random_weight_grid(316), 3))
    cases.append(("grid city 316 x 316, 5 hubs of 200 links", with_hubs(grid_city(316, 316), 5, 200), 3))
    cases.append(("perturbed grid 316 x 316, 5 hubs of 200 links", with_hubs(perturbed_grid(316), 5, 200), 3))
    cases += [(f"star of {k:,} leaves", star(k), 3) for k in (1000, 2000, 4000)]
    cases.append(("random graph, no small separators", random_graph(20_000, 125_000), 1))
    cases.append(("complete digraph", complete_digraph(1500), 1))
    for name, network, repeat in cases:
        handle = preparation_row(name, network, repeat)
        if name == "perturbed grid 316 x 316":
            lattice = handle, len(network["node_lat"])
    handle, n = lattice
    rng = np.random.default_rng(3)
    from_nodes, to_nodes = pa.array(rng.integers(0, n, 20_000)), pa.array(rng.integers(0, n, 20_000))
    seconds = best_seconds(lambda: handle.batch_distances(from_nodes, to_nodes), repeat=3)
    print(f"\nbatch_distances on the perturbed grid of {n:,} nodes: {20_000 / seconds:,.0f} pairs per second "
          "(target 15,000 on 8 threads)")


def random_graph(nodes, edges, seed=4):
    """`edges` one-way edges between random nodes, random weights: no small separators."""
    rng = np.random.default_rng(seed)
    weight = rng.integers(1, 1000, edges)
    return {"edge_from": rng.integers(0, nodes, edges), "edge_to": rng.integers(0, nodes, edges),
            "edge_weight_ds": weight, "edge_length_m": weight * 1.5, "node_lat": rng.uniform(48.0, 48.2, nodes),
            "node_lng": rng.uniform(11.4, 11.7, nodes)}


def complete_digraph(nodes, seed=5):
    """An edge from every node to every other, random weights."""
    rng = np.random.default_rng(seed)
    tail, head = np.divmod(np.arange(nodes * nodes, dtype=np.int64), nodes)
    tail, head = tail[tail != head], head[tail != head]
    weight = rng.integers(1, 1000, len(tail))
    return {"edge_from": tail, "edge_to": head, "edge_weight_ds": weight, "edge_length_m": weight * 1.5,
            "node_lat": rng.uniform(48.0, 48.2, nodes), "node_lng": rng.uniform(11.4, 11.7, nodes)}


def road_like_path(n):
    """The road-like network of n nodes as an .npz under build/bench-road, generated once."""
    path = CACHE / f"road_like_{n}.npz"
    if not path.exists():
        CACHE.mkdir(parents=True, exist_ok=True)
        network = road_like(n)
        np.savez(path.with_suffix(".tmp.npz"), **{k: v for k, v in network.items() if k != "road_class"})
        path.with_suffix(".tmp.npz").rename(path)
    return path


# Queries of the road-like comparison: distances and flows on 10^5 pairs, routes with every waypoint on
# 2 x 10^4.
ROAD_PAIRS, ROAD_ROUTES = 100_000, 20_000


def measure_road_like(path, search_spaces):
    """In a fresh process: prepares the network at `path` and prints the preparation time, its peak
    memory, the best times of the three queries and, with `search_spaces` and where the build can
    tell them, the nodes settled and arcs relaxed per query, as JSON."""
    network = np.load(path)
    columns = [pa.array(network[k]) for k in ("edge_from", "edge_to", "edge_weight_ds", "edge_length_m",
                                               "node_lat", "node_lng")]
    handle, seconds, peak = peak_above(lambda: core.RoadNetworkHandle(*columns))
    n = len(network["node_lat"])
    rng = np.random.default_rng(1)
    from_nodes, to_nodes = rng.integers(0, n, ROAD_PAIRS), rng.integers(0, n, ROAD_PAIRS)
    flows = pa.array(rng.uniform(0.0, 1.0, ROAD_PAIRS))
    pairs = pa.array(from_nodes), pa.array(to_nodes)
    routes = pairs[0][:ROAD_ROUTES], pairs[1][:ROAD_ROUTES]
    figures = {
        "preparation s": seconds, "peak MiB": peak,
        "batch_distances s": best_seconds(lambda: handle.batch_distances(*pairs), repeat=3),
        "batch_routes s": best_seconds(lambda: handle.batch_routes(*routes, 0), repeat=3),
        "route_edge_flows s": best_seconds(lambda: handle.route_edge_flows(*pairs, flows), repeat=3),
    }
    del handle
    try:  # the build that measures its search spaces
        from korvane._testhooks import road_search_spaces
    except ImportError:
        search_spaces = False
    if search_spaces:
        settled, relaxed = road_search_spaces(
            *(network[k].astype(np.uint64) for k in ("edge_from", "edge_to", "edge_weight_ds")),
            from_nodes[:10_000].astype(np.uint64), to_nodes[:10_000].astype(np.uint64))[:2]
        figures["settled per query"], figures["relaxed per query"] = np.mean(settled), np.mean(relaxed)
    print(json.dumps(figures))


def measured_in_process(path, stage, search_spaces=False):
    """measure_road_like in a fresh interpreter, with `stage` first on the module path (None: the
    korvane this process uses)."""
    return json_of_process([__file__, "--measure-road-like", str(path), str(search_spaces)], stage)


def road_like_table():
    stage = stage_of_commit(BASE_COMMIT)
    if stage is None:
        print(f"\n(the build of {BASE_COMMIT} failed, so the road-like networks are not compared)")
        return
    print(f"\nRoad-like networks (road_like.py), this build against {BASE_COMMIT} (witness searches only); each "
          "side in its own process, three times, alternating, the best of each; distances and flows on "
          f"{ROAD_PAIRS:,} pairs, routes with every waypoint on {ROAD_ROUTES:,}")
    print(f"  {'nodes':>10} {'edges':>10} {'':<22} {BASE_COMMIT:>10} {'now':>10} {'before/now':>11}")
    for n in (100_000, 1_000_000):
        path = road_like_path(n)
        edges = len(np.load(path)["edge_from"])
        runs = {"before": [], "now": []}
        for run in range(3):
            runs["before"].append(measured_in_process(path, stage))
            runs["now"].append(measured_in_process(path, None, search_spaces=run == 0))
        for key in runs["before"][0]:  # the figures both builds give
            before = min(r[key] for r in runs["before"])
            now = min(r[key] for r in runs["now"])
            scale, unit = (1, "MiB") if key == "peak MiB" else (1000, "ms")
            name = key.rsplit(" ", 1)[0] + f" ({unit})"
            print(f"  {n:>10,} {edges:>10,} {name:<22} {before * scale:>10.0f} {now * scale:>10.0f} "
                  f"{before / now:>10.2f}x")
        now = runs["now"][0]
        if "settled per query" in now:
            print(f"  {n:>10,} {edges:>10,} search space now: {now['settled per query']:.0f} nodes settled, "
                  f"{now['relaxed per query']:.0f} arcs relaxed per query (10,000 pairs)")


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
    road_like_table()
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
    if sys.argv[1:2] == ["--measure-road-like"]:
        measure_road_like(sys.argv[2], sys.argv[3] == "True")
    else:
        main()
