import array
import enum
import json
import sys

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
import korvane._testhooks as hooks
from support import DEBUG_MALLOC, run_python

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


# PyObject_Call from C hands a class the caller's own keyword dict, so converting one parameter may
# empty it, dropping the dict's references to the values of later parameters; a function gets the
# values copied into an array of its own, each held. Either way the values the dict held are used.
_EMPTIED_KEYWORDS = """
    import ctypes
    import korvane._core as core

    call = ctypes.pythonapi.PyObject_Call
    call.restype = ctypes.py_object
    call.argtypes = [ctypes.py_object] * 3


    class Number:
        # Converts to value, first emptying the dict `emptied` when given.
        def __init__(self, value, emptied=None):
            self.value, self.emptied = value, emptied

        def _convert(self):
            if self.emptied is not None:
                self.emptied.clear()
            return self.value

        def __float__(self):
            return float(self._convert())

        def __index__(self):
            return int(self._convert())


    kwargs = {{}}
    kwargs.update({keywords})
    result = call(core.{callable}, (), kwargs)
    print({read})
"""

EMPTIED_KEYWORDS = [
    ("FilterConfig", "max_speed_kmh=Number(1.5, kwargs), speed_kmh=Number(2.5)",
     "(result.max_speed_kmh, result.speed_kmh)", (1.5, 2.5)),
    ("OutlierConfig", "window_size=Number(3, kwargs), min_seg_size=Number(4)",
     "(result.window_size, result.min_seg_size)", (3, 4)),
    ("haversine_km", "lat1=Number(0.0, kwargs), lon1=Number(0.0), lat2=Number(0.0), lon2=Number(1.0)",
     "result == core.haversine_km(0.0, 0.0, 0.0, 1.0)", True),
]


@pytest.mark.parametrize("callable,keywords,read,expected", EMPTIED_KEYWORDS,
                         ids=[case[0] for case in EMPTIED_KEYWORDS])
def test_keyword_values_stay_alive_when_their_dict_is_emptied(callable, keywords, read, expected):
    code = _EMPTIED_KEYWORDS.format(callable=callable, keywords=keywords, read=read)
    assert run_python(code, env=DEBUG_MALLOC).strip() == repr(expected)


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


# Exact lists and tuples are read by position, the items that need no Python code in place; the
# other sequences item by item through their iterator. Both must give the same values, errors and
# Python calls, so every case below runs both ways: as it stands and wrapped in _Indexable.


class _Convertible:
    """Converts through __float__ / __index__, logging each call; `effect` runs inside the call."""

    def __init__(self, value, log, effect=None):
        self.value, self.log, self.effect = value, log, effect

    def _convert(self):
        self.log.append(self.value)
        if self.effect is not None:
            effect, self.effect = self.effect, None  # once: an effect may bring the item round again
            effect(self)
        return self.value

    def __float__(self):
        return float(self._convert())

    def __index__(self):
        return int(self._convert())


class _FloatOverridingFloat(float):
    def __float__(self):  # never called: a float instance holds its value
        raise AssertionError("__float__ of a float called")


class _IntOverridingIndex(int):
    def __index__(self):  # never called: an int instance is its own index
        raise AssertionError("__index__ of an int called")


class _Level(enum.IntEnum):
    HIGH = 3


def _both_ways(kind, make):
    """(repr of the values, Python calls) of the sequence make(log) gives, read as it stands and
    through its iterator."""
    outcomes = []
    for wrap in (lambda items: items, _Indexable):
        log = []
        values = hooks.sequence_values(kind, wrap(make(log)))
        outcomes.append((repr(values), log))
    return outcomes


MIXED = [
    ("floats then an int", "f64", lambda log: [0.5, 1.5, 7], [0.5, 1.5, 7.0]),
    ("ints as floats", "f64", lambda log: [3, -2**53 - 1, 2**63, _Level.HIGH], [3.0, -2.0**53, 2.0**63, 3.0]),
    ("__float__ among floats", "f64", lambda log: [0.5, _Convertible(2.5, log), -0.0, 3.5], [0.5, 2.5, -0.0, 3.5]),
    ("tuple", "f64", lambda log: (0.5, 3, _Convertible(-2.0, log), 2.5), [0.5, 3.0, -2.0, 2.5]),
    ("numpy.float64", "f64", lambda log: [np.float64(0.25), np.float64(-1e300), 1.0, np.float64("nan")],
     [0.25, -1e300, 1.0, float("nan")]),
    ("float subclass", "f64", lambda log: [_FloatOverridingFloat(1.5), 2.0, True], [1.5, 2.0, 1.0]),
    ("ints then __index__", "u64", lambda log: [1, 2**64 - 1, _Convertible(5, log), 7], [1, 2**64 - 1, 5, 7]),
    ("int subclasses", "u64", lambda log: [True, _IntOverridingIndex(3), _Level.HIGH, 4], [1, 3, 3, 4]),
    ("signed", "i64", lambda log: (-1, _Convertible(-5, log), 2**63 - 1, -2**63, False), [-1, -5, 2**63 - 1, -2**63, 0]),
    ("bools", "bool", lambda log: [True, False, np.True_, np.False_, True], [True, False, True, False, True]),
    ("bool tuple", "bool", lambda log: (False, np.bool_(True), True), [False, True, True]),
]


@pytest.mark.parametrize("kind,make,expected", [case[1:] for case in MIXED], ids=[case[0] for case in MIXED])
def test_items_read_in_place_or_converted_give_what_iteration_gives(kind, make, expected):
    as_it_stands, iterated = _both_ways(kind, make)
    assert as_it_stands == iterated
    assert as_it_stands[0] == repr(expected)


def _mutating(effect, tail=(3, 4)):
    """[1, an item converting to 2 whose conversion runs effect(list, item), *tail], in `number`s."""
    def make(log, number):
        items = [number(1)]
        items += [_Convertible(2, log, lambda item: effect(items, item, number)), *map(number, tail)]
        return items
    return make


class _AppendsWhenDropped(_Convertible):
    def __del__(self):
        self.appended_to.append(self.appended)


def _removed_then_dropped(log, number):
    """[1, item, 3]: converting the item removes it, and dropping it appends 5."""
    items = [number(1)]
    item = _AppendsWhenDropped(2, log, lambda item: items.remove(item))
    item.appended_to, item.appended = items, number(5)
    items += [item, number(3)]
    return items


MUTATIONS = [
    ("appends", _mutating(lambda items, item, number: items.append(number(9))), [1, 2, 3, 4, 9]),
    ("appends a convertible", _mutating(lambda items, item, number: items.append(_Convertible(6, item.log))),
     [1, 2, 3, 4, 6]),
    ("removes a later item", _mutating(lambda items, item, number: items.pop(2)), [1, 2, 4]),
    ("removes itself", _mutating(lambda items, item, number: items.remove(item)), [1, 2, 4]),
    ("inserts in front", _mutating(lambda items, item, number: items.insert(0, number(8))), [1, 2, 2, 3, 4]),
    ("clears", _mutating(lambda items, item, number: items.clear()), [1, 2]),
    ("replaces everything by more", _mutating(lambda items, item, number: items.__setitem__(
        slice(None), [number(7)] * 1000 + [_Convertible(5, item.log)])), [1, 2] + [7] * 998 + [5]),
    ("finalizer of the dropped item appends", _removed_then_dropped, [1, 2, 5]),
]


@pytest.mark.parametrize("make,expected", [case[1:] for case in MUTATIONS], ids=[case[0] for case in MUTATIONS])
@pytest.mark.parametrize("kind,number", [("f64", float), ("u64", int)])
def test_a_list_changed_by_converting_an_item_is_read_as_iteration_reads_it(kind, number, make, expected):
    as_it_stands, iterated = _both_ways(kind, lambda log: make(log, number))
    assert as_it_stands == iterated
    assert as_it_stands[0] == repr(list(map(number, expected)))


class _RaisingFloat:
    def __float__(self):
        raise ZeroDivisionError("from __float__")


ZEROS = np.zeros(3)
COUNTS_GYRATION = lambda counts, n: core.k_radius_of_gyration_km(COORDS, counts, 2)  # noqa: E731
FLAGS_TRIPS = lambda flags, n: core.cdr_trip_indices(flags, pa.array([n], pa.uint64()))  # noqa: E731
VENUE_STAYS = lambda venues, n: core.cdr_visitation_stays(venues, [0.0] * n, pa.array([n], pa.uint64()))  # noqa: E731

MIDWAY_ERRORS = [
    (lambda v, n: core.jump_lengths_km(v, ZEROS), [0.0, 1.0, "x"], TypeError,
     "argument 'latitudes': must be real number, not str"),
    (lambda v, n: core.jump_lengths_km(ZEROS, v), [0.0, _RaisingFloat(), 2.0], ZeroDivisionError, "from __float__"),
    (lambda v, n: core.jump_lengths_km(ZEROS, v), [0.0, 1, 2**1024], OverflowError, "int too large to convert to float"),
    (COUNTS_GYRATION, [4, 1, "x"], TypeError, "argument 'visit_counts': 'str' object cannot be interpreted as an integer"),
    (COUNTS_GYRATION, [4, 1, -2], OverflowError, "can't convert negative int to unsigned"),
    (COUNTS_GYRATION, (4, 2**64), OverflowError, "int too big to convert"),
    (COUNTS_GYRATION, [4, 1.0], TypeError, "argument 'visit_counts': 'float' object cannot be interpreted as an integer"),
    (FLAGS_TRIPS, [True, False, 1], TypeError,
     "argument 'has_departure_timestamp': 'int' object is not an instance of 'bool'"),
    (VENUE_STAYS, [1, 2**63], OverflowError, "int too big to convert"),
    (VENUE_STAYS, [1, 1.5], TypeError, "argument 'venue_codes': 'float' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("call,items,kind,message", MIDWAY_ERRORS)
def test_an_item_failing_midway_raises_as_item_by_item(call, items, kind, message):
    for sequence in (items, _Indexable(items)):
        with pytest.raises(kind) as info:
            call(sequence, len(items))
        assert type(info.value) is kind
        assert str(info.value) == message


class _HeldIndex:
    """__index__ / __float__ hand out the same objects each time."""

    def __init__(self):
        self.index, self.float = 2**40 + 1, 2.0**40

    def __index__(self):
        return self.index

    def __float__(self):
        return self.float


@pytest.mark.parametrize("kind", ["f64", "u64", "i64"])
def test_references_taken_while_converting_are_given_back(kind):
    # A reference kept (a wrong test of which thread holds the lock) shows as a count that grows.
    item = _HeldIndex()
    counts = lambda: (sys.getrefcount(item), sys.getrefcount(item.index), sys.getrefcount(item.float))  # noqa: E731
    before = counts()
    for _ in range(3):
        for sequence in ([1, item, 2, item], (item, 3), _Indexable([item, item])):
            hooks.sequence_values(kind, sequence)
    del sequence
    assert counts() == before


# A list whose in-place read declines an item midway (a value out of range, or one of another
# type) while a finalizer waits for the collector, armed to run at the first allocation, inside an
# except block and outside one. The read must run no Python code between reading the list's item
# array and using it: the finalizer clears, shrinks, grows or replaces the list, and the debug
# allocator overwrites what that frees. Every call must end in the values the list held or in
# the declined item's own error.
_COLLECTED_WHILE_READ = r"""
import gc, json
import numpy as np
import korvane._testhooks as hooks

KINDS = {  # kind: (item before, declined items, item after, item put in by the finalizer)
    "f64": (0.5, [2**1024, 2**64], 1.5, 2.5),
    "u64": (7, [2**64, -1, 2**63], 8, 9),
    "i64": (7, [2**63, -2**63 - 1], 8, 9),
    "bool": (True, [np.True_, 1], False, True),
}
EFFECTS = {
    "clears": lambda items, put: items.clear(),
    "shrinks": lambda items, put: items.__delitem__(slice(10, None)),
    "grows": lambda items, put: items.extend([put] * 5000),
    "replaces": lambda items, put: items.__setitem__(slice(None), [put] * 40),
}


def read(kind, items, effect, put, in_except):
    class Finalizer:
        def __del__(self):
            EFFECTS[effect](items, put)

    gc.disable()
    garbage = Finalizer()
    garbage.cycle = garbage
    del garbage
    gc.set_threshold(1)
    try:
        if in_except:
            try:
                raise KeyError
            except KeyError:
                gc.enable()
                return ["values", repr(hooks.sequence_values(kind, items))]
        gc.enable()
        return ["values", repr(hooks.sequence_values(kind, items))]
    except Exception as error:
        return ["error", type(error).__name__]
    finally:
        gc.enable()
        gc.set_threshold(700)
        gc.collect()


for kind, (before, declined, after, put) in KINDS.items():
    for item in declined:
        for effect in EFFECTS:
            for in_except in (False, True):
                outcome = read(kind, [before] * 25 + [item] + [after] * 24, effect, put, in_except)
                print(json.dumps([kind, repr(item), effect, in_except, outcome]))
"""


def test_a_list_changed_by_the_collector_while_its_read_declines_an_item_is_never_read_freed():
    # The values each declined item converts to, or the error it raises, read item by item.
    converted = {
        ("f64", repr(2**1024)): ("error", "OverflowError"), ("f64", repr(2**64)): ("value", float(2**64)),
        ("u64", repr(2**64)): ("error", "OverflowError"), ("u64", "-1"): ("error", "OverflowError"),
        ("u64", repr(2**63)): ("value", 2**63),
        ("i64", repr(2**63)): ("error", "OverflowError"), ("i64", repr(-2**63 - 1)): ("error", "OverflowError"),
        ("bool", "np.True_"): ("value", True), ("bool", "1"): ("error", "TypeError"),
    }
    held = {"f64": {0.5, 1.5, 2.5}, "u64": {7, 8, 9}, "i64": {7, 8, 9}, "bool": {True, False}}
    lines = run_python(_COLLECTED_WHILE_READ, env=DEBUG_MALLOC).splitlines()
    assert len(lines) == 2 * 4 * 9
    for line in lines:
        kind, item, effect, in_except, (ending, result) = json.loads(line)
        how, value = converted[kind, item]
        if ending == "error":
            assert (how, value) == ("error", result), line
            continue
        values = eval(result)
        assert set(values) <= held[kind] | ({value} if how == "value" else set()), line
        assert len(values) <= 26 + 5000 + 24, line
