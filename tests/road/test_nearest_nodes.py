"""Snapping: RoadNetworkHandle.batch_nearest_nodes and nearest_nodes_arrow against cKDTree on unit
vectors, distances bit-equal to the haversine formula, the distance limit and the errors."""
import math
import random

import numpy as np
import pyarrow as pa
import pytest
from scipy.spatial import cKDTree

import korvane._core as core
from road.network_reference import Network
from support import DEG, reference_km

INF = math.inf


def f64(values):
    return pa.array(values, type=pa.float64())


def snap(query_lat, query_lng, reference_lat, reference_lng, max_distance_m=INF):
    indices, metres = core.nearest_nodes_arrow(f64(query_lat), f64(query_lng), f64(reference_lat),
                                               f64(reference_lng), max_distance_m)
    return pa.array(indices).to_pylist(), pa.array(metres).to_pylist()


def unit_vectors(lat, lng):
    phi, lam = np.asarray(lat) * DEG, np.asarray(lng) * DEG
    return np.column_stack([np.cos(lam) * np.cos(phi), np.sin(lam) * np.cos(phi), np.sin(phi)])


def metres(lat1, lng1, lat2, lng2):
    return reference_km(lat1, lng1, lat2, lng2) * 1000.0


@pytest.mark.parametrize("seed,m,n", [(1, 1, 50), (2, 7, 200), (3, 2000, 3000)])
def test_against_ckdtree_and_the_haversine(seed, m, n):
    rng = random.Random(seed)
    rlat = [rng.uniform(-90, 90) for _ in range(m)]
    rlng = [rng.uniform(-180, 180) for _ in range(m)]
    qlat = [rng.uniform(-90, 90) for _ in range(n)]
    qlng = [rng.uniform(-180, 180) for _ in range(n)]
    indices, distances = snap(qlat, qlng, rlat, rlng)
    _, expected = cKDTree(unit_vectors(rlat, rlng)).query(unit_vectors(qlat, qlng))
    assert indices == expected.tolist()
    assert distances == [metres(qlat[i], qlng[i], rlat[k], rlng[k]) for i, k in enumerate(indices)]


def test_ties_take_the_smallest_position():
    # Identical reference points at 4 and 9, the others farther away.
    rlat = [10.0 + i for i in range(12)]
    rlng = [5.0] * 12
    rlat[9] = rlat[4]
    assert snap([14.2, 14.0], [5.0, 5.0], rlat, rlng)[0] == [4, 4]


def test_the_limit_is_inclusive():
    rlat, rlng = [48.0, 48.5], [11.0, 11.5]
    q = (48.0, 11.0 + 0.0034)
    d = metres(*q, rlat[0], rlng[0])
    for limit, index in [(d, 0), (math.nextafter(d, 0), -1), (INF, 0), (-1.0, -1), (math.nan, -1)]:
        assert snap([q[0]], [q[1]], rlat, rlng, limit) == ([index], [d])


def test_unusable_points():
    # Non-finite references are never returned; a non-finite query gives (-1, inf) even without a limit.
    assert snap([40.0, math.nan, 1.0], [0.0, 0.0, math.inf], [40.0, 41.0, math.nan], [math.nan, 0.0, 0.0]) == (
        [1, -1, -1], [metres(40.0, 0.0, 41.0, 0.0), INF, INF])
    assert snap([1.0, 2.0], [1.0, 2.0], [math.nan, math.inf], [0.0, 0.0]) == ([-1, -1], [INF, INF])
    assert snap([1.0], [1.0], [], []) == ([-1], [INF])
    assert snap([], [], [1.0, 2.0], [1.0, 2.0]) == ([], [])
    assert snap([1.0, -5.0, 80.0], [2.0, 100.0, -170.0], [3.0], [4.0])[0] == [0, 0, 0]


def test_neighbours_across_the_antimeridian_and_near_a_pole():
    assert snap([10.0], [179.9], [10.0, 10.0], [-179.9, 179.0])[0] == [0]
    assert snap([89.99], [0.0], [89.99, 85.0], [180.0, 0.0])[0] == [0]


def test_batch_nearest_nodes_snaps_to_coordinate_only_ids():
    # Edges among 0..4, twenty coordinate pairs: ids 5 to 19 can be found though no route reaches them.
    handle = Network([0, 1, 2, 3], [1, 2, 3, 4], [1] * 4, [1.0] * 4,
                     [float(i) for i in range(20)], [0.0] * 20).handle()
    indices, distances = handle.batch_nearest_nodes(f64([12.1, 3.0, math.nan]), f64([0.0, 0.0, 0.0]), 1e6)
    assert pa.array(indices).to_pylist() == [12, 3, -1]
    assert pa.array(distances).to_pylist()[:2] == [metres(12.1, 0.0, 12.0, 0.0), 0.0]
    found, = pa.array(handle.batch_distances(pa.array([12], pa.int64()), pa.array([1], pa.int64()))[1]).to_pylist(),
    assert found == [False]


class RefusingExport:
    def __arrow_c_array__(self, requested_schema=None):
        raise TypeError("no export")


ARGS = (f64([1.0]), f64([2.0]), f64([3.0]), f64([4.0]), 5.0)


def with_arg(position, value):
    args = list(ARGS)
    args[position] = value
    return args


FUNCTION_ERRORS = [
    (ARGS[:4], TypeError, "nearest_nodes_arrow() missing 1 required positional argument: 'max_distance_m'"),
    (with_arg(2, RefusingExport()), TypeError, "argument 'reference_lat': no export"),
    (with_arg(0, object()), ValueError, "Expected object with __arrow_c_array__"),
    (with_arg(4, "far"), TypeError, "argument 'max_distance_m': "),
    (with_arg(4, 10**400), OverflowError, ""),
    (with_arg(1, pa.array([1], pa.int64())), ValueError, "expected float64 Arrow array for query_lng"),
    (with_arg(3, f64([None])), ValueError, "Arrow array for reference_lng must not contain nulls"),
    (with_arg(1, f64([1.0, 2.0])), ValueError, "query coordinates must have the same length"),
    (with_arg(3, f64([])), ValueError, "reference coordinates must have the same length"),
]


@pytest.mark.parametrize("args,error,message", FUNCTION_ERRORS)
def test_nearest_nodes_arrow_errors(args, error, message):
    with pytest.raises(error) as info:
        core.nearest_nodes_arrow(*args)
    assert str(info.value).startswith(message)


METHOD_ERRORS = [
    ((f64([1.0]), f64([1.0])), TypeError, "RoadNetworkHandle.batch_nearest_nodes() missing 1 required"),
    ((RefusingExport(), f64([1.0]), "x"), TypeError, "argument 'latitudes': no export"),
    ((f64([1.0]), f64([1.0]), "x"), TypeError, "argument 'max_distance_m': "),
    ((f64([1.0]), pa.array([1], pa.int32()), 1.0), ValueError, "expected float64 Arrow array for longitudes"),
    ((f64([None]), f64([1.0]), 1.0), ValueError, "Arrow array for latitudes must not contain nulls"),
    ((f64([1.0, 2.0]), f64([1.0, 2.0, 3.0]), 1.0), ValueError, "latitudes and longitudes must have the same length"),
]


@pytest.mark.parametrize("args,error,message", METHOD_ERRORS)
def test_batch_nearest_nodes_errors(args, error, message):
    handle = Network([0], [1], [1], [1.0], [0.0, 1.0], [0.0, 1.0]).handle()
    with pytest.raises(error) as info:
        handle.batch_nearest_nodes(*args)
    assert str(info.value).startswith(message)
