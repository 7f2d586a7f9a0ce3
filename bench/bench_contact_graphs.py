"""Contact graphs: recast_event_graphs on 10^6 stays of 10^5 users over 30 days against a
pandas self-merge on (day, location); the aggregation of 2·10^6 day edges against a pandas group
count, and on 1 against 8 pool threads; edge overlaps and node clustering of a 10^6-edge graph
with hubs against igraph."""

import igraph
import numpy as np
import pandas as pd
import pyarrow as pa

import korvane._core as core
from common import best_seconds, best_seconds_at_threads, report

DAY_MS = 86_400_000


def stays(n, users, locations, days, seed=0):
    """Stays of about an hour (log-normal, up to 12 h) at places of uneven popularity."""
    rng = np.random.default_rng(seed)
    start = 1_700_000_000_000 + rng.integers(0, days * DAY_MS, n)
    length = np.minimum(rng.lognormal(np.log(3_600_000), 1.0, n), 12 * 3_600_000).astype(np.int64)
    place = (locations * rng.random(n) ** 2).astype(np.uint32)
    return rng.integers(0, users, n).astype(np.uint32), place, start, start + length


def pandas_event_graphs(users, locations, starts, ends, min_contact_ms):
    """Day pieces by repeating each stay once per day it touches, then a self-merge on
    (day, location), the overlap test and one row per (day, pair)."""
    frame = pd.DataFrame({"user": users, "location": locations, "start": starts, "end": ends})
    frame = frame[frame["end"] > frame["start"]]
    first = frame["start"] // DAY_MS
    days = (frame["end"] - 1) // DAY_MS - first + 1
    pieces = frame.loc[frame.index.repeat(days)].reset_index()
    pieces["day"] = first.repeat(days).to_numpy() + pieces.groupby("index").cumcount().to_numpy()
    pieces["start"] = np.maximum(pieces["start"], pieces["day"] * DAY_MS)
    pieces["end"] = np.minimum(pieces["end"], (pieces["day"] + 1) * DAY_MS)
    pieces = pieces[pieces["end"] - pieces["start"] >= min_contact_ms][["day", "location", "user", "start", "end"]]
    pairs = pieces.merge(pieces, on=["day", "location"])
    pairs = pairs[(pairs["user_x"] < pairs["user_y"])
                  & (np.minimum(pairs["end_x"], pairs["end_y"]) - np.maximum(pairs["start_x"], pairs["start_y"])
                     >= min_contact_ms)]
    return pairs[["day", "user_x", "user_y"]].drop_duplicates().sort_values(["day", "user_x", "user_y"])


def pandas_aggregate(edge_from, edge_to, windows):
    counts = pd.DataFrame({"a": edge_from, "b": edge_to}).groupby(["a", "b"]).size()
    return counts / max(windows, 1)


def graph_with_hubs(nodes, edges, seed=0):
    """A simple graph whose expected degrees follow a power law (exponent 2.5): a few hubs of
    thousands of contacts among many nodes of a handful."""
    rng = np.random.default_rng(seed)
    weight = (1.0 - rng.random(nodes)) ** (-1.0 / 1.5)
    p = weight / weight.sum()
    drawn = set()
    while len(drawn) < edges:
        a = rng.choice(nodes, 2 * edges, p=p)
        b = rng.choice(nodes, 2 * edges, p=p)
        keep = a != b
        lo, hi = np.minimum(a[keep], b[keep]), np.maximum(a[keep], b[keep])
        drawn.update(zip(lo.tolist(), hi.tolist()))
    pairs = np.array(sorted(drawn)[:edges], dtype=np.uint32)
    pairs = pairs[rng.permutation(len(pairs))]
    return pairs[:, 0].copy(), pairs[:, 1].copy()


def main(n=1_000_000, users=100_000, locations=20_000, aggregated_locations=2_500, days=30,
         min_contact_ms=15 * 60_000):
    u, loc, s, e = stays(n, users, locations, days)
    columns = (pa.array(u), pa.array(loc), pa.array(s), pa.array(e))
    window_starts, offsets, edge_from, edge_to = core.recast_event_graphs(*columns, min_contact_ms)
    edge_from, edge_to, offsets = (pa.array(a).to_numpy() for a in (edge_from, edge_to, offsets))
    expected = pandas_event_graphs(u, loc, s, e, min_contact_ms)
    assert np.array_equal(edge_from, expected["user_x"].to_numpy()) and np.array_equal(edge_to, expected["user_y"].to_numpy())
    ours = best_seconds(lambda: core.recast_event_graphs(*columns, min_contact_ms))
    peer = best_seconds(lambda: pandas_event_graphs(u, loc, s, e, min_contact_ms), repeat=2)
    report(f"recast_event_graphs, {n:,} stays, {users:,} users, {days} days -> {len(edge_from):,} day edges",
           "korvane", ours, {"pandas self-merge on (day, location)": peer})

    # Fewer places: about 2·10^6 day edges, nearly all pairs distinct.
    setup = (f"import pyarrow as pa, korvane._core as core\nfrom bench_contact_graphs import stays\n"
             f"_, offsets, edge_from, edge_to = core.recast_event_graphs("
             f"*map(pa.array, stays({n}, {users}, {aggregated_locations}, {days})), {min_contact_ms})")
    call = "core.recast_aggregate_event_graphs(offsets, edge_from, edge_to)"
    namespace = {}
    exec(setup, namespace)
    edge_from, edge_to = (pa.array(namespace[k]).to_numpy() for k in ("edge_from", "edge_to"))
    windows = len(namespace["offsets"]) - 1
    ours = best_seconds(lambda: eval(call, namespace))
    peer = best_seconds(lambda: pandas_aggregate(edge_from, edge_to, windows))
    report(f"recast_aggregate_event_graphs, {len(edge_from):,} day edges", "korvane", ours,
           {"pandas groupby count": peer})
    one, eight = (best_seconds_at_threads(setup, call, threads) for threads in (1, 8))
    report(f"recast_aggregate_event_graphs, {len(edge_from):,} day edges, 8 against 1 pool thread", "korvane, 8 threads",
           eight, {"korvane, 1 thread": one})

    nodes, edges = 100_000, 1_000_000
    a, b = graph_with_hubs(nodes, edges)
    pairs = list(zip(a.tolist(), b.tolist()))
    g = igraph.Graph(n=nodes, edges=pairs)
    print(f"\n{edges:,}-edge graph on {nodes:,} nodes, largest degree {max(g.degree()):,}")
    ours_overlap = best_seconds(lambda: core.recast_topological_overlaps(nodes, a, b))
    ours_clustering = best_seconds(lambda: core.recast_local_clustering_coefficients(nodes, a, b))
    peer_overlap = best_seconds(lambda: g.similarity_jaccard(pairs=pairs), repeat=2)
    peer_clustering = best_seconds(lambda: g.transitivity_local_undirected(mode="zero"), repeat=2)
    report("recast_topological_overlaps", "korvane", ours_overlap, {"igraph similarity_jaccard (pairs)": peer_overlap})
    report("recast_local_clustering_coefficients", "korvane", ours_clustering,
           {"igraph transitivity_local_undirected": peer_clustering})
    ours_both = best_seconds(lambda: core.contact_graph_metrics(nodes, a, b))
    report("contact_graph_metrics (both measures)", "korvane", ours_both,
           {"igraph, both (graph already built)": peer_overlap + peer_clustering})


if __name__ == "__main__":
    main()
