import h3
import numpy as np
import pytest

import korvane._testhooks as hooks
from measures.stvd_reference import candidate_graph


def native_graph(a, b, alpha, period):
    """The hook's graph as ((offsets, indices, float32 costs) of rows, the same of columns)."""
    cols = [[p[k] for p in a] for k in range(3)] + [[p[k] for p in b] for k in range(3)]
    rows, columns = hooks.stvd_candidate_graph(*cols, alpha, period)
    return [(o, i, np.array(c, dtype=np.float32)) for o, i, c in (rows, columns)]


def scatter(rng, lat, lng, n, spread_deg, times=(0.0, 1440.0)):
    return [(float(lat + rng.normal(0, spread_deg)), float(lng + rng.normal(0, spread_deg)),
             float(rng.uniform(*times))) for _ in range(n)]


def city_with_outliers(rng):
    a = scatter(rng, 48.85, 2.35, 60, 0.05) + [(58.0, 2.35, 100.0), (48.85, 16.0, 700.0)]
    b = scatter(rng, 48.85, 2.35, 50, 0.05) + [(39.9, 2.35, 1300.0)]
    # 100 points of B in the cell of one point of A, so that the cut at 64 bites.
    b += [(48.9 + 1e-5 * (k % 10), 2.4 + 1e-5 * (k // 10), float(k * 14)) for k in range(100)]
    a += [(48.9, 2.4, 0.0)]
    return a, b


def pentagon(rng):
    lat, lng = h3.cell_to_latlng(sorted(h3.get_pentagons(8))[3])
    return scatter(rng, lat, lng, 30, 0.02), scatter(rng, lat, lng, 25, 0.02)


def antimeridian(rng):
    a = [(lat, ((lng + 180.0) % 360.0) - 180.0, t) for lat, lng, t in scatter(rng, -17.0, 179.99, 30, 0.03)]
    b = [(lat, ((lng + 180.0) % 360.0) - 180.0, t) for lat, lng, t in scatter(rng, -17.0, 179.99, 30, 0.03)]
    return a, b


CASES = [
    ("city and outliers 1,000 km away", city_with_outliers, 10.0, 1440.0),
    ("around a pentagon", pentagon, 10.0, 1440.0),
    ("across the antimeridian", antimeridian, 3.0, 1440.0),
    ("negative times, other cycle", lambda r: (scatter(r, 35.0, 139.7, 40, 0.02, (-500.0, 200.0)),
                                                scatter(r, 35.0, 139.7, 40, 0.02, (-500.0, 200.0))), -2.0, 168.0),
    # alpha x period overflows: the time terms are infinite, or NaN where the gap is 0.
    ("overflowing scale", lambda r: city_with_outliers(r), 1e308, 1440.0),
]


@pytest.mark.parametrize("make, alpha, period", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_graph_matches_transcription(make, alpha, period):
    a, b = make(np.random.default_rng(7))
    expected = candidate_graph(a, b, alpha, period)
    (row_off, row_idx, row_cost), (col_off, col_idx, col_cost) = native_graph(a, b, alpha, period)
    edges = len(expected)

    for offsets, n in ((row_off, len(a)), (col_off, len(b))):
        assert len(offsets) == n + 1 and offsets[0] == 0 and offsets[-1] == edges
        assert all(x < y for x, y in zip(offsets, offsets[1:])), "an empty row or column"

    rows = {(i, row_idx[k]): row_cost[k] for i in range(len(a)) for k in range(row_off[i], row_off[i + 1])}
    cols = {(col_idx[k], j): col_cost[k] for j in range(len(b)) for k in range(col_off[j], col_off[j + 1])}
    assert len(rows) == len(cols) == edges, "a repeated pair"
    for offsets, idx in ((row_off, row_idx), (col_off, col_idx)):
        assert all(idx[k] < idx[k + 1] for s in range(len(offsets) - 1) for k in range(offsets[s], offsets[s + 1] - 1))

    assert sorted(rows) == sorted(expected)
    keys = sorted(expected)
    want = np.array([expected[k] for k in keys], dtype=np.float32).view(np.uint32)
    assert np.array_equal(np.array([rows[k] for k in keys], dtype=np.float32).view(np.uint32), want)
    assert np.array_equal(np.array([cols[k] for k in keys], dtype=np.float32).view(np.uint32), want)


def test_single_points_far_apart_are_linked_by_the_fallback():
    (row_off, row_idx, row_cost), (col_off, _, _) = native_graph([(48.0, 2.0, 0.0)], [(57.0, 2.0, 0.0)], 10.0, 1440.0)
    assert (row_off, row_idx, col_off) == ([0, 1], [0], [0, 1])
    assert row_cost[0] == pytest.approx(1_000_755.6, rel=1e-6)
