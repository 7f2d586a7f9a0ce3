"""A generated road-like network for routing: planar, sparse and with road classes, as a region's
streets are. Half of the nodes lie in towns, half on a density gradient across the region; local
streets are a Delaunay triangulation of all nodes thinned to a spanning tree plus the shortest other
segments (mean degree about 2.8), some of them one-way; an arterial network and a sparse fast
network are overlaid on coarser triangulations of subsets of the same nodes. Weights are travel
times in deciseconds, lengths in metres. Needs NumPy and SciPy only, so that the tests can build it
too."""

import numpy as np
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import minimum_spanning_tree
from scipy.spatial import Delaunay

# Road classes: speed, share of the nodes the class's network joins, mean degree of its
# triangulation once thinned, and the detour of a segment over the straight line.
ROAD_CLASSES = {
    "local": (30.0, 1.0, 2.8, (1.0, 1.25)),
    "arterial": (60.0, 1 / 25, 2.8, (1.05, 1.3)),
    "fast": (120.0, 1 / 1500, 2.6, (1.05, 1.2)),
}
ONE_WAY_SHARE = 0.1  # of the local streets, either direction, never on the spanning tree
SPACING_M = 120.0  # mean distance between nodes over the whole region


def _points(rng, n):
    """n points in metres on a square region: half in towns of Pareto-distributed sizes, the other
    half with a density growing linearly across the region."""
    side = SPACING_M * np.sqrt(n)
    towns = max(3, n // 4000)
    in_towns = n // 2
    sizes = rng.pareto(1.2, towns) + 1.0
    counts = np.floor(sizes / sizes.sum() * in_towns).astype(np.int64)
    counts[: in_towns - counts.sum()] += 1
    centres = rng.uniform(0.05 * side, 0.95 * side, (towns, 2))
    # A town of k nodes spreads over a disc whose density is about ten times the region's mean.
    spread = SPACING_M * np.sqrt(counts / (10 * np.pi)) + SPACING_M
    town = np.repeat(np.arange(towns), counts)
    xy_towns = centres[town] + rng.normal(0.0, 1.0, (in_towns, 2)) * spread[town, None]
    rest = n - in_towns
    xy_rest = np.column_stack([side * np.sqrt(rng.uniform(0.0, 1.0, rest)), rng.uniform(0.0, side, rest)])
    # Town points beyond the region's edge are folded back in.
    xy = side - np.abs(side - np.abs(np.concatenate([xy_towns, xy_rest])))
    # Nodes numbered along a Z-order curve, as ids of real networks come roughly by place.
    cells = np.minimum((xy / side * 65536).astype(np.uint64), 65535)
    key = np.zeros(n, np.uint64)
    for bit in range(16):
        for axis in range(2):
            key |= ((cells[:, axis] >> np.uint64(bit)) & np.uint64(1)) << np.uint64(2 * bit + axis)
    return xy[np.argsort(key, kind="stable")]


def _thinned_triangulation(xy, mean_degree):
    """Undirected segments (a, b), a < b, of the Delaunay triangulation of xy: a minimum spanning
    tree by length plus the shortest other segments, up to the mean degree; and which of them are on
    the tree."""
    n = len(xy)
    simplices = Delaunay(xy).simplices
    pairs = np.concatenate([simplices[:, [0, 1]], simplices[:, [1, 2]], simplices[:, [2, 0]]])
    pairs.sort(axis=1)
    keys = np.unique(pairs[:, 0].astype(np.int64) * n + pairs[:, 1])
    a, b = keys // n, keys % n
    length = np.hypot(*(xy[a] - xy[b]).T)
    tree = minimum_spanning_tree(coo_matrix((length, (a, b)), shape=(n, n))).tocoo()
    tree_keys = np.minimum(tree.row, tree.col).astype(np.int64) * n + np.maximum(tree.row, tree.col)
    in_tree = np.isin(keys, tree_keys)
    extra = np.flatnonzero(~in_tree)
    wanted = max(0, int(round(mean_degree * n / 2)) - int(in_tree.sum()))
    extra = extra[np.argsort(length[extra], kind="stable")[:wanted]]
    chosen = np.sort(np.concatenate([np.flatnonzero(in_tree), extra]))
    return a[chosen], b[chosen], in_tree[chosen]


def road_like(n, seed=0, centre=(52.0, 10.0)):
    """The network of n nodes as a dict of NumPy columns for RoadNetworkHandle (edge_from, edge_to,
    edge_weight_ds, edge_length_m, node_lat, node_lng) and each edge's road class."""
    rng = np.random.default_rng(seed)
    xy = _points(rng, n)
    tails, heads, lengths, weights, classes = [], [], [], [], []
    for name, (speed_kmh, share, mean_degree, detour) in ROAD_CLASSES.items():
        nodes = np.arange(n) if share == 1.0 else np.sort(rng.choice(n, max(4, int(n * share)), replace=False))
        a, b, on_tree = _thinned_triangulation(xy[nodes], mean_degree)
        a, b = nodes[a], nodes[b]
        length = np.hypot(*(xy[a] - xy[b]).T) * rng.uniform(*detour, len(a))
        weight = np.maximum(np.rint(length / (speed_kmh / 3.6) * 10.0), 1).astype(np.int64)
        # One-way streets off the tree, so that every node still reaches every other.
        share = ONE_WAY_SHARE * len(a) / max(1, (~on_tree).sum()) if name == "local" else 0.0
        one_way = ~on_tree & (rng.random(len(a)) < share)
        flip = rng.random(len(a)) < 0.5
        forward, backward = ~one_way | ~flip, ~one_way | flip
        tails += [a[forward], b[backward]]
        heads += [b[forward], a[backward]]
        lengths += [length[forward], length[backward]]
        weights += [weight[forward], weight[backward]]
        classes.append(np.full(forward.sum() + backward.sum(), name))
    tails, heads = np.concatenate(tails), np.concatenate(heads)
    order = np.lexsort((heads, tails))
    lat = centre[0] + xy[:, 1] / 111_195.0
    lng = centre[1] + xy[:, 0] / (111_195.0 * np.cos(np.radians(centre[0])))
    return {
        "edge_from": tails[order], "edge_to": heads[order],
        "edge_weight_ds": np.concatenate(weights)[order], "edge_length_m": np.concatenate(lengths)[order],
        "node_lat": lat, "node_lng": lng, "road_class": np.concatenate(classes)[order],
    }
