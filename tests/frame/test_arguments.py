import array

import numpy as np
import pytest

import korvane._core as core

hk = core.haversine_km

PARSING_CASES = [
    (lambda: hk(1, 2, 3), "haversine_km() missing 1 required positional argument: 'lon2'"),
    (lambda: hk(1, 2), "haversine_km() missing 2 required positional arguments: 'lat2' and 'lon2'"),
    (lambda: hk(), "haversine_km() missing 4 required positional arguments: 'lat1', 'lon1', 'lat2', and 'lon2'"),
    (lambda: hk(1, 2, lon2=4), "haversine_km() missing 1 required positional argument: 'lat2'"),
    (lambda: hk(1, 2, 3, 4, 5), "haversine_km() takes 4 positional arguments but 5 were given"),
    (lambda: hk(1, 2, 3, 4, x=1), "haversine_km() got an unexpected keyword argument 'x'"),
    (lambda: hk(1, 2, 3, 4, lat1=1), "haversine_km() got multiple values for argument 'lat1'"),
    (lambda: hk(lat1=1, lon1=2, lat2=3, lon2=4, lat3=5), "haversine_km() got an unexpected keyword argument 'lat3'"),
    (lambda: core.DistanceConfig(x=1), "DistanceConfig.__new__() got an unexpected keyword argument 'x'"),
    (lambda: core.DistanceConfig("dtw", 0.1, 3),
     "DistanceConfig.__new__() takes from 0 to 2 positional arguments but 3 were given"),
    (lambda: core.SmoothConfig("kalman_cv", method="kalman_cv"),
     "SmoothConfig.__new__() got multiple values for argument 'method'"),
    (lambda: core.InterpolationConfig(*range(6)),
     "InterpolationConfig.__new__() takes from 0 to 5 positional arguments but 6 were given"),
    (lambda: core.DistanceConfig(**{"epsilon_km": 1.0, "x": 1}),
     "DistanceConfig.__new__() got an unexpected keyword argument 'x'"),
]


@pytest.mark.parametrize("call,message", PARSING_CASES)
def test_parsing_messages(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert type(info.value) is TypeError


def test_one_given_positional_uses_was():
    with pytest.raises(TypeError, match=r"takes from 0 to 3 positional arguments but 4 were given"):
        core.SmoothConfig(1, 2, 3, 4)


PREFIX_CASES = [
    # A TypeError while an argument is taken gains the prefix and keeps its text.
    (lambda: hk("a", 0, 0, 0), TypeError, "argument 'lat1': must be real number, not str"),
    (lambda: hk(0, 0, 0, None), TypeError, "argument 'lon2': must be real number, not NoneType"),
    (lambda: core.InterpolationConfig(seed="x"), TypeError,
     "argument 'seed': 'str' object cannot be interpreted as an integer"),
    (lambda: core.InterpolationConfig(method=3), TypeError, "argument 'method': 'int' object is not an instance of 'str'"),
    # Other errors pass unchanged.
    (lambda: core.InterpolationConfig(seed=-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: core.InterpolationConfig(method="x"), ValueError, 'unknown interpolate method: "x"'),
]


@pytest.mark.parametrize("call,kind,message", PREFIX_CASES)
def test_argument_prefix_rule(call, kind, message):
    with pytest.raises(kind) as info:
        call()
    assert type(info.value) is kind
    assert str(info.value) == message


class _TypeErrorSubclass(TypeError):
    pass


class _FailingFloat:
    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error


def test_prefix_only_for_exact_type_error_and_keeps_cause():
    cause = KeyError("root")
    error = TypeError("bad float")
    error.__cause__ = cause
    with pytest.raises(TypeError) as info:
        hk(0, _FailingFloat(error), 0, 0)
    assert str(info.value) == "argument 'lon1': bad float"
    assert info.value.__cause__ is cause

    with pytest.raises(_TypeErrorSubclass, match="^sub$"):
        hk(0, _FailingFloat(_TypeErrorSubclass("sub")), 0, 0)
    with pytest.raises(ZeroDivisionError):
        hk(0, _FailingFloat(ZeroDivisionError()), 0, 0)


def test_next_call_after_a_failure_works():
    with pytest.raises(TypeError):
        hk("a", 0, 0, 0)
    assert hk(0, 0, 0, 0) == 0.0


class _Indexable:
    """Passes the interpreter's sequence check by indexing alone, without a length."""

    def __init__(self, items):
        self.items = items

    def __getitem__(self, i):
        return self.items[i]


LATITUDES = [0.0, 1.0, 3.0]
JUMPS = core.jump_lengths_km(LATITUDES, [0.0, 0.0, 0.0])

SEQUENCES = [
    ("list", LATITUDES),
    ("tuple", tuple(LATITUDES)),
    ("float64 array", np.array(LATITUDES)),
    ("int64 array", np.array(LATITUDES, dtype=np.int64)),
    ("float32 array", np.array(LATITUDES, dtype=np.float32)),
    ("array.array", array.array("d", LATITUDES)),
    ("array.array of ints", array.array("q", [0, 1, 3])),
    ("indexable without a length", _Indexable(LATITUDES)),
    # float64 buffers are copied as they stand: strides, direction and byte order must hold.
    ("strided float64 array", np.array([0.0, 9.0, 1.0, 9.0, 3.0, 9.0])[::2]),
    ("reversed float64 array", np.array([3.0, 1.0, 0.0])[::-1]),
    ("big-endian float64 array", np.array(LATITUDES, dtype=">f8")),
    ("memoryview of doubles", memoryview(array.array("d", LATITUDES))),
]


@pytest.mark.parametrize("kind,latitudes", SEQUENCES)
def test_sequence_arguments_take_anything_passing_the_sequence_check(kind, latitudes):
    assert core.jump_lengths_km(latitudes, np.zeros(3)) == JUMPS


COORDS = [(0.0, 0.0), (1.0, 0.0), (3.0, 0.0)]


@pytest.mark.parametrize("counts", [(4, 1, 2), np.array([4, 1, 2]), np.array([4, 1, 2], np.uint64),
                                    array.array("Q", [4, 1, 2]), np.array([4, 9, 1, 9, 2], np.uint64)[::2],
                                    np.array([4, 1, 2], ">u8")])
def test_integer_sequences(counts):
    assert core.k_radius_of_gyration_km(COORDS, counts, 2) == core.k_radius_of_gyration_km(COORDS, [4, 1, 2], 2)


@pytest.mark.parametrize("value,type_name", [
    ({0.0: 1.0}, "dict"),
    ({0.0, 1.0}, "set"),
    ((x for x in LATITUDES), "generator"),
    (iter(LATITUDES), "list_iterator"),
    (5, "int"),
])
def test_sequence_arguments_refuse_what_fails_the_sequence_check(value, type_name):
    with pytest.raises(TypeError) as info:
        core.jump_lengths_km(value, LATITUDES)
    assert str(info.value) == f"argument 'latitudes': '{type_name}' object is not an instance of 'Sequence'"


def test_a_str_is_refused_with_its_own_message():
    with pytest.raises(TypeError) as info:
        core.jump_lengths_km("0.0", [0.0])
    assert str(info.value).startswith("argument 'latitudes': ")
    assert "not an instance of" not in str(info.value)


def test_items_of_an_array_are_converted_like_python_numbers():
    # A float array's items are not integers, whatever their values.
    with pytest.raises(TypeError, match="^argument 'visit_counts': 'numpy.float64' object cannot be interpreted"):
        core.k_radius_of_gyration_km([(0.0, 0.0)], np.array([1.0]), 2)
    # Two-dimensional arrays yield rows, which are not the (lat, lng) tuples asked for.
    with pytest.raises(TypeError, match="^argument 'coords': 'ndarray' object is not an instance of 'tuple'$"):
        core.k_radius_of_gyration_km(np.zeros((2, 2)), [1, 1], 2)
    assert core.h3_cells_to_boundaries(np.array([0x85283473FFFFFFF], np.uint64)) == \
        core.h3_cells_to_boundaries([0x85283473FFFFFFF])
    # A two-dimensional float64 array is no sequence of floats, buffer or not.
    with pytest.raises(TypeError, match="^argument 'latitudes': "):
        core.jump_lengths_km(np.zeros((3, 2)), np.zeros(3))
