"""A generated grid city: a lattice of streets with a hierarchy of speeds, for routing."""

import numpy as np

from peers import numpy_haversine_m

# Road classes by street line: every 50th a highway, every 10th an avenue, the rest local streets.
SPEEDS_KMH = {"highway": 80.0, "avenue": 50.0, "local": 30.0}


def road_class(line):
    line = np.asarray(line)
    return np.where(line % 50 == 0, "highway", np.where(line % 10 == 0, "avenue", "local"))


def grid_city(rows, cols, block_m=120.0, centre=(48.137, 11.575), seed=0):
    """Nodes on a rows x cols lattice (node id = row * cols + col) around `centre`; each street
    segment is an edge in both directions, except every third local street, which is one-way
    (alternating direction). Lengths are the straight segment stretched by up to 15% (bends);
    weights are travel times in deciseconds at the class's speed. Returns a dict of NumPy columns
    for RoadNetworkHandle (edge_from, edge_to, edge_weight_ds, edge_length_m, node_lat, node_lng)
    and each edge's road class."""
    rng = np.random.default_rng(seed)
    dlat = block_m / 111_195.0
    dlng = dlat / np.cos(np.radians(centre[0]))
    r, c = np.divmod(np.arange(rows * cols, dtype=np.int64), cols)
    node_lat = centre[0] + (r - rows / 2) * dlat
    node_lng = centre[1] + (c - cols / 2) * dlng

    tails, heads, lines = [], [], []
    # Segments along each row (street line = row) and along each column (street line = col).
    for along_row in (True, False):
        if along_row:
            a = (r * cols + c)[c < cols - 1]
            b = a + 1
            line = r[c < cols - 1]
        else:
            a = (r * cols + c)[r < rows - 1]
            b = a + cols
            line = c[r < rows - 1]
        one_way = (road_class(line) == "local") & (line % 3 == 1)
        forward = one_way & (line % 2 == 0)
        backward = one_way & ~forward
        tails += [a[~backward], b[~forward]]
        heads += [b[~backward], a[~forward]]
        lines += [line[~backward], line[~forward]]
    tails, heads, lines = np.concatenate(tails), np.concatenate(heads), np.concatenate(lines)
    order = np.lexsort((heads, tails))
    tails, heads, lines = tails[order], heads[order], lines[order]

    classes = road_class(lines)
    straight = numpy_haversine_m(node_lat[tails], node_lng[tails], node_lat[heads], node_lng[heads])
    length = straight * rng.uniform(1.0, 1.15, len(tails))
    speed_ms = np.select([classes == k for k in SPEEDS_KMH], [v / 3.6 for v in SPEEDS_KMH.values()])
    weight = np.maximum(np.rint(length / speed_ms * 10.0), 1).astype(np.int64)
    return {
        "edge_from": tails, "edge_to": heads, "edge_weight_ds": weight, "edge_length_m": length,
        "node_lat": node_lat, "node_lng": node_lng, "road_class": classes,
    }


def handle_columns(city):
    """The constructor's six arguments, in order."""
    return [city[k] for k in ("edge_from", "edge_to", "edge_weight_ds", "edge_length_m", "node_lat", "node_lng")]


def with_hubs(city, hubs, links, speed_kmh=80.0, seed=1):
    """The city with `hubs` extra nodes (stations, zone connectors), each joined both ways to `links`
    distinct random street nodes by links at `speed_kmh`; a hub stands at a random place in the city.
    Returns a new dict of the same columns, the hubs numbered after the street nodes."""
    rng = np.random.default_rng(seed)
    n = len(city["node_lat"])
    lat = rng.uniform(city["node_lat"].min(), city["node_lat"].max(), hubs)
    lng = rng.uniform(city["node_lng"].min(), city["node_lng"].max(), hubs)
    hub = np.repeat(np.arange(n, n + hubs), links)
    ends = np.concatenate([rng.choice(n, links, replace=False) for _ in range(hubs)])
    length = numpy_haversine_m(lat[hub - n], lng[hub - n], city["node_lat"][ends], city["node_lng"][ends])
    weight = np.maximum(np.rint(length / (speed_kmh / 3.6) * 10.0), 1).astype(np.int64)
    out = {
        "edge_from": np.concatenate([city["edge_from"], hub, ends]),
        "edge_to": np.concatenate([city["edge_to"], ends, hub]),
        "edge_weight_ds": np.concatenate([city["edge_weight_ds"], weight, weight]),
        "edge_length_m": np.concatenate([city["edge_length_m"], length, length]),
        "node_lat": np.concatenate([city["node_lat"], lat]),
        "node_lng": np.concatenate([city["node_lng"], lng]),
    }
    return out


def star(leaves, seed=2):
    """A star: node 0 joined both ways to each of the nodes 1..leaves, random weights and lengths."""
    rng = np.random.default_rng(seed)
    leaf = np.arange(1, leaves + 1, dtype=np.int64)
    weight = rng.integers(1, 600, leaves)
    length = weight * rng.uniform(1.0, 2.0, leaves)
    return {
        "edge_from": np.concatenate([np.zeros(leaves, np.int64), leaf]),
        "edge_to": np.concatenate([leaf, np.zeros(leaves, np.int64)]),
        "edge_weight_ds": np.concatenate([weight, weight]),
        "edge_length_m": np.concatenate([length, length]),
        "node_lat": rng.uniform(48.0, 48.2, leaves + 1),
        "node_lng": rng.uniform(11.4, 11.7, leaves + 1),
    }


def perturbed_grid(side, seed=0, one_way_share=0.2, jitter=0.3, block_m=100.0, speed_kmh=30.0):
    """A city without road classes: a side x side lattice (node id = row * side + col) of blocks of
    about `block_m`, each node moved by up to `jitter` of a block in both directions, so that no two
    streets weigh the same; a street is one-way (either direction) with probability
    `one_way_share`, else two-way. Weights are travel times in deciseconds at `speed_kmh` over the
    haversine length. Returns the columns of grid_city (without road classes)."""
    rng = np.random.default_rng(seed)
    r, c = np.divmod(np.arange(side * side, dtype=np.int64), side)
    dlat = block_m / 111_195.0
    lat = 48.0 + (r + rng.uniform(-jitter, jitter, r.size)) * dlat
    lng = 11.0 + (c + rng.uniform(-jitter, jitter, r.size)) * dlat / np.cos(np.radians(48.0))
    a1 = (r * side + c)[c < side - 1]
    a2 = (r * side + c)[r < side - 1]
    a, b = np.concatenate([a1, a2]), np.concatenate([a1 + 1, a2 + side])
    one = rng.random(a.size) < one_way_share
    flip = rng.random(a.size) < 0.5
    tails = np.concatenate([a[~one], b[~one], np.where(flip, b, a)[one]])
    heads = np.concatenate([b[~one], a[~one], np.where(flip, a, b)[one]])
    length = numpy_haversine_m(lat[tails], lng[tails], lat[heads], lng[heads])
    weight = np.maximum(np.rint(length / (speed_kmh / 3.6) * 10), 1).astype(np.int64)
    return {"edge_from": tails, "edge_to": heads, "edge_weight_ds": weight, "edge_length_m": length,
            "node_lat": lat, "node_lng": lng}


def random_weight_grid(side, max_weight=10, seed=0):
    """A side x side lattice (node id = row * side + col) with both directions of every street, each
    direction weighing a random integer from 1 to `max_weight`: many shortest paths tie. Lengths
    are the weights in hundreds of metres; coordinates a plain lattice."""
    rng = np.random.default_rng(seed)
    r, c = np.divmod(np.arange(side * side, dtype=np.int64), side)
    a1 = (r * side + c)[c < side - 1]
    a2 = (r * side + c)[r < side - 1]
    a, b = np.concatenate([a1, a2]), np.concatenate([a1 + 1, a2 + side])
    tails, heads = np.concatenate([a, b]), np.concatenate([b, a])
    weight = rng.integers(1, max_weight + 1, tails.size)
    return {"edge_from": tails, "edge_to": heads, "edge_weight_ds": weight,
            "edge_length_m": weight * 100.0, "node_lat": 48.0 + r * 1e-3, "node_lng": 11.0 + c * 1e-3}
