"""The arguments of the three hierarchy functions: binding, types, nulls, lengths, slices."""

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from hierarchy.oracles import (TIMELINE_TYPES, TRACK_TYPES, TRIP_TYPES, arrays, as_lists, random_timeline,
                               random_track, random_trip_rows)

FUNCTIONS = {
    "trips_from_timeline": (TIMELINE_TYPES, random_timeline, "trip timeline input arrays must have the same length"),
    "tours_from_trips": (TRIP_TYPES, random_trip_rows, "tour input arrays must have the same length"),
    "tripleg_lengths_attributed": (TRACK_TYPES, random_track,
                                   "tripleg length input arrays must have the same length"),
}
# A type each converter refuses, with the word of its message.
WRONG = {pa.uint32(): (pa.int32(), "uint32"), pa.uint8(): (pa.int8(), "uint8"), pa.bool_(): (pa.uint8(), "bool"),
         pa.int64(): (pa.timestamp("us"), "int64"), pa.float64(): (pa.float32(), "float64")}


def small_arrays(function):
    types, make, _ = FUNCTIONS[function]
    return arrays(make(0, runs=3, max_length=4), types), list(types)


def call(function, args):
    return getattr(core, function)(*args)


@pytest.mark.parametrize("function", FUNCTIONS)
def test_docstring_is_the_text_signature(function):
    f = getattr(core, function)
    assert f.__text_signature__ == "(" + ", ".join(FUNCTIONS[function][0]) + ")"
    assert not f.__doc__


@pytest.mark.parametrize("function", FUNCTIONS)
def test_binding(function):
    args, names = small_arrays(function)
    with pytest.raises(TypeError, match=f"missing 1 required positional argument: '{names[-1]}'"):
        call(function, args[:-1])
    with pytest.raises(TypeError, match=f"takes {len(args)} positional arguments but {len(args) + 1} were given"):
        call(function, args + [args[0]])
    by_keyword = getattr(core, function)(**dict(zip(names, args)))
    assert as_lists(by_keyword) == as_lists(call(function, args))


class BadExport:
    def __arrow_c_array__(self, requested_schema=None):
        return 42


NOT_ARROW = "^Expected object with __arrow_c_array__ method or implementing buffer protocol.$"


@pytest.mark.parametrize("function", FUNCTIONS)
def test_each_argument_must_export_an_arrow_array(function):
    args, names = small_arrays(function)
    for i, name in enumerate(names):
        bad = list(args)
        bad[i] = BadExport()
        with pytest.raises(TypeError, match=f"^argument '{name}': Expected __arrow_c_array__ to return a tuple.$"):
            call(function, bad)
        bad[i] = object()
        with pytest.raises(ValueError, match=NOT_ARROW):
            call(function, bad)
    # Every argument is imported before any is typed.
    bad = [pa.array([1.5])] + list(args[1:-1]) + [BadExport()]
    with pytest.raises(TypeError, match=f"^argument '{names[-1]}': "):
        call(function, bad)


@pytest.mark.parametrize("function", FUNCTIONS)
def test_each_argument_is_typed_in_order(function):
    args, names = small_arrays(function)
    types = FUNCTIONS[function][0]
    for i, name in enumerate(names):
        wrong_type, word = WRONG[types[name]]
        bad = list(args)
        # Of another length too: types are checked before lengths.
        bad[i] = pa.array([1, 0], wrong_type)
        with pytest.raises(ValueError, match=f"^expected {word} Arrow array for {name}$"):
            call(function, bad)
        # The first failure in argument order wins, also over a null in a later column.
        bad[-1] = pa.array([None], types[names[-1]]) if i + 1 < len(names) else bad[-1]
        with pytest.raises(ValueError, match=f"^expected {word} Arrow array for {name}$"):
            call(function, bad)


@pytest.mark.parametrize("function", FUNCTIONS)
def test_nulls_are_refused(function):
    args, names = small_arrays(function)
    types = FUNCTIONS[function][0]
    for i, name in enumerate(names):
        bad = list(args)
        values = args[i].to_pylist()
        bad[i] = pa.array(values[:-1] + [None], types[name])
        with pytest.raises(ValueError, match=f"^Arrow array for {name} must not contain nulls$"):
            call(function, bad)


@pytest.mark.parametrize("function", FUNCTIONS)
def test_lengths_must_agree(function):
    args, names = small_arrays(function)
    message = FUNCTIONS[function][2]
    for i in range(len(names)):
        bad = list(args)
        bad[i] = args[i].slice(1)
        with pytest.raises(ValueError, match=f"^{message}$"):
            call(function, bad)


@pytest.mark.parametrize("function", FUNCTIONS)
def test_sliced_inputs_match_unsliced_copies(function):
    types, make, _ = FUNCTIONS[function]
    full = arrays(make(3), types)
    n = len(full[0])
    # Offsets 3 and 13 are not byte-aligned in the bitmaps of the Boolean columns.
    for offset in (3, 13):
        sliced = [a.slice(offset, n - offset - 2) for a in full]
        copies = [pa.array(a.to_pylist(), a.type) for a in sliced]
        assert sliced[0].offset == offset and copies[0].offset == 0
        got, expected = as_lists(call(function, sliced)), as_lists(call(function, copies))
        assert got[:-1] == expected[:-1]
        np.testing.assert_array_equal(np.array(got[-1], dtype=float), np.array(expected[-1], dtype=float))


@pytest.mark.parametrize("function", FUNCTIONS)
def test_numpy_columns_are_read_in_place(function):
    types, make, _ = FUNCTIONS[function]
    columns = make(4)
    from_numpy = [np.ascontiguousarray(np.asarray(columns[name]).astype(types[name].to_pandas_dtype()))
                  for name in types]
    got, expected = as_lists(call(function, from_numpy)), as_lists(call(function, arrays(columns, types)))
    assert got[:-1] == expected[:-1]
    np.testing.assert_array_equal(np.array(got[-1], dtype=float), np.array(expected[-1], dtype=float))
