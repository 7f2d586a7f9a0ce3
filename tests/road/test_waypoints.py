"""subsample_waypoints: evenly spread positions, first and last kept, and the errors."""
import math

import pyarrow as pa
import pytest

import korvane._core as core


def thin(n, k):
    lats = pa.array([i + 0.5 for i in range(n)], pa.float64())
    lngs = pa.array([-float(i) for i in range(n)], pa.float64())
    times = pa.array(range(100, 100 + n), pa.int64())
    kept = [pa.array(a).to_pylist() for a in core.subsample_waypoints(lats, lngs, times, k)]
    positions = [t - 100 for t in kept[2]]
    assert kept[0] == [p + 0.5 for p in positions] and kept[1] == [-float(p) for p in positions]
    return positions


@pytest.mark.parametrize("n,k,positions", [
    (10, 3, [0, 5, 9]),
    (6, 4, [0, 2, 3, 5]),
    (100, 7, [0, 17, 33, 50, 66, 83, 99]),
    (3, 2, [0, 2]),
    (5, 0, [0, 1, 2, 3, 4]),
    (5, 1, [0, 1, 2, 3, 4]),
    (5, 5, [0, 1, 2, 3, 4]),
    (5, 2**64 - 1, [0, 1, 2, 3, 4]),
    (0, 3, []),
])
def test_positions(n, k, positions):
    assert thin(n, k) == positions


def test_many_limits_keep_k_increasing_positions_with_both_ends():
    for n in range(2, 60):
        for k in range(2, n):
            positions = thin(n, k)
            assert len(positions) == k and positions[0] == 0 and positions[-1] == n - 1
            assert all(a < b for a, b in zip(positions, positions[1:]))


def test_values_travel_unchanged():
    lats = pa.array([math.nan, 1.0, math.inf], pa.float64())
    lngs = pa.array([0.0, -math.inf, 2.0], pa.float64())
    times = pa.array([-2**63, 0, 2**63 - 1], pa.int64())
    kept = [pa.array(a).to_pylist() for a in core.subsample_waypoints(lats, lngs, times, 2)]
    assert math.isnan(kept[0][0]) and kept[0][1:] == [math.inf]
    assert kept[1:] == [[0.0, 2.0], [-2**63, 2**63 - 1]]


class RefusingExport:
    def __arrow_c_array__(self, requested_schema=None):
        raise TypeError("no export")


F = pa.array([1.0, 2.0], pa.float64())
T = pa.array([1, 2], pa.int64())


@pytest.mark.parametrize("args,error,message", [
    ((F, F, T), TypeError, "subsample_waypoints() missing 1 required positional argument: 'max_points'"),
    ((F, RefusingExport(), T, -1), TypeError, "argument 'lngs': no export"),
    ((F, F, T, 1.5), TypeError, "argument 'max_points': "),
    ((F, F, T, -1), OverflowError, ""),
    ((T, F, T, 2), ValueError, "expected float64 Arrow array for lats"),
    ((F, F, F, 2), ValueError, "expected int64 Arrow array for times"),
    ((F, pa.array([1.0, None]), T, 2), ValueError, "Arrow array for lngs must not contain nulls"),
    ((F, pa.array([1.0]), pa.array([1], pa.int64()), 2), ValueError, "lats and lngs must have the same length"),
    ((F, F, pa.array([1], pa.int64()), 2), ValueError, "coordinates and times must have the same length"),
])
def test_errors(args, error, message):
    with pytest.raises(error) as info:
        core.subsample_waypoints(*args)
    assert str(info.value).startswith(message)
