"""Arguments copied while the interpreter lock is held: large copies are split over the pool,
and every route gives the values of the array as NumPy reads them, whatever its length."""

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core

# Past the length at which a copy is split over the pool, for every item size; not a multiple
# of 64 rows, so the last piece is short and a bool's last packed byte is partial.
N = 6_000_003


@pytest.fixture(scope="module")
def points():
    rng = np.random.default_rng(3)
    return rng.uniform(-80, 80, N), rng.uniform(-180, 180, N)


def values(result):
    return pa.array(result).to_numpy(zero_copy_only=False)


def test_large_float_columns_reach_the_kernel_whole(points):
    lat, lng = points
    expected = values(core.latlng_to_h3_arrow(pa.array(lat), pa.array(lng), 9))
    # A NumPy function's own argument, and a buffer where an Arrow array is taken.
    assert np.array_equal(core.latlng_to_h3_numpy(lat, lng, 9), expected)
    assert np.array_equal(values(core.latlng_to_h3_arrow(lat, lng, 9)), expected)


def test_large_bool_and_index_columns_reach_the_kernel_whole():
    rng = np.random.default_rng(4)
    users = rng.integers(0, 1000, N)
    indices = np.argsort(users, kind="stable").astype(np.uint64)
    ends = np.cumsum(np.bincount(users, minlength=1000)).astype(np.uint64)
    # Bytes other than 0 and 1 read as True, as in NumPy.
    bytes_ = rng.integers(0, 4, N).astype(np.uint8)
    flags = bytes_.view(bool)
    counts = core.number_of_visits_indexed(N, indices, ends, flags)
    assert counts.tolist() == np.bincount(users[bytes_ != 0], minlength=1000).tolist()

    segments = np.sort(rng.integers(0, 10**5, N)).astype(np.int64)
    lat, lng = rng.uniform(45, 46, N), rng.uniform(7, 8, N)
    uids = np.zeros(N, np.uint32)
    got = core.tripleg_lengths_attributed(uids, segments, flags, lat, lng)
    expected = core.tripleg_lengths_attributed(*map(pa.array, (uids, segments, bytes_ != 0, lat, lng)))
    assert all(values(a).tobytes() == values(b).tobytes() for a, b in zip(got, expected))
