"""H3 conversions, boundaries and polygon coverings against the h3 package."""
import math

import h3
import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core

H3 = h3.api.basic_int
NO_CELL = 18446744073709551615


def hard_points(n, seed):
    """Uniform points on the sphere plus points crowding the poles, the
    antimeridian, the pentagons and the icosahedron face edges."""
    rng = np.random.default_rng(seed)
    lat = np.degrees(np.arcsin(rng.uniform(-1, 1, n)))
    lng = rng.uniform(-180, 180, n)
    m = n // 8
    poles = np.concatenate([rng.uniform(89.0, 90.0, m // 2), rng.uniform(-90.0, -89.0, m - m // 2)])
    anti = rng.uniform(-80, 80, m), np.concatenate([rng.uniform(179.9, 180, m // 2), rng.uniform(-180, -179.9, m - m // 2)])
    pents = np.array([H3.cell_to_latlng(p) for p in H3.get_pentagons(0)])
    pick = rng.integers(0, 12, m)
    near_pent = pents[pick] + rng.normal(0, 0.05, (m, 2))
    # Face edges: great-circle arcs between neighbouring pentagons (icosahedron edges).
    xyz = np.array([[math.cos(math.radians(a)) * math.cos(math.radians(b)),
                     math.cos(math.radians(a)) * math.sin(math.radians(b)), math.sin(math.radians(a))] for a, b in pents])
    edges = [(i, j) for i in range(12) for j in range(i + 1, 12) if xyz[i] @ xyz[j] > 0.4]
    e = rng.integers(0, len(edges), m)
    t = rng.uniform(0, 1, m)[:, None]
    p = xyz[[edges[k][0] for k in e]] * (1 - t) + xyz[[edges[k][1] for k in e]] * t + rng.normal(0, 1e-4, (m, 3))
    p /= np.linalg.norm(p, axis=1)[:, None]
    edge_lat, edge_lng = np.degrees(np.arcsin(p[:, 2])), np.degrees(np.arctan2(p[:, 1], p[:, 0]))
    lat = np.concatenate([lat, poles, anti[0], near_pent[:, 0], edge_lat])
    lng = np.concatenate([lng, rng.uniform(-180, 180, m), anti[1], near_pent[:, 1], edge_lng])
    return lat, lng


@pytest.mark.parametrize("res", range(16))
def test_cells_and_centres_match_the_reference_grid(res):
    lat, lng = hard_points(16_000, res)
    cells = core.latlng_to_h3_numpy(lat, lng, res)
    expected = np.array([H3.latlng_to_cell(a, b, res) for a, b in zip(lat.tolist(), lng.tolist())], np.uint64)
    assert np.array_equal(cells, expected)
    c_lat, c_lng = core.h3_to_latlng_arrow(pa.array(cells))
    ref = np.array([H3.cell_to_latlng(int(c)) for c in cells])
    dlat = np.abs(pa.array(c_lat).to_numpy() - ref[:, 0])
    dlng = np.abs(pa.array(c_lng).to_numpy() - ref[:, 1])
    dlng = np.minimum(dlng, 360 - dlng) * np.cos(np.radians(ref[:, 0]))
    # Within a degree of a pole the latitude comes from asin near 1, which
    # magnifies last-bit differences of its argument by 1 / cos(lat); compare
    # there what asin was given.
    polar = np.abs(ref[:, 0]) > 89
    assert dlat[~polar].max() <= 1e-12 and dlng.max() <= 1e-12
    assert (dlat * np.cos(np.radians(ref[:, 0])))[polar].max(initial=0) <= 1e-13


@pytest.mark.parametrize("res", [0, 9, 15])
def test_far_out_coordinates_match_the_reference_grid(res):
    rng = np.random.default_rng(20 + res)
    sign = lambda: rng.choice([-1.0, 1.0], 10_000)
    lat = 10 ** rng.uniform(0, 300, 10_000) * sign()
    lng = 10 ** rng.uniform(0, 300, 10_000) * sign()
    lat[:8] = [1e308, -1e308, 95.0, -0.0, 5e-324, 90.0, -90.0, 720.5]
    lng[:8] = [-1e308, 1e20, 200.0, 180.0, -180.0, 1e300, 360.0, -540.0]
    cells = core.latlng_to_h3_numpy(lat, lng, res)
    expected = np.array([H3.latlng_to_cell(a, b, res) for a, b in zip(lat.tolist(), lng.tolist())], np.uint64)
    assert np.array_equal(cells, expected)


def test_boundaries_have_the_reference_vertices_in_order():
    rng = np.random.default_rng(5)
    cells = list(H3.get_res0_cells())
    for b in H3.get_res0_cells():
        cells += H3.cell_to_children(b, 1)
    for res in range(16):
        cells += H3.get_pentagons(res)
        lat, lng = hard_points(200, 100 + res)
        cells += [H3.latlng_to_cell(a, b, res) for a, b in zip(lat.tolist(), lng.tolist())]
    rings = core.h3_cells_to_boundaries(cells)
    for cell, ring in zip(cells, rings):
        ref = [(b, a) for a, b in H3.cell_to_boundary(cell)]
        assert len(ring) == len(ref) + 1 and ring[0] == ring[-1]
        got, want = np.array(ring[:-1]), np.array(ref)
        dlng = np.abs(got[:, 0] - want[:, 0])
        assert np.minimum(dlng, 360 - dlng).max() < 1e-9 and np.abs(got[:, 1] - want[:, 1]).max() < 1e-9


def test_validity_agrees_on_random_values():
    rng = np.random.default_rng(11)
    raw = rng.integers(0, 2**63, 20_000, dtype=np.uint64) * np.uint64(2) + rng.integers(0, 2, 20_000, dtype=np.uint64)
    # Values that pass the mode and reserved bits, so that the later rules are exercised.
    shaped = (np.uint64(1) << np.uint64(59)) | (rng.integers(0, 16, 20_000, dtype=np.uint64) << np.uint64(52)) | \
        (rng.integers(0, 128, 20_000, dtype=np.uint64) << np.uint64(45)) | rng.integers(0, 2**45, 20_000, dtype=np.uint64)
    cells = np.array([H3.latlng_to_cell(10.0, 20.0, r) for r in range(16)] + H3.get_pentagons(7), np.uint64)
    digits = rng.integers(0, 8, 2000, dtype=np.uint64) << np.uint64(3) * rng.integers(0, 15, 2000, dtype=np.uint64)
    mutated = cells[rng.integers(0, len(cells), 2000)] ^ digits
    values = np.concatenate([raw, shaped, mutated])
    lat, _ = core.h3_to_latlng_arrow(pa.array(values))
    valid = ~pa.array(lat).is_null().to_numpy(zero_copy_only=False)
    expected = np.array([H3.is_valid_cell(int(v)) for v in values])
    assert expected.sum() > 100
    assert np.array_equal(valid, expected)


def box(w, s, e, n):
    return [(w, s), (e, s), (e, n), (w, n), (w, s)]


POLYGONS = {
    "small": ([box(-122.42, 37.77, -122.40, 37.79)], 9),
    "large": ([box(-10, 35, 30, 60)], 4),
    "hole": ([box(0, 0, 10, 10), box(3, 3, 7, 7)], 5),
    "antimeridian": ([[(170, -10), (-170, -10), (-170, 10), (170, 10)]], 4),
    "antimeridian hole": ([[(170, -10), (-170, -10), (-170, 10), (170, 10)], [(178, -2), (-178, -2), (-178, 2), (178, 2)]], 5),
    "triangle": ([[(0, 0), (20, 1), (5, 30), (0, 0)]], 3),
    "pentagon": ([box(5.5, 64.7, 15.5, 64.8)], 6),
    "thin": ([[(0, 0), (40, 0.3), (40, 0.31), (0, 0.01)]], 5),
    "tiny": ([[(1.0, 1.0), (1.00001, 1.0), (1.00001, 1.00001), (1.0, 1.0)]], 5),
    "continent at res 0": ([box(-60, -40, 60, 40)], 0),
    "pole to pole": ([[(0, -90), (10, -90), (10, 90), (0, 90)]], 3),
    "near the south pole": ([[(-179, -89), (179, -89), (179, -85), (-179, -85)]], 5),
    "wide antimeridian jump": ([[(100, -10), (-100, -10), (-100, 10), (100, 10)]], 3),
    "full-width band": ([[(-180, -60), (180, -60), (180, 60), (-180, 60)]], 2),
}


@pytest.mark.parametrize("name", POLYGONS)
def test_polygon_covering_matches_the_reference(name):
    rings, res = POLYGONS[name]
    shape = h3.LatLngPoly(*[[(lat, lng) for lng, lat in ring] for ring in rings])
    expected = sorted(H3.h3shape_to_cells(shape, res))
    assert core.h3_polygons_to_cells([rings], res) == expected


def test_polygons_together_are_sorted_and_unique():
    a, b = box(0, 0, 2, 2), box(1, 1, 3, 3)
    cells = core.h3_polygons_to_cells([[b], [a]], 6)
    assert cells == sorted(set(core.h3_polygons_to_cells([[a]], 6)) | set(core.h3_polygons_to_cells([[b]], 6)))
    assert core.h3_polygons_to_cells([[box(0, 0, 1, 1), box(-1, -1, 2, 2)]], 6) == []
    assert core.h3_polygons_to_cells([[[(0, 0), (1, 0), (1, 1), (0, 1)]]], 6) == core.h3_polygons_to_cells([[box(0, 0, 1, 1)]], 6)


@pytest.mark.parametrize("polygons, error, message", [
    ([[]], ValueError, "polygon must have an exterior ring"),
    ([[[(0, 0), (1, 0), (0, 0)]]], ValueError, "polygon exterior ring must have at least four coordinates"),
    ([[box(0, 0, 1, 1), [(0, 0), (1, 0), (0, 0)]]], ValueError, "polygon interior ring must have at least four coordinates"),
    ([[[(0, 0), (1, float("nan")), (1, 1), (0, 0)]]], ValueError, "every coordinate of the exterior must be valid"),
    ([[[(0, 0), (400, 0), (1, 1), (0, 0)]]], ValueError, "every coordinate of the exterior must be valid"),
    ([[[[0, 0], [1, 0], [1, 1], [0, 0]]]], TypeError, "argument 'polygons'"),
    ("abc", TypeError, "argument 'polygons'"),
    ([[[(0, 0, 0)]]], ValueError, "expected tuple of length 2, but got tuple of length 3"),
])
def test_polygon_errors(polygons, error, message):
    with pytest.raises(error) as info:
        core.h3_polygons_to_cells(polygons, 5)
    assert str(info.value).startswith(message)


@pytest.mark.parametrize("ring", [box(-170, -80, 170, 80), [(0, 0), (170, 0), (170, 1e-9), (0, 1e-9)]])
def test_huge_covering_is_a_memory_error(ring):
    # A vast area, or a boundary too long to trace at this resolution.
    with pytest.raises(MemoryError, match="^the covering would pass 67108864 cells, the most a call may visit"):
        core.h3_polygons_to_cells([[ring]], 15)


@pytest.mark.parametrize("value, reason", [
    (0, "invalid index mode"),
    (NO_CELL, "tainted reserved bits"),
    (0x80F5FFFFFFFFFFF, "invalid base cell"),
    (0x8928308280FFFF0, "invalid unused direction pattern"),
    (0x8101FFFFFFFFFFF, "unexpected unused direction"),
    (0x81087FFFFFFFFFF, "pentagonal cell index with a deleted subsequence"),
])
def test_boundary_of_invalid_cell_names_the_rule(value, reason):
    with pytest.raises(ValueError, match=rf"^invalid cell index \(got Some\({value}\)\): {reason}$"):
        core.h3_cells_to_boundaries([0x8928308280FFFFF, value])


def test_boundary_vertex_counts():
    hexagon, pentagon = H3.latlng_to_cell(48.85, 2.35, 8), H3.get_pentagons(8)[0]
    assert [len(r) for r in core.h3_cells_to_boundaries([hexagon, pentagon])] == [7, 6]
    assert core.h3_cells_to_boundaries([]) == [] and core.h3_polygons_to_cells([], 9) == []
    assert len(core.h3_cells_to_boundaries(np.array([hexagon], np.uint64))) == 1
    with pytest.raises(TypeError, match="^argument 'cells'"):
        core.h3_cells_to_boundaries("8928308280fffff")
    with pytest.raises(OverflowError):
        core.h3_cells_to_boundaries([-1])


def test_markers_and_nulls():
    lat = pa.array([10.0, None, float("nan"), 20.0, 95.0, 10.0])
    lng = pa.array([20.0, 30.0, 40.0, float("inf"), 20.0, 200.0])
    cells = pa.array(core.latlng_to_h3_arrow(lat, lng, 7))
    assert cells.type == pa.uint64()
    assert cells.is_null().to_pylist() == [False, True, True, True, False, False]
    assert cells[0].as_py() == H3.latlng_to_cell(10.0, 20.0, 7)
    assert cells[5].as_py() == H3.latlng_to_cell(10.0, 200.0, 7)
    out = core.latlng_to_h3_numpy(np.array([10.0, np.nan]), np.array([20.0, 1.0]), 7)
    assert out.dtype == np.uint64 and out.tolist() == [H3.latlng_to_cell(10.0, 20.0, 7), NO_CELL]
    c, clat, clng = (pa.array(x) for x in core.latlng_to_h3_centered_arrow(lat, lng, 7))
    assert c.equals(cells)
    back_lat, back_lng = (pa.array(x) for x in core.h3_to_latlng_arrow(cells))
    assert clat.equals(back_lat) and clng.equals(back_lng)
    assert clat.null_count == 3
    lat, lng = core.h3_to_latlng_arrow(pa.array([None, 0, NO_CELL, 0x8101FFFFFFFFFFF, H3.get_pentagons(3)[0]], pa.uint64()))
    assert pa.array(lat).is_null().to_pylist() == [True, True, True, True, False]
    assert pa.array(lng)[4].as_py() == pytest.approx(H3.cell_to_latlng(H3.get_pentagons(3)[0])[1], abs=1e-12)


def test_shapes_lengths_and_empties():
    assert len(pa.array(core.latlng_to_h3_arrow(pa.array([1.0] * 5), pa.array([2.0] * 3), 5))) == 3
    short = pa.array(core.latlng_to_h3_arrow(pa.array([1.0, None, 3.0]), pa.array([2.0, 2.0]), 5))
    assert short.is_null().to_pylist() == [False, True]
    with pytest.raises(ValueError, match="^latitudes and longitudes must have the same length$"):
        core.latlng_to_h3_arrow(pa.array([1.0, 2.0, 3.0]), pa.array([2.0, None]), 5)
    assert len(pa.array(core.latlng_to_h3_arrow(pa.array([], pa.float64()), pa.array([], pa.float64()), 5))) == 0
    assert core.latlng_to_h3_numpy(np.array([]), np.array([]), 0).dtype == np.uint64
    assert [len(pa.array(x)) for x in core.h3_to_latlng_arrow(pa.array([], pa.uint64()))] == [0, 0]
    with pytest.raises(TypeError, match="The given array is not contiguous or is misaligned."):
        core.latlng_to_h3_numpy(np.arange(10.0)[::2], np.arange(5.0), 5)
    assert len(core.latlng_to_h3_numpy(np.arange(10.0)[::2].copy(), np.arange(5.0), 5)) == 5
    with pytest.raises(TypeError, match="^argument 'longitudes'"):
        core.latlng_to_h3_numpy(np.arange(5.0), np.arange(5, dtype=np.float32), 5)
    with pytest.raises(TypeError, match="^argument 'latitudes'"):
        core.latlng_to_h3_numpy([1.0], np.arange(1.0), 5)


@pytest.mark.parametrize("res, error, message", [
    (16, ValueError, "H3 resolution must be between 0 and 15, got 16"),
    (-1, OverflowError, "out of range integral type conversion attempted"),
    (256, OverflowError, "out of range integral type conversion attempted"),
    (1.5, TypeError, "argument 'resolution'"),
])
def test_resolution_errors(res, error, message):
    for call in (lambda: core.latlng_to_h3_arrow(pa.array([1.0]), pa.array([1.0]), res),
                 lambda: core.latlng_to_h3_numpy(np.array([1.0]), np.array([1.0]), res),
                 lambda: core.h3_polygons_to_cells([], res)):
        with pytest.raises(error) as info:
            call()
        assert str(info.value).startswith(message)


def test_column_type_errors():
    with pytest.raises(ValueError, match="^expected float64 Arrow array for longitudes$"):
        core.latlng_to_h3_arrow(pa.array([1.0]), pa.array([1], pa.int64()), 5)
    with pytest.raises(ValueError, match="^expected uint64 Arrow array for cells$"):
        core.h3_to_latlng_arrow(pa.array([1.0]))
    # The resolution is checked before the column types.
    with pytest.raises(ValueError, match="got 16"):
        core.latlng_to_h3_arrow(pa.array([1]), pa.array([1]), 16)


def test_cells_identical_for_one_and_eight_threads(same_for_thread_counts):
    same_for_thread_counts(
        """
        import hashlib, numpy as np, pyarrow as pa, korvane._core as core
        rng = np.random.default_rng(3)
        lat, lng = rng.uniform(-90, 90, 200_001), rng.uniform(-180, 180, 200_001)
        cells = core.latlng_to_h3_numpy(lat, lng, 9)
        c, a, b = core.latlng_to_h3_centered_arrow(pa.array(lat), pa.array(lng), 9)
        print(hashlib.sha256(cells.tobytes() + pa.array(a).to_numpy().tobytes()).hexdigest())
        """
    )


def unit_vector(lat, lng):
    a, b = math.radians(lat), math.radians(lng)
    return np.array([math.cos(a) * math.cos(b), math.cos(a) * math.sin(b), math.sin(a)])


def separation(p, q):
    """The angle between two points, in degrees."""
    return math.degrees(np.linalg.norm(unit_vector(*p) - unit_vector(*q)))


def lat_lng(v):
    v = v / np.linalg.norm(v)
    return math.degrees(math.asin(v[2])), math.degrees(math.atan2(v[1], v[0]))


@pytest.mark.parametrize("res", [0, 1, 5, 9, 12, 15])
def test_cell_vertices_and_edge_midpoints_against_the_reference(res):
    # Points on an edge or a vertex belong to any cell that touches them: the
    # last bits of the projection decide, and they differ from the reference's.
    # A step of 1e-4 of the way toward the centre takes them inside.
    lat, lng = hard_points(160, 300 + res)
    cells = sorted({H3.latlng_to_cell(a, b, res) for a, b in zip(lat.tolist(), lng.tolist())})
    cells += list(H3.get_pentagons(res))[:3]
    on_boundary, inside, owners = [], [], []
    for cell in cells:
        ring = [unit_vector(*p) for p in H3.cell_to_boundary(cell)]
        centre = unit_vector(*H3.cell_to_latlng(cell))
        for k, vertex in enumerate(ring):
            on_boundary += [lat_lng(vertex), lat_lng(vertex + ring[(k + 1) % len(ring)])]
            inside.append(lat_lng(vertex * (1 - 1e-4) + centre * 1e-4))
            owners.append(cell)

    def ours_and_reference(points):
        p = np.array(points)
        ours = core.latlng_to_h3_numpy(p[:, 0].copy(), p[:, 1].copy(), res).tolist()
        return ours, [H3.latlng_to_cell(a, b, res) for a, b in points]

    ours, reference = ours_and_reference(on_boundary)
    assert all(o == r or H3.are_neighbor_cells(o, r) for o, r in zip(ours, reference))
    ours, reference = ours_and_reference(inside)
    assert ours == reference == owners

    # Centres and vertices: within 1e-12 degrees; toward a pole the
    # latitude comes from asin near 1, which magnifies the last bits by 1 / cos(lat).
    def close(p, q):
        return separation(p, q) <= 1e-12 + 1e-13 / math.cos(math.radians(q[0]))

    c_lat, c_lng = core.h3_to_latlng_arrow(pa.array(cells, pa.uint64()))
    centres = zip(pa.array(c_lat).to_pylist(), pa.array(c_lng).to_pylist())
    assert all(close(p, H3.cell_to_latlng(c)) for p, c in zip(centres, cells))
    for cell, ring in zip(cells, core.h3_cells_to_boundaries(cells)):
        assert all(close((a, b), w) for (b, a), w in zip(ring[:-1], H3.cell_to_boundary(cell)))
