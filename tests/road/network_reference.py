"""Oracles for road-network routing: random directed networks with unique shortest paths, their
reference answers from scipy (reachability, weights) and networkx (node sequences), and lengths,
waypoint totals and flows transcribed from those paths."""
import importlib.util
import math
import pathlib

import networkx as nx
import numpy as np
import pyarrow as pa
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import dijkstra

import korvane._core as core


class Network:
    """An edge list as the caller gives it, and the kept edges as the reference reads it."""

    def __init__(self, edge_from, edge_to, weights, lengths, node_lat, node_lng):
        self.edge_from, self.edge_to = list(edge_from), list(edge_to)
        self.weights, self.lengths = list(weights), list(lengths)
        self.node_lat, self.node_lng = list(node_lat), list(node_lng)
        # Per ordered pair the least weight (0 counts as 1), the earliest among equals, with its length.
        kept = {}
        for a, b, w, length in zip(self.edge_from, self.edge_to, self.weights, self.lengths):
            if a == b:
                continue
            w = max(w, 1)
            if (a, b) not in kept or w < kept[(a, b)][0]:
                kept[(a, b)] = (w, length)
        self.kept = kept
        self.node_count = max((max(a, b) + 1 for a, b in kept), default=0)

    def handle(self):
        return core.RoadNetworkHandle(
            pa.array(self.edge_from, pa.int64()), pa.array(self.edge_to, pa.int64()),
            pa.array(self.weights, pa.int64()), pa.array(self.lengths, pa.float64()),
            pa.array(self.node_lat, pa.float64()), pa.array(self.node_lng, pa.float64()))

    def distance_matrix(self, sources=None):
        """Least path weights from every node, or from the listed sources, to every node (inf when
        unreachable), from scipy."""
        n = self.node_count
        if n == 0:
            return np.zeros((0, 0))
        tails = [a for a, _ in self.kept]
        heads = [b for _, b in self.kept]
        weights = [w for w, _ in self.kept.values()]
        graph = csr_matrix((np.array(weights, dtype=np.float64), (tails, heads)), shape=(n, n))
        return dijkstra(graph, directed=True, indices=sources)

    def digraph(self):
        g = nx.DiGraph()
        g.add_nodes_from(range(self.node_count))
        for (a, b), (w, _) in self.kept.items():
            g.add_edge(a, b, weight=w)
        return g

    def shortest_paths_are_unique(self, dist):
        """Every reachable node has exactly one tight incoming edge from each source."""
        if not self.kept:
            return True
        tails = np.array([a for a, _ in self.kept])
        heads = np.array([b for _, b in self.kept])
        weights = np.array([w for w, _ in self.kept.values()], dtype=np.float64)
        for s in range(self.node_count):
            d = dist[s]
            tight = np.isfinite(d[tails]) & (d[tails] + weights == d[heads])
            count = np.bincount(heads[tight], minlength=self.node_count)
            reachable = np.isfinite(d)
            reachable[s] = False
            if np.any(count[reachable] != 1):
                return False
        return True

    def path_edges(self, path):
        return [self.kept[(a, b)] for a, b in zip(path, path[1:])]

    def reference_distance(self, path):
        """Lengths added in path order onto -0.0; 0.0 and not found without a path."""
        if path is None:
            return 0.0, False
        metres = -0.0
        for _, length in self.path_edges(path):
            metres += length
        return metres, True

    def reference_waypoints(self, path, max_waypoints):
        """The (lat, lng, accumulated weight) of each path node with coordinates, thinned evenly."""
        if path is None:
            return []
        total, points = 0, []
        for k, node in enumerate(path):
            if k > 0:
                total += self.kept[(path[k - 1], node)][0]
            if node < len(self.node_lat):
                points.append((self.node_lat[node], self.node_lng[node], total))
        return thinned(points, max_waypoints)


def thinned(points, k):
    """The even subsampling rule, with Python's float arithmetic and half-away rounding."""
    n = len(points)
    if k >= n or k <= 1:
        return list(points)
    step = (n - 1) / (k - 1)
    return [points[min(round_half_away(i * step), n - 1)] for i in range(k)]


def round_half_away(x):
    """Rounds a non-negative float to the nearest integer, halves up (x - floor(x) is exact)."""
    f = math.floor(x)
    return f + 1 if x - f >= 0.5 else f


def reference_paths(network, pairs):
    """The networkx path of each pair, None when not found (negative or unknown ids, no route)."""
    g = network.digraph()
    out = []
    for a, b in pairs:
        if a < 0 or b < 0 or a >= network.node_count or b >= network.node_count:
            out.append(None)
            continue
        try:
            out.append(nx.dijkstra_path(g, a, b, weight="weight"))
        except nx.NetworkXNoPath:
            out.append(None)
    return out


def reference_flows(network, paths, flows):
    """Edge totals (0.0 plus the flows of the triples using the edge, in input order) and the
    unrouted total (0.0 plus the unrouted flows, -0.0 without triples)."""
    totals = {}
    unrouted = 0.0 if paths else -0.0
    for path, flow in zip(paths, flows):
        if path is None:
            unrouted += flow
            continue
        for edge in zip(path, path[1:]):
            totals[edge] = totals.get(edge, 0.0) + flow
    return totals, unrouted


def random_network(rng, nodes, edges, coordinates):
    """A random directed network with parallel edges, self-loops, zero weights, ids without edges
    and several parts, redrawn until all shortest paths are unique. Returns it and its matrix."""
    while True:
        part = nodes // 2
        edge_from, edge_to = [], []
        for _ in range(edges):
            # Two parts that only the odd extra edges below connect, one way.
            low = 0 if rng.random() < 0.5 else part
            high = part if low == 0 else nodes
            a = rng.randrange(low, high)
            b = rng.randrange(low, high)
            if a % 7 == 3 or b % 7 == 3:  # ids of the form 7k+3 get no edge
                continue
            edge_from.append(a)
            edge_to.append(b)
        edge_from.append(1)
        edge_to.append(part + 1 if (part + 1) % 7 != 3 else part + 2)
        k = len(edge_from)
        for i in rng.sample(range(k), k // 6):  # parallel copies with other weights and lengths
            edge_from.append(edge_from[i])
            edge_to.append(edge_to[i])
        for _ in range(3):
            v = rng.randrange(nodes)
            edge_from.append(v)
            edge_to.append(v)
        weights = [0 if rng.random() < 0.05 else rng.randrange(1, 10**6) for _ in edge_from]
        lengths = [rng.uniform(1.0, 5000.0) for _ in edge_from]
        lat = [rng.uniform(-60, 60) for _ in range(coordinates)]
        lng = [rng.uniform(-170, 170) for _ in range(coordinates)]
        network = Network(edge_from, edge_to, weights, lengths, lat, lng)
        dist = network.distance_matrix()
        if network.shortest_paths_are_unique(dist):
            return network, dist


def hub_network(rng, nodes, hubs, links, leaves):
    """Streets among `nodes` nodes (a third one-way, small weights so that many shortest paths tie,
    some parallel copies and self-loops), `hubs` hubs joined both ways to `links` nodes each, a hub
    that is only entered and one that is only left, and a star of `leaves` leaves whose centre hangs
    off node 0. Every node has its own latitude (node_of_latitude reads it back)."""
    edge_from, edge_to = [], []

    def link(a, b, both):
        edge_from.append(a)
        edge_to.append(b)
        if both:
            edge_from.append(b)
            edge_to.append(a)

    for _ in range(2 * nodes):
        link(rng.randrange(nodes), rng.randrange(nodes), rng.random() < 2 / 3)
    hub = nodes
    for h in range(hubs + 2):
        for a in rng.sample(range(nodes), links):
            if h == hubs:
                link(a, hub, False)  # only entered
            elif h == hubs + 1:
                link(hub, a, False)  # only left
            else:
                link(a, hub, True)
        hub += 1
    centre = hub
    link(0, centre, True)
    for leaf in range(centre + 1, centre + 1 + leaves):
        link(centre, leaf, True)
    for i in rng.sample(range(len(edge_from)), len(edge_from) // 10):
        edge_from.append(edge_from[i])
        edge_to.append(edge_to[i])
    count = centre + 1 + leaves
    weights = [rng.randrange(0, 5) for _ in edge_from]  # 0 counts as 1
    lengths = [rng.uniform(1.0, 500.0) for _ in edge_from]
    lat = [latitude_of_node(i) for i in range(count)]
    return Network(edge_from, edge_to, weights, lengths, lat, [0.0] * count)


def street_grid(rng, side, one_way_share):
    """A side x side lattice of streets (node id = row * side + col) as in a city without road
    classes: every weight between 90 and 150, so long shortest paths zigzag and almost tie; a
    street is one-way (either direction) with probability `one_way_share`. Every node has its own
    latitude (node_of_latitude reads it back)."""
    edge_from, edge_to = [], []
    for v in range(side * side):
        for w in ([v + 1] if v % side < side - 1 else []) + ([v + side] if v + side < side * side else []):
            one_way, flip = rng.random() < one_way_share, rng.random() < 0.5
            if not one_way or not flip:
                edge_from.append(v)
                edge_to.append(w)
            if not one_way or flip:
                edge_from.append(w)
                edge_to.append(v)
    weights = [rng.randrange(90, 151) for _ in edge_from]
    lengths = [w * 0.83 for w in weights]
    lat = [latitude_of_node(i) for i in range(side * side)]
    return Network(edge_from, edge_to, weights, lengths, lat, [0.0] * (side * side))


def latitude_of_node(i):
    return -80.0 + i * 1e-4


def node_of_latitude(lat):
    return round((lat + 80.0) / 1e-4)


def road_like_network(nodes, seed=0):
    """The road-like network of the benchmarks (bench/road_like.py: towns, a density gradient, three
    road classes, one-way streets), its weights and lengths as generated; every node has its own
    latitude (node_of_latitude reads it back)."""
    path = pathlib.Path(__file__).resolve().parents[2] / "bench" / "road_like.py"
    spec = importlib.util.spec_from_file_location("road_like", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    g = module.road_like(nodes, seed)
    return Network(g["edge_from"].tolist(), g["edge_to"].tolist(), g["edge_weight_ds"].tolist(),
                   g["edge_length_m"].tolist(), [latitude_of_node(i) for i in range(nodes)], [0.0] * nodes)
