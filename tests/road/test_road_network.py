"""RoadNetworkHandle: the class, its constructor's checks in their order, and how it keeps edges."""
import inspect
import math

import pyarrow as pa
import pytest

import korvane._core as core
from road.network_reference import Network

Handle = core.RoadNetworkHandle
TOP = 2**63 - 1


def i64(values):
    return pa.array(values, type=pa.int64())


def f64(values):
    return pa.array(values, type=pa.float64())


def kept_edge(handle, a, b):
    """(weight, length) of the kept edge a -> b, read through a route and a distance; None when absent."""
    metres, found = (pa.array(x).to_pylist() for x in handle.batch_distances(i64([a]), i64([b])))
    if not found[0]:
        return None
    weights = pa.array(handle.batch_routes(i64([a]), i64([b]), 0)[2]).to_pylist()
    return weights[-1], metres[0]


def test_the_class():
    assert Handle.__module__ == "builtins" and Handle.__name__ == "RoadNetworkHandle"
    assert Handle.__text_signature__ == "(edge_from, edge_to, edge_weight_ds, edge_length_m, node_lat, node_lng)"
    assert Handle.__doc__ == ("A road (or rail) network prepared once (contraction hierarchy) and reused\n"
                              "for Arrow-native snapping and routing queries.")
    signatures = {name: getattr(Handle, name).__text_signature__ for name in
                  ("batch_nearest_nodes", "batch_distances", "batch_routes", "route_edge_flows")}
    assert signatures == {
        "batch_nearest_nodes": "($self, latitudes, longitudes, max_distance_m)",
        "batch_distances": "($self, from_nodes, to_nodes)",
        "batch_routes": "($self, from_nodes, to_nodes, max_waypoints)",
        "route_edge_flows": "($self, from_nodes, to_nodes, flows)",
    }
    assert list(inspect.signature(Handle).parameters)[0] == "edge_from"
    with pytest.raises(TypeError):
        type("Sub", (Handle,), {})


@pytest.mark.parametrize("weights,lengths,kept", [
    ([5, 5], [100.0, 50.0], (5, 100.0)),
    ([5, 3], [100.0, 50.0], (3, 50.0)),
    ([3, 5], [100.0, 50.0], (3, 100.0)),
    ([0, 1], [100.0, 50.0], (1, 100.0)),   # 0 counts as 1: a tie, the earlier edge stays
    ([1, 0], [100.0, 50.0], (1, 100.0)),
])
def test_one_edge_per_ordered_pair(weights, lengths, kept):
    handle = Network([3, 3], [7, 7], weights, lengths, [0.0] * 8, [0.0] * 8).handle()
    assert kept_edge(handle, 3, 7) == kept
    assert kept_edge(handle, 7, 3) is None
    # The reverse pair is an edge of its own.
    both = Network([3, 7, 3], [7, 3, 7], [weights[0], 2, weights[1]], [lengths[0], 9.0, lengths[1]],
                   [0.0] * 8, [0.0] * 8).handle()
    assert kept_edge(both, 3, 7) == kept and kept_edge(both, 7, 3) == (2, 9.0)


def test_what_is_kept_unchecked():
    # Self-loops only: nothing is kept, whatever the weight; NaN and negative lengths stay as given.
    empty = Network([4, 6], [4, 6], [1, 9], [1.0, 1.0], [1.0] * 3, [2.0] * 3).handle()
    assert kept_edge(empty, 4, 6) is None
    odd = Network([0, 1], [1, 2], [1, 1], [math.nan, -5.0], [math.nan] * 3, [0.0] * 3).handle()
    assert kept_edge(odd, 1, 2) == (1, -5.0)
    assert math.isnan(pa.array(odd.batch_distances(i64([0]), i64([2]))[0]).to_pylist()[0])
    # Endpoints 0 and 9 with four coordinate pairs: node count 10, the route 0 -> 9 has one waypoint.
    sparse = Network([0], [9], [4], [1.0], [1.0] * 4, [2.0] * 4).handle()
    assert pa.array(sparse.batch_routes(i64([0]), i64([9]), 0)[2]).to_pylist() == [0]
    Network([], [], [], [], [1.0, 2.0], [3.0, 4.0]).handle()


def test_weight_sums_beyond_int64_are_refused():
    # The sum counts kept edges only: duplicates and self-loops do not add.
    Network([0, 0, 5], [1, 1, 5], [TOP, TOP, TOP], [1.0] * 3, [], []).handle()
    Network([0, 1], [1, 2], [TOP - 1, 1], [1.0] * 2, [], []).handle()
    for weights in ([TOP, 1], [TOP, 0], [2**62, 2**62]):
        with pytest.raises(ValueError, match="^sum of edge_weight_ds must not exceed 9223372036854775807$"):
            Network([0, 1], [1, 2], weights, [1.0] * 2, [], []).handle()


def test_heaviest_route_keeps_its_total():
    handle = Network([0, 1], [1, 2], [TOP - 5, 5], [1.0, 1.0], [0.0] * 3, [0.0] * 3).handle()
    assert pa.array(handle.batch_routes(i64([0]), i64([2]), 0)[2]).to_pylist() == [0, TOP - 5, TOP]


class RefusingExport:
    def __arrow_c_array__(self, requested_schema=None):
        raise TypeError("no export")


NAMES = ("edge_from", "edge_to", "edge_weight_ds", "edge_length_m", "node_lat", "node_lng")
VALID = (i64([0, 1]), i64([1, 2]), i64([1, 1]), f64([1.0, 1.0]), f64([0.0]), f64([0.0]))


def args_with(**changes):
    return [changes.get(name, value) for name, value in zip(NAMES, VALID)]


# One case per step, in the constructor's order; each case would also fail a later step.
CONSTRUCTOR_ERRORS = [
    (lambda: Handle(*VALID[:5]), TypeError, "RoadNetworkHandle.__new__() missing 1 required positional argument: 'node_lng'"),
    (lambda: Handle(*VALID, extra=1), TypeError, "RoadNetworkHandle.__new__() got an unexpected keyword argument 'extra'"),
    (lambda: Handle(*args_with(edge_weight_ds=RefusingExport(), node_lat=f64([1.0, None]))), TypeError,
     "argument 'edge_weight_ds': no export"),
    (lambda: Handle(*args_with(node_lng=RefusingExport(), edge_from=f64([0.0]))), TypeError,
     "argument 'node_lng': no export"),
    (lambda: Handle(*args_with(edge_to=f64([1.0, 2.0]), edge_from=i64([0, None]))), ValueError,
     "Arrow array for edge_from must not contain nulls"),
    (lambda: Handle(*args_with(edge_to=f64([1.0, 2.0]), edge_weight_ds=i64([None, 1]))), ValueError,
     "expected int64 Arrow array for edge_to"),
    (lambda: Handle(*args_with(edge_length_m=i64([1, 1]), node_lat=f64([None]))), ValueError,
     "expected float64 Arrow array for edge_length_m"),
    (lambda: Handle(*args_with(node_lng=f64([None]), edge_to=i64([1]))), ValueError,
     "Arrow array for node_lng must not contain nulls"),
    (lambda: Handle(*args_with(edge_to=i64([1]), edge_weight_ds=i64([1]))), ValueError,
     "edge_from and edge_to must have the same length"),
    (lambda: Handle(*args_with(edge_weight_ds=i64([1, 1, 1]), node_lat=f64([]))), ValueError,
     "edge arrays must have the same length"),
    (lambda: Handle(*args_with(edge_length_m=f64([1.0] * 4), edge_from=i64([-1, 0]))), ValueError,
     "edge arrays must have the same length"),
    (lambda: Handle(*args_with(node_lat=f64([]), edge_to=i64([-1, 0]))), ValueError,
     "node_lat and node_lng must have the same length"),
    (lambda: Handle(*args_with(edge_from=i64([0, -3]), edge_to=i64([-1, 0]))), ValueError,
     "edge_from must be non-negative"),
    (lambda: Handle(*args_with(edge_to=i64([1, -2]), edge_weight_ds=i64([-1, 0]))), ValueError,
     "edge_to must be non-negative"),
    (lambda: Handle(*args_with(edge_from=i64([4, 5]), edge_to=i64([4, 5]), edge_weight_ds=i64([1, -7]))), ValueError,
     "edge_weight_ds must be non-negative"),  # a self-loop's weight is still checked
    (lambda: Handle(*args_with(edge_weight_ds=i64([TOP, 1]))), ValueError,
     "sum of edge_weight_ds must not exceed 9223372036854775807"),
]


@pytest.mark.parametrize("make,error,message", CONSTRUCTOR_ERRORS)
def test_constructor_errors(make, error, message):
    with pytest.raises(error) as info:
        make()
    assert str(info.value).startswith(message)
