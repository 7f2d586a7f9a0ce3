import math

import numpy as np
import pyarrow as pa
import pytest

import korvane._testhooks as hooks

I64_MIN = -(2**63)


@pytest.mark.parametrize(
    "kind,array,expected",
    [
        ("f64", pa.array([1.5, -2.0], pa.float64()), [1.5, -2.0]),
        ("i32", pa.array([-1, 7], pa.int32()), [-1, 7]),
        ("i64", pa.array([I64_MIN, 2**63 - 1], pa.int64()), [I64_MIN, 2**63 - 1]),
        ("u8", pa.array([0, 255], pa.uint8()), [0, 255]),
        ("u16", pa.array([0, 65535], pa.uint16()), [0, 65535]),
        ("u32", pa.array([0, 2**32 - 1], pa.uint32()), [0, 2**32 - 1]),
        ("u64", pa.array([0, 2**64 - 1], pa.uint64()), [0, 2**64 - 1]),
        ("bool", pa.array([True, False, True]), [True, False, True]),
        ("timestamp_us", pa.array([1, 2], pa.timestamp("us", tz="Europe/Rome")), [1, 2]),
        ("timestamp_us", pa.array([3], pa.timestamp("us")), [3]),
    ],
)
def test_downcast_reads_exact_type(kind, array, expected):
    assert hooks.arrow_downcast(array, kind, "x") == expected


@pytest.mark.parametrize(
    "kind,word,wrong",
    [
        ("f64", "float64", pa.array([1.0], pa.float32())),
        ("f64", "float64", pa.array([1], pa.int64())),
        ("f64", "float64", pa.array([1.0]).dictionary_encode()),
        ("f64", "float64", pa.RunEndEncodedArray.from_arrays([1], pa.array([1.0]))),
        ("i64", "int64", pa.array([1], pa.timestamp("ms"))),
        ("i64", "int64", pa.array([86_400_000], pa.date64())),
        ("i64", "int64", pa.array([1], pa.duration("s"))),
        ("i64", "int64", pa.array([1], pa.uint64())),
        ("i32", "int32", pa.array([1], pa.date32())),
        ("u32", "uint32", pa.array([1], pa.int32())),
        ("u64", "uint64", pa.array([1], pa.uint32())),
        ("u8", "uint8", pa.array([1], pa.int8())),
        ("u8", "uint8", pa.array([1], pa.uint16())),
        ("u16", "uint16", pa.array([1], pa.int16())),
        ("bool", "bool", pa.array([1], pa.uint8())),
        ("f64_nullable", "float64", pa.array([1.0], pa.float32())),
        ("u32_nullable", "uint32", pa.array([1], pa.uint64())),
        ("u64_nullable", "uint64", pa.array([1], pa.int64())),
    ],
)
def test_downcast_rejects_other_types(kind, word, wrong):
    with pytest.raises(ValueError, match=f"^expected {word} Arrow array for latitudes$"):
        hooks.arrow_downcast(wrong, kind, "latitudes")


@pytest.mark.parametrize("wrong", [pa.array([1], pa.timestamp("ms")), pa.array([1], pa.int64())])
def test_timestamp_us_converter_wants_microseconds(wrong):
    with pytest.raises(ValueError, match=r"^expected timestamp\[us\] Arrow array for start$"):
        hooks.arrow_downcast(wrong, "timestamp_us", "start")


def test_int64_converter_always_names_timestamps_ms():
    with pytest.raises(ValueError, match="^expected int64 Arrow array for timestamps_ms$"):
        hooks.arrow_downcast(pa.array([1.0]), "i64_nullable", "other")


@pytest.mark.parametrize("kind", ["f64", "i32", "i64", "u8", "u16", "u32", "u64", "bool", "timestamp_us"])
def test_non_null_converters_reject_nulls(kind):
    types = {"f64": pa.float64(), "i32": pa.int32(), "i64": pa.int64(), "u8": pa.uint8(), "u16": pa.uint16(),
             "u32": pa.uint32(),
             "u64": pa.uint64(), "bool": pa.bool_(), "timestamp_us": pa.timestamp("us")}
    with_null = pa.array([None, 1], types[kind]) if kind != "bool" else pa.array([None, True])
    with pytest.raises(ValueError, match="^Arrow array for latitudes must not contain nulls$"):
        hooks.arrow_downcast(with_null, kind, "latitudes")


def test_nullable_converters_keep_nulls():
    assert hooks.arrow_downcast(pa.array([1.0, None]), "f64_nullable", "x") == [1.0, None]
    assert hooks.arrow_downcast(pa.array([None, 4], pa.uint64()), "u64_nullable", "x") == [None, 4]
    assert hooks.arrow_downcast(pa.array([None, 4], pa.uint32()), "u32_nullable", "x") == [None, 4]
    assert hooks.arrow_downcast(pa.array([None, 4]), "i64_nullable", "x") == [None, 4]


def test_bitmap_without_nulls_is_null_free():
    bitmap = pa.py_buffer(np.packbits([1, 1, 1], bitorder="little"))
    values = pa.py_buffer(np.array([1.0, 2.0, 3.0]))
    array = pa.Array.from_buffers(pa.float64(), 3, [bitmap, values], null_count=-1)
    assert array.buffers()[0] is not None
    assert hooks.arrow_import(array)[2] == 0
    assert hooks.arrow_downcast(array, "f64", "x") == [1.0, 2.0, 3.0]
    assert hooks.arrow_row_mask(array, array) is None


def test_unknown_null_count_is_counted_from_the_bitmap():
    bitmap = pa.py_buffer(np.packbits([1, 0, 1], bitorder="little"))
    values = pa.py_buffer(np.array([1.0, 99.0, 3.0]))
    array = pa.Array.from_buffers(pa.float64(), 3, [bitmap, values], null_count=-1)
    assert hooks.arrow_import(array)[2] == 1
    with pytest.raises(ValueError, match="must not contain nulls"):
        hooks.arrow_downcast(array, "f64", "x")
    assert hooks.arrow_downcast(array, "f64_nullable", "x") == [1.0, None, 3.0]


def test_sliced_arrays_read_from_their_offset():
    base = pa.array([10, 11, 12, 13, 14, 15], pa.uint64())
    assert hooks.arrow_index(base.slice(2, 3), True) == [12, 13, 14]
    assert hooks.arrow_index(base.slice(2, 3), False) == [12, 13, 14]
    floats = pa.array([0.0, None, 2.0, 3.0, None, 5.0])
    assert hooks.arrow_downcast(floats.slice(1, 4), "f64_nullable", "x") == [None, 2.0, 3.0, None]
    bools = pa.array([True, False, True, True, False, False, True, False, True, True])
    # Offsets that are and are not byte-aligned, and a slice that crosses a byte.
    for start, length in [(3, 6), (8, 2), (1, 9), (0, 10)]:
        assert hooks.arrow_downcast(bools.slice(start, length), "bool", "x") == bools.slice(start, length).to_pylist()
    assert hooks.arrow_downcast(pa.array([7, 8, 9], pa.uint8()).slice(1), "u8", "x") == [8, 9]


def test_index_arrays():
    with pytest.raises(ValueError, match="^expected uint64 Arrow index array$"):
        hooks.arrow_index(pa.array([1], pa.uint32()), True)
    with pytest.raises(ValueError, match="^expected uint64 Arrow index array$"):
        hooks.arrow_index(pa.array([None], pa.uint32()), False)
    with pytest.raises(ValueError, match="^Arrow index arrays must not contain nulls$"):
        hooks.arrow_index(pa.array([1, None], pa.uint64()), False)
    assert hooks.arrow_index(pa.array([], pa.uint64()), True) == []


def test_timestamps_ms_to_seconds():
    out = pa.array(hooks.arrow_ms_to_seconds(pa.array([1500, -1, I64_MIN, None], pa.int64()))).to_pylist()
    assert out[:2] == [1.5, -0.001]
    assert math.isnan(out[2])
    assert out[3] == 0.0  # the value under a null is converted like any other


def test_row_masks():
    clean = pa.array([1.0, 2.0, 3.0, 4.0])
    holed = pa.array([1.0, 2.0, None, 4.0])
    assert hooks.arrow_row_mask(clean, clean) is None
    assert hooks.arrow_row_mask(clean, holed) == bytes([1, 1, 0, 1])
    assert hooks.arrow_row_mask(clean, clean, pa.array([None, 1.0, 1.0, 1.0])) == bytes([0, 1, 1, 1])
    assert hooks.arrow_row_mask(pa.array([], pa.float64()), pa.array([], pa.float64())) is None
    ts = pa.array([1, 2, 3, 4])
    assert hooks.arrow_row_mask_with_timestamps(ts) is None
    assert hooks.arrow_row_mask_with_timestamps(ts, clean, clean) is None
    assert hooks.arrow_row_mask_with_timestamps(pa.array([1, None, 3, 4]), holed) == bytes([1, 0, 0, 1])
    assert hooks.arrow_row_mask_with_timestamps(ts, clean, holed) == bytes([1, 1, 0, 1])


def test_large_mask_is_the_same_for_any_split():
    rng = np.random.default_rng(1)
    n = 300_001
    valid = rng.random(n) > 0.1
    lat = pa.array(np.ones(n), mask=~valid)
    lng = pa.array(np.ones(n), mask=rng.random(n) < 0.05)
    expected = (valid & ~np.asarray(lng.is_null())).astype(np.uint8).tobytes()
    assert hooks.arrow_row_mask(lat, lng) == expected


def test_other_objects_are_not_arrays():
    with pytest.raises(ValueError, match=r"^Expected object with __arrow_c_array__ method or implementing buffer protocol\.$"):
        hooks.arrow_import([1.0, 2.0])
    with pytest.raises(ValueError, match="^expected Arrow array for values$"):
        hooks.arrow_extract([1.0, 2.0])
    with pytest.raises(ValueError, match="^expected Arrow array for values$"):
        hooks.arrow_extract(np.arange(3.0))
    with pytest.raises(ValueError, match="^expected Arrow array for values$"):
        hooks.arrow_extract(pa.chunked_array([[1.0]]))


class _Answer:
    def __init__(self, answer):
        self.answer = answer

    def __arrow_c_array__(self, requested_schema=None):
        if isinstance(self.answer, Exception):
            raise self.answer
        return self.answer


def test_a_non_tuple_answer_is_a_prefixed_type_error():
    with pytest.raises(TypeError, match=r"^argument 'values': Expected __arrow_c_array__ to return a tuple\.$"):
        hooks.arrow_import(_Answer([1, 2]))
    with pytest.raises(TypeError, match=r"^argument 'values': Expected __arrow_c_array__ to return a tuple\.$"):
        hooks.arrow_extract(_Answer(None))


def test_errors_of_the_producer_pass_unchanged():
    with pytest.raises(KeyError):
        hooks.arrow_import(_Answer(KeyError("boom")))
    with pytest.raises(ValueError):
        hooks.arrow_import(_Answer((1, 2)))
    schema, array = pa.array([1.0]).__arrow_c_array__()
    with pytest.raises(ValueError):
        hooks.arrow_import(_Answer((array, schema)))  # capsules swapped


def test_capsules_are_consumed_once():
    schema, array = pa.array([1.0, 2.0]).__arrow_c_array__()
    answer = _Answer((schema, array))
    assert hooks.arrow_import(answer)[1] == 2
    with pytest.raises(ValueError, match="already released"):
        hooks.arrow_import(answer)


def test_views_outlive_the_producer_object():
    assert hooks.arrow_sum_without_lock(pa.array([1.0, None, 2.5])) == 3.5
    big = np.arange(1_000_000, dtype=np.float64)
    assert hooks.arrow_sum_without_lock(pa.array(big)) == big.sum()


def test_ranges_argument():
    assert hooks.u64_ranges([(0, 2), (2, 5)]) == [(0, 2), (2, 5)]
    assert hooks.u64_ranges(((1, 1),)) == [(1, 1)]
    assert hooks.u64_ranges([]) == []
    with pytest.raises(TypeError, match="^argument 'ranges': Can't extract `str` to `Vec`$"):
        hooks.u64_ranges("ab")
    with pytest.raises(TypeError, match="^argument 'ranges': 'list' object is not an instance of 'tuple'$"):
        hooks.u64_ranges([[0, 1]])
    with pytest.raises(TypeError, match="^argument 'ranges': 'int' object is not an instance of 'Sequence'$"):
        hooks.u64_ranges(5)
    # Unlike other pairs, a range of another length is a TypeError of the argument.
    with pytest.raises(TypeError, match=r"^argument 'ranges': expected tuple of length 2, but got tuple of length 3$"):
        hooks.u64_ranges([(0, 1, 2)])
    with pytest.raises(TypeError, match=r"^argument 'ranges': expected tuple of length 2, but got tuple of length 1$"):
        hooks.u64_ranges([(0,)])
    with pytest.raises(OverflowError):
        hooks.u64_ranges([(-1, 2)])
