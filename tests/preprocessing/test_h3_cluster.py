"""h3_cluster_labels_arrow against connected components built with the h3 package."""
from collections import Counter

import h3
import networkx as nx
import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core

H3 = h3.api.basic_int


def reference_labels(lat, lng, ends, res, min_samples):
    labels, start = [], 0
    for end in ends:
        cells = [H3.latlng_to_cell(a, b, res) for a, b in zip(lat[start:end], lng[start:end])]
        counts = Counter(cells)
        dense = {c for c, k in counts.items() if k >= min_samples}
        g = nx.Graph()
        g.add_nodes_from(dense)
        g.add_edges_from((c, d) for c in dense for d in H3.grid_disk(c, 1) if d in dense and d != c)
        first = {c: cells.index(c) for c in dense}
        comps = sorted(nx.connected_components(g),
                       key=lambda comp: (-sum(counts[c] for c in comp), min(first[c] for c in comp)))
        label_of = {c: k for k, comp in enumerate(comps) for c in comp}
        labels += [label_of.get(c, -1) for c in cells]
        start = end
    return labels


def run(lat, lng, ends, res, min_samples):
    out = core.h3_cluster_labels_arrow(pa.array(lat, pa.float64()), pa.array(lng, pa.float64()),
                                       pa.array(ends, pa.uint64()), res, min_samples)
    out = pa.array(out)
    assert out.type == pa.int32() and out.null_count == 0
    return out.to_pylist()


@pytest.mark.parametrize("min_samples", [1, 3, 6])
def test_labels_match_connected_components(min_samples):
    rng = np.random.default_rng(min_samples)
    pent = H3.cell_to_latlng(H3.get_pentagons(7)[2])
    centres = [(48.85, 2.35), (-33.9, 151.2), pent, (10.0, 179.99)]
    lat, lng, ends = [], [], []
    for g in range(8):
        c = centres[g % len(centres)]
        n = int(rng.integers(0, 400))
        lat += (c[0] + rng.normal(0, 0.02, n)).tolist()
        lng += (c[1] + rng.normal(0, 0.02, n)).tolist()
        ends.append(len(lat))
    assert run(lat, lng, ends, 7, min_samples) == reference_labels(lat, lng, ends, 7, min_samples)


def test_pentagon_cluster_joins_its_five_neighbours():
    p = H3.get_pentagons(5)[4]
    cells = H3.grid_disk(p, 1)
    pts = [H3.cell_to_latlng(c) for c in cells for _ in range(2)]
    labels = run([a for a, _ in pts], [b for _, b in pts], [len(pts)], 5, 2)
    assert len(cells) == 6 and labels == [0] * 12


def test_sparse_cells_do_not_bridge_and_sizes_order_labels():
    row = [H3.cell_to_latlng(c) for c in H3.grid_path_cells(H3.latlng_to_cell(0, 0, 9), H3.latlng_to_cell(0, 0.02, 9))]
    a, mid, b = row[0], row[1], row[2]
    lat = [a[0]] * 2 + [mid[0]] + [b[0]] * 3 + [a[0]] * 2
    lng = [a[1]] * 2 + [mid[1]] + [b[1]] * 3 + [a[1]] * 2
    # Group 0: the larger b cluster is 0 though a comes first; labels restart in group 1.
    assert run(lat, lng, [6, 8], 9, 2) == [1, 1, -1, 0, 0, 0, 0, 0]
    assert run(lat, lng, [5, 8], 9, 2) == [0, 0, -1, 1, 1, -1, 0, 0]


@pytest.mark.parametrize("lat, lng, ends, res, min_samples, error, message", [
    ([1.0], [1.0], [1], 16, 1, ValueError, "H3 resolution must be between 0 and 15"),
    ([1.0], [1.0], [1], 256, 1, OverflowError, "out of range integral type conversion attempted"),
    ([1.0, 2.0], [1.0], [2], 5, 1, ValueError, "latitude and longitude arrays must have the same length"),
    ([1.0], [1.0], [1], 5, 0, ValueError, "min_samples must be at least 1"),
    ([1.0] * 5, [1.0] * 5, [3, 2, 5], 5, 1, ValueError, "group_ends must be sorted and end at the coordinate length"),
    ([1.0] * 5, [1.0] * 5, [2, 4], 5, 1, ValueError, "group_ends must be sorted and end at the coordinate length"),
    ([1.0], [1.0], [], 5, 1, ValueError, "group_ends must be sorted and end at the coordinate length"),
    ([1.0, 2.0, float("nan")], [1.0, 2.0, 5.0], [3], 5, 1, ValueError, "invalid latitude/longitude at row 2: (NaN, 5)"),
    ([1.0, 2.5], [float("-inf"), 2.0], [2], 5, 1, ValueError, "invalid latitude/longitude at row 0: (1, -inf)"),
])
def test_errors(lat, lng, ends, res, min_samples, error, message):
    with pytest.raises(error) as info:
        run(lat, lng, ends, res, min_samples)
    assert str(info.value) == message


def test_edges():
    assert run([], [], [], 5, 1) == [] and run([], [], [0, 0], 5, 1) == []
    assert run([1.0] * 5, [1.0] * 5, [0, 5], 5, 1) == [0] * 5
    assert run([1.0, 1.0, 40.0], [1.0, 1.0, 40.0], [3], 5, 3) == [-1, -1, -1]
    with pytest.raises(ValueError, match="^Arrow array for latitudes must not contain nulls$"):
        core.h3_cluster_labels_arrow(pa.array([1.0, None]), pa.array([1.0, 1.0]), pa.array([2], pa.uint64()), 5, 1)
    with pytest.raises(ValueError, match="^expected uint64 Arrow array for group_ends$"):
        core.h3_cluster_labels_arrow(pa.array([1.0]), pa.array([1.0]), pa.array([1]), 5, 1)
    with pytest.raises(TypeError, match="^argument 'min_samples'"):
        core.h3_cluster_labels_arrow(pa.array([1.0]), pa.array([1.0]), pa.array([1], pa.uint64()), 5, "1")


def test_labels_identical_for_one_and_eight_threads(same_for_thread_counts):
    same_for_thread_counts(
        """
        import numpy as np, pyarrow as pa, korvane._core as core
        rng = np.random.default_rng(9)
        lat, lng = rng.normal(45, 0.05, 50_000), rng.normal(7, 0.05, 50_000)
        ends = pa.array(np.arange(1, 101, dtype=np.uint64) * 500)
        print(pa.array(core.h3_cluster_labels_arrow(pa.array(lat), pa.array(lng), ends, 9, 3)).to_pylist()[::97])
        """
    )
