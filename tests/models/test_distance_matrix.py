"""model_distance_matrix_numpy against the shared distance and scikit-learn."""

import math

import numpy as np
import pytest
from sklearn.metrics.pairwise import haversine_distances

import korvane._core as core
from support import RADIUS_M, reference_km


def test_entries_are_the_shared_distance_and_close_to_scikit_learn():
    rng = np.random.default_rng(8)
    lat, lng = rng.uniform(-90, 90, 150), rng.uniform(-180, 180, 150)
    got = core.model_distance_matrix_numpy(lat, lng)
    assert got.dtype == np.float64 and got.shape == (150 * 150,)
    assert got.tolist() == [reference_km(a, b, c, d) for a, b in zip(lat, lng) for c, d in zip(lat, lng)]
    peer = haversine_distances(np.radians(np.column_stack([lat, lng]))).ravel() * (RADIUS_M / 1000.0)
    np.testing.assert_allclose(got, peer, rtol=1e-12, atol=1e-9)


NAN = math.nan


@pytest.mark.parametrize("lat,lng,expected", [
    ([], [], []),
    ([12.0], [34.0], [0.0]),
    ([1.0, 1.0], [2.0, 2.0], [0.0, 0.0, 0.0, 0.0]),
    ([0.0, NAN, 1.0], [0.0, 0.0, 1.0], [0.0, NAN, reference_km(0, 0, 1, 1),
                                        NAN, NAN, NAN,
                                        reference_km(1, 1, 0, 0), NAN, 0.0]),
])
def test_edge_cases(lat, lng, expected):
    got = core.model_distance_matrix_numpy(np.array(lat, dtype=np.float64), np.array(lng, dtype=np.float64))
    np.testing.assert_array_equal(got, np.array(expected, dtype=np.float64))


@pytest.mark.parametrize("lat,lng,error,message", [
    (np.zeros(3), np.zeros(2), ValueError, "^latitudes must have the same length as the coordinate arrays$"),
    (np.zeros(2), np.zeros(4)[::2], TypeError, "^The given array is not contiguous or is misaligned.$"),
    ([0.0], np.zeros(1), TypeError, "^argument 'latitudes'"),
    (np.zeros(1), np.zeros(1, dtype=np.int64), TypeError, "^argument 'longitudes'"),
])
def test_errors(lat, lng, error, message):
    with pytest.raises(error, match=message):
        core.model_distance_matrix_numpy(lat, lng)


def test_matrix_too_large_to_allocate_is_a_memory_error():
    # 2^23 places need 2^49 bytes, beyond any address space: the allocation fails before
    # anything is computed, whatever the kernel's overcommit policy.
    col = np.zeros(1 << 23)
    with pytest.raises(MemoryError):
        core.model_distance_matrix_numpy(col, col)
