import math

import numpy as np
import polars as pl
import pyarrow as pa
import pytest

import korvane._core as core
import korvane._testhooks as hooks
from support import DEBUG_MALLOC, run_python

U64_MAX = 2**64 - 1


@pytest.mark.parametrize(
    "kind,values,arrow_type",
    [
        ("f64", [1.5, float("nan"), -0.0], pa.float64()),
        ("i64", [-(2**63), 0, 2**63 - 1], pa.int64()),
        ("u32", [0, 2**32 - 1], pa.uint32()),
        ("u64", [0, U64_MAX], pa.uint64()),
        ("u16", [0, 65535], pa.uint16()),
        ("bool", [True, False, False, True, True, False, True, False, True], pa.bool_()),
    ],
)
def test_plain_wrappers(kind, values, arrow_type):
    result = hooks.arrow_result(kind, values)
    array = pa.array(result)
    assert array.type == arrow_type
    assert array.null_count == 0
    assert array.buffers()[0] is None
    out = array.to_pylist()
    if kind == "f64":
        assert out[0] == 1.5 and math.isnan(out[1]) and math.copysign(1, out[2]) == -1
    else:
        assert out == values
    array.validate(full=True)


@pytest.mark.parametrize("kind", ["f64", "i64", "u32", "u64", "bool", "f64_nonfinite_null", "u64_max_null"])
def test_empty_vectors_give_empty_arrays(kind):
    array = pa.array(hooks.arrow_result(kind, []))
    assert len(array) == 0
    array.validate(full=True)


def test_nonfinite_values_become_nulls():
    array = pa.array(hooks.arrow_result("f64_nonfinite_null", [1.0, float("nan"), float("-inf"), 2.5]))
    assert array.to_pylist() == [1.0, None, None, 2.5]
    assert array.null_count == 2
    values = np.frombuffer(array.buffers()[1], dtype=np.float64, count=4)
    assert values.tolist() == [1.0, 0.0, 0.0, 2.5]
    assert pa.array(hooks.arrow_result("f64_nonfinite_null", [1.0, 2.0])).buffers()[0] is None


def test_largest_u64_becomes_null():
    array = pa.array(hooks.arrow_result("u64_max_null", [5, U64_MAX, U64_MAX - 1]))
    assert array.to_pylist() == [5, None, U64_MAX - 1]
    assert array.null_count == 1


def test_bitmap_covers_many_leading_valid_slots():
    values = [float(i) for i in range(37)] + [float("inf")] + [1.0] * 30 + [float("nan")]
    array = pa.array(hooks.arrow_result("f64_nonfinite_null", values))
    expected = [None if not math.isfinite(v) else v for v in values]
    assert array.to_pylist() == expected
    array.validate(full=True)


def test_result_class():
    result = hooks.arrow_result("f64", [1.0, 2.0, 3.0])
    cls = type(result)
    assert cls.__module__ == "korvane" and cls.__name__ == "ArrowArray"
    assert len(result) == 3
    assert "Float64" in repr(result) and "3" in repr(result)
    assert not hasattr(core, "ArrowArray") and "ArrowArray" not in core.__all__
    with pytest.raises(TypeError):
        cls()
    # One class object for the whole process.
    assert type(hooks.arrow_result("u64", [1])) is cls


def test_field_is_unnamed_nullable_without_metadata():
    result = hooks.arrow_result("u32", [1, 2])
    field = pa.field(result)
    assert field.name == "" and field.nullable and field.metadata is None
    assert field.type == pa.uint32()
    schema, array = result.__arrow_c_array__(requested_schema=None)
    imported = pa.Array._import_from_c_capsule(schema, array)
    assert imported.to_pylist() == [1, 2]


def test_results_import_into_polars():
    series = pl.Series(hooks.arrow_result("f64_nonfinite_null", [1.0, float("nan"), 3.0]))
    assert series.dtype == pl.Float64
    assert series.to_list() == [1.0, None, 3.0]
    assert pl.Series(hooks.arrow_result("bool", [True, False])).to_list() == [True, False]
    assert pl.Series(hooks.arrow_result("u64", [7])).dtype == pl.UInt64


def test_tuples_of_results():
    first, second = hooks.arrow_result_pair([1.0], [2, 3])
    assert pa.array(first).to_pylist() == [1.0] and pa.array(second).to_pylist() == [2, 3]
    a, b, c = hooks.arrow_result_triple([], [1], [True])
    assert [pa.array(x).to_pylist() for x in (a, b, c)] == [[], [1], [True]]


def test_consumers_keep_the_memory_alive():
    result = hooks.arrow_result("u64", list(range(1000)))
    imported = pa.array(result)
    del result
    capsules = hooks.arrow_result("f64", [4.0, 5.0]).__arrow_c_array__()
    assert imported.to_pylist() == list(range(1000))
    assert pa.Array._import_from_c_capsule(*capsules).to_pylist() == [4.0, 5.0]


def test_capsules_dropped_unconsumed_are_released():
    for _ in range(100):
        hooks.arrow_result("f64", [1.0] * 100).__arrow_c_array__()
        hooks.arrow_result("f64", [1.0]).__arrow_c_schema__()


# The hooks read their lists by position; an item whose conversion takes it out of the list, its
# last reference, must stay alive until the conversion has ended, whose messages name its type.
_REMOVED_WHILE_CONVERTED = """
    import warnings
    import korvane._testhooks as hooks

    warnings.simplefilter("error")


    class Removed:
        def __init__(self, items, value):
            self.items, self.value = items, value

        def __float__(self):
            self.items.remove(self)
            return self.value


    class Half(float):
        pass


    items = [1.0]
    items.append(Removed(items, {value}))
    try:
        hooks.arrow_result("f64", items)
    except (TypeError, DeprecationWarning) as error:
        print(type(error).__name__, error)
"""


@pytest.mark.parametrize("value,expected", [
    ("'x'", "TypeError Removed.__float__ returned non-float (type str)"),
    ("Half(0.5)", "DeprecationWarning Removed.__float__ returned non-float (type Half)."),
])
def test_an_item_removed_while_converted_stays_alive(value, expected):
    printed = run_python(_REMOVED_WHILE_CONVERTED.format(value=value), env=DEBUG_MALLOC)
    assert printed.startswith(expected)
