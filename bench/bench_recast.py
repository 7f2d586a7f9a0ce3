"""RECAST null models and classification: recast_expected_degree_graph on 10^6 power-law degrees
against networkx's expected_degree_graph; recast_classify on 10^6 stays of 10^4 users over 30
days with 20 replicas against the same pipeline in pandas (event graphs, weights) and networkx
(null graphs per day window, overlaps as Jaccard coefficients of neighbourhoods)."""

import random
import time

import networkx as nx
import numpy as np
import pandas as pd
import pyarrow as pa

import korvane._core as core
from bench_contact_graphs import DAY_MS, pandas_event_graphs, stays
from common import best_seconds, report


def power_law_degrees(n, seed=0):
    rng = np.random.default_rng(seed)
    return np.floor((1.0 - rng.random(n)) ** (-1.0 / 1.5)).astype(np.uint64)


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return result, time.perf_counter() - start


def jaccard_overlaps(edge_from, edge_to, rng, share=0.05):
    """The topological overlap of a random share of the edges (shared neighbours over the union of
    both neighbourhoods: networkx's Jaccard coefficient), their positions, and the seconds that all
    edges would take (the graph is built whole; the coefficients cost the same per edge)."""
    pairs = list(zip(edge_from.tolist(), edge_to.tolist()))
    graph, build = timed(lambda: nx.Graph(pairs))
    pick = np.sort(rng.choice(len(pairs), max(1, int(len(pairs) * share)), replace=False))
    subset = [pairs[k] for k in pick]
    values, seconds = timed(lambda: np.array([j for _, _, j in nx.jaccard_coefficient(graph, subset)], np.float32))
    return pick, values, build + seconds * len(pairs) / len(subset)


def pandas_weights(day_edges, windows):
    counts = day_edges.groupby(["user_x", "user_y"]).size().reset_index(name="n")
    return (counts["user_x"].to_numpy(), counts["user_y"].to_numpy(),
            (counts["n"].to_numpy(np.float64) / max(windows, 1)).astype(np.float32))


def peer_observed(columns, min_contact_ms, rng):
    """Event graphs and weights in pandas, overlaps in networkx; the parts and their seconds."""
    u, loc, s, e = columns
    start = time.perf_counter()
    day_edges = pandas_event_graphs(u, loc, s, e, min_contact_ms)
    windows = int((e.max() - 1) // DAY_MS - s.min() // DAY_MS + 1)
    a, b, w = pandas_weights(day_edges, windows)
    seconds = time.perf_counter() - start
    pick, overlaps, overlap_seconds = jaccard_overlaps(a, b, rng)
    return day_edges, windows, w, pick, overlaps, seconds + overlap_seconds


def peer_replica(day_edges, windows, node_count, replica, seed, rng):
    """One null replica: every day window's expected-degree graph, aggregated, with overlaps."""
    def null_weights():
        sampled = []
        for day, edges in day_edges.groupby("day"):
            degrees = np.bincount(np.concatenate([edges["user_x"], edges["user_y"]]), minlength=node_count)
            graph = nx.expected_degree_graph(degrees.tolist(), seed=random.Random(hash((seed, replica, day))),
                                             selfloops=False)
            pairs = np.array(list(graph.edges()), dtype=np.int64).reshape(-1, 2)
            sampled.append(pd.DataFrame({"user_x": pairs.min(axis=1), "user_y": pairs.max(axis=1)}))
        return pandas_weights(pd.concat(sampled), windows)
    (a, b, w), seconds = timed(null_weights)
    _, overlaps, overlap_seconds = jaccard_overlaps(a, b, rng)
    return w, overlaps, seconds + overlap_seconds


def peer_classes(weights, overlaps, null_weights, null_overlaps, p_rnd):
    thresholds = [np.quantile(np.concatenate(values), 1 - p_rnd, method="inverted_cdf")
                  for values in (null_weights, null_overlaps)]
    return np.where(weights > thresholds[0], 0, 2) + np.where(overlaps > thresholds[1], 0, 1)


def main(n=1_000_000, users=10_000, locations=20_000, days=30, replicas=20, min_contact_ms=15 * 60_000):
    degrees = power_law_degrees(1_000_000)
    ours = best_seconds(lambda: core.recast_expected_degree_graph(degrees, 1), repeat=3)
    rng = random.Random(1)
    peer = best_seconds(lambda: nx.expected_degree_graph(degrees.tolist(), seed=rng, selfloops=False), repeat=1)
    edges = len(core.recast_expected_degree_graph(degrees, 1)[0])
    report(f"recast_expected_degree_graph, {len(degrees):,} power-law degrees -> {edges:,} edges", "korvane", ours,
           {"networkx expected_degree_graph": peer})

    u, loc, s, e = stays(n, users, locations, days)
    columns = (pa.array(u), pa.array(loc), pa.array(s), pa.array(e))
    result = core.recast_classify(users, *columns, min_contact_ms, 0.05, replicas, 7)
    ours = best_seconds(lambda: core.recast_classify(users, *columns, min_contact_ms, 0.05, replicas, 7), repeat=3)

    # Note: the peer's replicas all cost the same, so one is timed and counted `replicas` times;
    # its overlaps are timed on 5% of the edges and scaled to all of them.
    rng = np.random.default_rng(0)
    day_edges, windows, weights, pick, overlaps, observed = peer_observed((u, loc, s, e), min_contact_ms, rng)
    null_weights, null_overlaps, one_replica = peer_replica(day_edges, windows, users, 0, 7, rng)
    _, classes = timed(lambda: peer_classes(weights[pick], overlaps, [null_weights] * replicas,
                                            [null_overlaps] * replicas, 0.05))
    assert np.array_equal(pa.array(result[2]).to_numpy(), weights)
    assert np.array_equal(pa.array(result[3]).to_numpy()[pick], overlaps)
    shares = np.bincount(pa.array(result[4]).to_numpy(), minlength=4) / len(weights)
    report(f"recast_classify, {n:,} stays, {users:,} users, {days} days, {replicas} replicas -> {len(weights):,} "
           f"edges, classes {', '.join(f'{x:.1%}' for x in shares)}", "korvane", ours,
           {f"pandas + networkx (see note)": observed + replicas * one_replica + classes})


if __name__ == "__main__":
    main()
