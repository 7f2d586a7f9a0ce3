import igraph
import networkx as nx
import numpy as np
import pytest

import korvane._core as core

F32 = np.float32


def u32(values):
    return np.asarray(values, dtype=np.uint32)


def graph_with_hubs(rng, node_count, hubs, hub_degree, leaf_edges):
    """A random simple graph: hubs joined to each other and to many nodes, plus sparse edges,
    listed in random order and orientation."""
    edges = set()
    hub_ids = rng.choice(node_count, hubs, replace=False)
    for i, h in enumerate(hub_ids):
        for other in hub_ids[i + 1:]:
            edges.add((min(h, other), max(h, other)))
        for x in rng.choice(node_count, int(hub_degree * rng.uniform(0.5, 1.5)), replace=False):
            if x != h:
                edges.add((min(h, x), max(h, x)))
    while len(edges) < leaf_edges:
        a, b = rng.integers(0, node_count, 2)
        if a != b:
            edges.add((min(a, b), max(a, b)))
    edges = np.array(sorted(edges), dtype=np.uint32)
    edges = edges[rng.permutation(len(edges))]
    flip = rng.random(len(edges)) < 0.5
    edges[flip] = edges[flip][:, ::-1]
    return edges[:, 0].copy(), edges[:, 1].copy()


@pytest.fixture(scope="module", params=[(0, 3_000), (1, 2_500), (2, 200)], ids=["3000 nodes", "2500 nodes", "200 nodes"])
def random_graph(request):
    seed, node_count = request.param
    rng = np.random.default_rng(seed)
    edge_from, edge_to = graph_with_hubs(rng, node_count, hubs=6, hub_degree=node_count // 4, leaf_edges=8 * node_count)
    return node_count, edge_from, edge_to


@pytest.mark.parametrize("self_loop", [False, True], ids=["simple", "with a self loop"])
def test_overlaps_and_clustering_equal_networkx(random_graph, self_loop):
    node_count, edge_from, edge_to = random_graph
    g = nx.Graph()
    g.add_nodes_from(range(node_count))
    g.add_edges_from(zip(edge_from.tolist(), edge_to.tolist()))
    jaccard = np.array([p for _, _, p in nx.jaccard_coefficient(g, list(zip(edge_from.tolist(), edge_to.tolist())))])
    by_node = nx.clustering(g)
    clustering = np.array([by_node[x] for x in range(node_count)])
    if self_loop:
        # A loop on one more node changes no other value but makes the graph a
        # multigraph, which is measured by merges and bit rows instead.
        edge_from, edge_to = np.append(edge_from, u32([node_count])), np.append(edge_to, u32([node_count]))
        node_count += 1
        jaccard, clustering = np.append(jaccard, 1.0), np.append(clustering, 0.0)

    overlaps = core.recast_topological_overlaps(node_count, edge_from, edge_to)
    assert overlaps.dtype == np.float32
    assert overlaps.tobytes() == jaccard.astype(np.float32).tobytes()
    coefficients = core.recast_local_clustering_coefficients(node_count, edge_from, edge_to)
    assert coefficients.dtype == np.float64
    assert coefficients.tobytes() == clustering.tobytes()
    both = core.contact_graph_metrics(node_count, edge_from, edge_to)
    assert both[0].tobytes() == clustering.tobytes()
    assert both[1].tobytes() == overlaps.astype(np.float64).tobytes()


def test_overlaps_and_clustering_agree_with_igraph(random_graph):
    node_count, edge_from, edge_to = random_graph
    pairs = list(zip(edge_from.tolist(), edge_to.tolist()))
    g = igraph.Graph(n=node_count, edges=pairs)
    # igraph's closed neighbourhoods hold both endpoints: s = (c + 2) / (deg u + deg v - c),
    # which gives back the common neighbours c.
    closed = np.array(g.similarity_jaccard(pairs=pairs, loops=True))
    degree = np.array(g.degree())
    total = degree[edge_from] + degree[edge_to]
    common = np.rint((closed * total - 2) / (1 + closed)).astype(np.int64)
    expected = common.astype(np.float32) / (total - common).astype(np.float32)
    overlaps = core.recast_topological_overlaps(node_count, edge_from, edge_to)
    assert overlaps.tobytes() == expected.tobytes()
    transitivity = np.array(g.transitivity_local_undirected(mode="zero"))
    np.testing.assert_allclose(core.recast_local_clustering_coefficients(node_count, edge_from, edge_to),
                               transitivity, rtol=1e-15, atol=0)


def test_more_isolated_nodes_change_no_overlap(random_graph):
    node_count, edge_from, edge_to = random_graph
    base = core.recast_topological_overlaps(node_count, edge_from, edge_to)
    for more in (node_count + 1, 5_000, 70_000):
        assert core.recast_topological_overlaps(more, edge_from, edge_to).tobytes() == base.tobytes()


THIRD = F32(1) / F32(3)
TWO_HUBS = [(0, 1)] + [(h, k) for k in range(2, 66) for h in (0, 1)]
CASES = {
    # name: (node_count, edges, overlaps, coefficients)
    "triangle": (3, [(0, 1), (1, 2), (0, 2)], [THIRD] * 3, [1.0] * 3),
    "single edge, isolated node": (3, [(0, 1)], [0.0], [0.0] * 3),
    "complete graph on four nodes": (4, [(a, b) for a in range(4) for b in range(a + 1, 4)], [0.5] * 6, [1.0] * 4),
    "star": (6, [(0, k) for k in range(1, 6)], [0.0] * 5, [0.0] * 6),
    # Nodes 0 and 1 get bit rows (degree 65 >= 64), the others do not.
    "two hubs": (66, TWO_HUBS, [F32(64 / 66)] + [F32(1 / 66)] * 128, [2 / 65, 2 / 65] + [1.0] * 64),
    # The same beside a self loop: two rows, one row and merges give the same values.
    "two hubs by rows": (67, TWO_HUBS + [(66, 66)], [F32(64 / 66)] + [F32(1 / 66)] * 128 + [1.0],
                         [2 / 65, 2 / 65] + [1.0] * 64 + [0.0]),
    "same edge both ways": (3, [(0, 1), (1, 2), (0, 2), (1, 0)], [0.2, 0.25, 0.25, 0.2], [2 / 3, 2 / 3, 1.0]),
    "repeated edge": (3, [(0, 1), (1, 2), (0, 2), (0, 1)], [0.2, 0.25, 0.25, 0.2], [2 / 3, 2 / 3, 1.0]),
    "self loop": (2, [(0, 0), (0, 1)], [1.0, THIRD], [2 / 3, 0.0]),
    # A list tested against a hub's row counts each of its entries: leaf 2 holds hub 1 twice.
    "repeated leaf edge against a hub's row": (66, TWO_HUBS + [(1, 2)], None, None),
}


@pytest.mark.parametrize("case", CASES)
def test_cases(case):
    node_count, edges, overlaps, coefficients = CASES[case]
    edge_from, edge_to = u32([e[0] for e in edges]), u32([e[1] for e in edges])
    got_overlaps = core.recast_topological_overlaps(node_count, edge_from, edge_to)
    got_coefficients = core.recast_local_clustering_coefficients(node_count, edge_from, edge_to)
    if overlaps is None:
        # Edge (0, 2): c = 2 entries of [0, 1, 1] in the row of 0, where a merge would find 1.
        assert got_overlaps[TWO_HUBS.index((0, 2))] == F32(2) / F32(65 + 3 - 2)
        return
    assert got_overlaps.tobytes() == np.array(overlaps, dtype=np.float32).tobytes()
    assert got_coefficients.tobytes() == np.array(coefficients, dtype=np.float64).tobytes()


def test_empty_graph():
    empty = u32([])
    assert core.recast_topological_overlaps(0, empty, empty).dtype == np.float32
    assert core.recast_topological_overlaps(0, empty, empty).size == 0
    assert core.recast_local_clustering_coefficients(0, empty, empty).dtype == np.float64
    coefficients, overlaps = core.contact_graph_metrics(0, empty, empty)
    assert (coefficients.dtype, coefficients.size, overlaps.dtype, overlaps.size) == (np.float64, 0, np.float64, 0)
    assert core.recast_local_clustering_coefficients(3, empty, empty).tolist() == [0.0] * 3


FUNCTIONS = [core.recast_topological_overlaps, core.recast_local_clustering_coefficients, core.contact_graph_metrics]
STRIDED = np.arange(4, dtype=np.uint32)[::2]
ERRORS = [
    # (node_count, edge_from, edge_to, exception, message), in the order the checks run.
    (0, u32([0]), u32([1]), ValueError, "edge endpoints must be smaller than node_count"),
    (5, u32([0, 1]), u32([4, 5]), ValueError, "edge endpoints must be smaller than node_count"),
    (1, u32([0, 9]), u32([0, 9, 9]), ValueError, "edge_from and edge_to must have the same length"),
    (4, STRIDED, u32([0, 1, 2]), TypeError, "The given array is not contiguous or is misaligned."),
    (4, u32([0, 1]), STRIDED, TypeError, "The given array is not contiguous or is misaligned."),
    (4, np.array([0], np.int64), u32([1]), TypeError, "^argument 'edge_from'"),
    (4, u32([0]), [1], TypeError, "^argument 'edge_to'"),
    ("4", u32([0]), u32([1]), TypeError, "^argument 'node_count'"),
    (-1, u32([0]), u32([1]), OverflowError, None),
]


@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize("node_count, edge_from, edge_to, kind, message", ERRORS)
def test_errors(function, node_count, edge_from, edge_to, kind, message):
    with pytest.raises(kind) as info:
        function(node_count, edge_from, edge_to)
    if message is not None and message.startswith("^"):
        assert str(info.value).startswith(message[1:])
    elif message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize("node_count", [2**64 - 1, 2**63, 2**40])
def test_node_count_too_large_is_memory_error(function, node_count):
    with pytest.raises(MemoryError):
        function(node_count, u32([0, 1]), u32([1, 2]))
