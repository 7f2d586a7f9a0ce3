"""Social graphs against networkx and scipy.sparse; STS-EPR agents against a NumPy transcription."""

import networkx as nx
import numpy as np
import scipy.sparse

import korvane._core as core
from common import best_seconds, report
from peers import numpy_sts_epr_agents


def scipy_csr(srcs, dsts, n):
    keep = (srcs < n) & (dsts < n) & (srcs != dsts)
    m = scipy.sparse.coo_matrix((np.ones(keep.sum(), dtype=np.int8), (srcs[keep], dsts[keep])), shape=(n, n))
    m = (m + m.T).tocsr()
    m.sum_duplicates()
    m.sort_indices()
    return m.indptr, m.indices


def main(nodes=100_000, edges=10_000_000, agents=10_000, days=30, n_places=1_000, peer_agents=200):
    radius = (10.0 / (np.pi * nodes)) ** 0.5  # about ten neighbours each
    ours = best_seconds(lambda: core.model_social_graph_random_geometric_arrow(nodes, radius, 1), repeat=3)
    peer = best_seconds(lambda: nx.random_geometric_graph(nodes, radius, seed=1), repeat=1)
    report(f"model_social_graph_random_geometric_arrow, {nodes:,} nodes, radius {radius:.4f} (target 3x)", "korvane",
           ours, {"networkx.random_geometric_graph": peer})

    rng = np.random.default_rng(0)
    srcs, dsts = rng.integers(0, nodes, edges), rng.integers(0, nodes, edges)
    ours = best_seconds(lambda: core.model_social_graph_edges_to_csr_arrow(srcs, dsts, nodes), repeat=3)
    peer = best_seconds(lambda: scipy_csr(srcs, dsts, nodes), repeat=3)
    report(f"model_social_graph_edges_to_csr_arrow, {edges:,} edges, {nodes:,} nodes (target 3x)", "korvane", ours,
           {"scipy.sparse coo + transpose + tocsr": peer})

    lat, lng = rng.uniform(45.0, 46.5, n_places), rng.uniform(6.0, 10.0, n_places)
    rel = rng.uniform(1, 1000, n_places)
    m = rng.exponential(size=(48, 48)) * (rng.random((48, 48)) < 0.2)
    cdf = core.markov_diary_build_cdf(core.markov_diary_normalize(m.ravel()))
    ts, locs, starts, ends = core.markov_diary_batch_generate(cdf, days * 24, 0, agents, 7)
    starts, ends = np.asarray(starts), np.asarray(ends)
    graph = [np.asarray(g) for g in core.model_social_graph_random_geometric(agents, 0.02, 3)]
    args = (0.6, 0.21, 0.3, 0, days * 86_400, 3_600, 6 * 3_600)
    ours = best_seconds(lambda: core.model_sts_epr_simulate_agents(
        lat, lng, rel, np.zeros(0), *graph, ts, locs, starts, ends, *args, agents, 1), repeat=3)
    sub = [np.asarray(g) for g in core.model_social_graph_random_geometric(peer_agents, 0.02 * (agents / peer_agents) ** 0.5, 3)]
    peer = best_seconds(lambda: numpy_sts_epr_agents(lat, lng, rel, *sub, ts, locs, starts[:peer_agents],
                                                      ends[:peer_agents], *args, 1), repeat=1) * (agents / peer_agents)
    report(f"model_sts_epr_simulate_agents, {agents:,} agents x {days} days, {n_places:,} places (target 50x)",
           "korvane", ours, {f"numpy transcription (x{agents // peer_agents} of {peer_agents} agents)": peer})


if __name__ == "__main__":
    main()
