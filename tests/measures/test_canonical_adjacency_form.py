import random

import networkx as nx
import pytest

import korvane._core as core
from measures.motif_reference import motif_code

NODES = 1 << 36


@pytest.mark.parametrize(
    "n,edges,expected",
    [
        (0, [], 0),
        (1, [], 68_719_476_736),
        (1, [(0, 0)], 68_719_476_737),
        (2, [(0, 1)], 137_438_953_476),
        (2, [(1, 0)], 137_438_953_474),
        (2, [(0, 1), (1, 0)], 137_438_953_478),
        (3, [], 206_158_430_208),
        (3, [(0, 1), (1, 2), (2, 0)], 206_158_430_348),
        (3, [(0, 2), (2, 1), (1, 0)], 206_158_430_348),
        (3, [(0, 1), (1, 2)], 206_158_430_344),
        # Home stays node 0: a path into home is not a path out of it.
        (3, [(2, 1), (1, 0)], 206_158_430_242),
        (3, [(1, 2)], 3 * NODES + 8),
        (3, [(0, 1)], 3 * NODES + 128),
        (3, [(0, 2)], 3 * NODES + 128),
        # Isomorphic to 0 -> 1 only by moving home, so a different code.
        (3, [(1, 0)], 3 * NODES + 32),
        (4, [(0, 1), (0, 2), (0, 3)], 274_877_935_616),
        (6, [], 412_316_860_416),
        (3, [(0, 1), (0, 1), (0, 1)], 3 * NODES + 128),
    ],
)
def test_worked_codes(n, edges, expected):
    assert core.canonical_adjacency_form(n, edges) == expected
    assert core.canonical_adjacency_form(edges=edges, n_nodes=n) == expected


def test_empty_graphs():
    for n in range(1, 7):
        assert core.canonical_adjacency_form(n, []) == n << 36


def random_graph(rng, n):
    return [(a, b) for a in range(n) for b in range(n) if rng.random() < rng.choice((0.1, 0.3, 0.6))]


def same_up_to_relabelling_keeping_home(n, e1, e2):
    g1, g2 = nx.DiGraph(), nx.DiGraph()
    for g, edges in ((g1, e1), (g2, e2)):
        g.add_nodes_from(range(n))
        g.add_edges_from(edges)
        nx.set_node_attributes(g, {v: v == 0 for v in range(n)}, "home")
    return nx.is_isomorphic(g1, g2, node_match=lambda a, b: a["home"] == b["home"])


def test_equal_codes_exactly_for_home_keeping_isomorphism():
    rng = random.Random(11)
    for _ in range(300):
        n = rng.randint(1, 6)
        e1 = random_graph(rng, n)
        if rng.random() < 0.5:
            # A relabelled copy keeping node 0, so that the equal side is well covered.
            p = [0] + rng.sample(range(1, n), n - 1)
            e2 = [(p[a], p[b]) for a, b in e1]
            if rng.random() < 0.3 and e2:
                e2 = e2[:-1]
        else:
            e2 = random_graph(rng, n)
        c1 = core.canonical_adjacency_form(n, e1)
        c2 = core.canonical_adjacency_form(n, e2)
        assert c1 == motif_code(n, e1)
        assert (c1 == c2) == same_up_to_relabelling_keeping_home(n, e1, e2), (n, e1, e2)


@pytest.mark.parametrize(
    "args,error,message",
    [
        ((7, []), ValueError, "This optimized function supports at most 6 nodes"),
        ((7, [(0, 1)]), ValueError, "This optimized function supports at most 6 nodes"),
        ((-1, []), OverflowError, "out of range integral type conversion attempted"),
        ((1 << 32, []), OverflowError, "out of range integral type conversion attempted"),
        ((3, [[0, 1]]), TypeError, "argument 'edges': 'list' object is not an instance of 'tuple'"),
        ((3, [(0, 1, 2)]), ValueError, "expected tuple of length 2, but got tuple of length 3"),
        ((3, {(0, 1)}), TypeError, "argument 'edges': 'set' object is not an instance of 'Sequence'"),
        ((3, iter([(0, 1)])), TypeError, "argument 'edges': "),
        ((3, "ab"), TypeError, "argument 'edges': "),
        ((3, [(0, -1)]), OverflowError, "out of range integral type conversion attempted"),
        ((3, [(0, "1")]), TypeError, "argument 'edges': "),
        (("3", []), TypeError, "argument 'n_nodes': "),
        # The edge list is converted before the node count is checked.
        ((9, [(0, 1, 2)]), ValueError, "expected tuple of length 2, but got tuple of length 3"),
        # Nodes at or above n_nodes would land on another edge's bit or beyond the matrix.
        ((3, [(0, 3)]), ValueError, "edge nodes must be below n_nodes"),
        ((2, [(5, 0)]), ValueError, "edge nodes must be below n_nodes"),
        ((0, [(0, 0)]), ValueError, "edge nodes must be below n_nodes"),
    ],
)
def test_errors(args, error, message):
    with pytest.raises(error) as info:
        core.canonical_adjacency_form(*args)
    assert str(info.value).startswith(message)


def test_tuple_of_edges_is_a_sequence():
    assert core.canonical_adjacency_form(2, ((0, 1), (1, 0))) == 137_438_953_478


def test_argument_count():
    with pytest.raises(TypeError):
        core.canonical_adjacency_form(3)


@pytest.mark.parametrize("value", [1 << 63, 1 << 70, -(1 << 70)])
def test_integers_beyond_64_bits_raise_the_interpreters_overflow(value):
    with pytest.raises(OverflowError) as info:
        core.canonical_adjacency_form(value, [])
    assert str(info.value) != "out of range integral type conversion attempted"
