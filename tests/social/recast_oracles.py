"""Oracles for the null models and the classification: networkx draws its expected-degree graphs
from a random.Random that replays the module's generator, and the classification is rebuilt from
the module's public functions with NumPy nearest ranks."""

import math
import random

import networkx as nx
import numpy as np
import pyarrow as pa

import korvane._core as core
from reference_random import MASK, Xoshiro256pp


class XoshiroRandom(random.Random):
    """random() is the module's uniform draw: the next output shifted right by 11, times 2^-53."""

    def __init__(self, seed):
        super().__init__(0)
        self.generator = Xoshiro256pp(seed)

    def random(self):
        return self.generator.uniform_unit_f64_53bit()


def t_rnd_window_seed(window, seed, replica):
    return ((window * 0xD1B54A32D192ED03) & MASK) ^ seed ^ ((replica * 0x9E3779B97F4A7C15) & MASK)


def networkx_expected_degree_edges(degrees, seed):
    """Sorted canonical edges of networkx's expected-degree graph without self loops."""
    graph = nx.expected_degree_graph([int(d) for d in degrees], seed=XoshiroRandom(seed), selfloops=False)
    return sorted((min(u, v), max(u, v)) for u, v in graph.edges())


def networkx_null_graph(node_count, pairs, seed):
    """The expected-degree graph of the simple graph that the pairs describe (self pairs dropped,
    repeats merged), over node_count nodes."""
    edges = {(min(a, b), max(a, b)) for a, b in pairs if a != b}
    degrees = [0] * node_count
    for a, b in edges:
        degrees[a] += 1
        degrees[b] += 1
    if node_count < 2 or not edges:
        return []
    return networkx_expected_degree_edges(degrees, seed)


def edges_of(result):
    """(edge_from, edge_to) arrays as a list of pairs."""
    a, b = (np.asarray(pa.array(x).to_numpy()) for x in result)
    return list(zip(a.tolist(), b.tolist()))


def nearest_rank(sorted_values, p_rnd):
    """The (1 - p_rnd) nearest-rank quantile as the module takes it, widened to float64."""
    n = len(sorted_values)
    if n == 0:
        return 1.0
    k = math.ceil(float(n) * (1.0 - p_rnd))
    return float(sorted_values[min(max(k, 1) - 1, n - 1)])


def classes_of(weight, overlap, weight_threshold, overlap_threshold):
    weight, overlap = np.asarray(weight, np.float64), np.asarray(overlap, np.float64)
    return (np.where(weight > weight_threshold, 0, 2) + np.where(overlap > overlap_threshold, 0, 1)).astype(np.uint8)


def null_edge_lists(node_count, graphs, replicas, seed):
    """Per replica: the T-RND windows aggregated, with their overlaps (weights as float32)."""
    weights, overlaps = [], []
    for r in range(replicas):
        sampled = core.recast_t_rnd(node_count, *graphs, r, seed)
        a, b, w = core.recast_aggregate_event_graphs(*sampled[1:])
        a, b = pa.array(a).to_numpy(), pa.array(b).to_numpy()
        weights.append(pa.array(w).to_numpy().astype(np.float32))
        overlaps.append(core.recast_topological_overlaps(node_count, a, b))
    return weights, overlaps


def classification_pipeline(node_count, columns, min_contact_ms, p_rnd, replicas, seed):
    """recast_classify rebuilt: event graphs, their aggregate and overlaps, the null lists of every
    replica, nearest ranks and classes."""
    graphs = core.recast_event_graphs(*columns, min_contact_ms)
    a, b, w = core.recast_aggregate_event_graphs(*graphs[1:])
    a, b = pa.array(a).to_numpy(), pa.array(b).to_numpy()
    weight = pa.array(w).to_numpy().astype(np.float32)
    window_count = len(graphs[0])
    if len(a) == 0:
        empty = np.array([], np.float32)
        return dict(edge_from=a, edge_to=b, weight=weight, overlap=empty, cls=np.array([], np.uint8),
                    weight_threshold=1.0, overlap_threshold=1.0, window_count=window_count,
                    null_weights=empty, null_overlaps=empty)
    overlap = core.recast_topological_overlaps(node_count, a, b)
    null_weights, null_overlaps = null_edge_lists(node_count, graphs, replicas, seed)
    null_weights, null_overlaps = np.sort(np.concatenate(null_weights)), np.sort(np.concatenate(null_overlaps))
    weight_threshold, overlap_threshold = nearest_rank(null_weights, p_rnd), nearest_rank(null_overlaps, p_rnd)
    return dict(edge_from=a, edge_to=b, weight=weight, overlap=overlap,
                cls=classes_of(weight, overlap, weight_threshold, overlap_threshold),
                weight_threshold=weight_threshold, overlap_threshold=overlap_threshold, window_count=window_count,
                null_weights=null_weights, null_overlaps=null_overlaps)


def cumulative_clustering_profile(node_count, window_starts, offsets, edge_from, edge_to):
    """Per window: the mean networkx clustering over nodes 0..node_count-1 of the union of the
    windows so far, summed in node order."""
    graph = nx.Graph()
    graph.add_nodes_from(range(node_count))
    profile = []
    for w in range(len(window_starts)):
        graph.add_edges_from(zip(edge_from[offsets[w]:offsets[w + 1]], edge_to[offsets[w]:offsets[w + 1]]))
        clustering = nx.clustering(graph)
        total = 0.0
        for x in range(node_count):
            total += clustering[x]
        profile.append(total / node_count if node_count else 0.0)
    return profile
