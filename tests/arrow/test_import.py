import decimal
import struct

import numpy as np
import pyarrow as pa
import pytest

import korvane._testhooks as hooks
from raw_arrow import RawArray, bitmap, pack


def buf(values, dtype):
    return pa.py_buffer(np.asarray(values, dtype=dtype))


def bits(flags):
    return pa.py_buffer(np.packbits(np.asarray(flags, dtype=np.uint8), bitorder="little"))


@pytest.mark.parametrize(
    "array,display",
    [
        (pa.nulls(3), "Null"),
        (pa.array([1.0], pa.float16()), "Float16"),
        (pa.array([1], pa.time32("s")), "Time32(s)"),
        (pa.array([1], pa.time32("ms")), "Time32(ms)"),
        (pa.array([1], pa.time64("us")), "Time64(µs)"),
        (pa.array([1], pa.time64("ns")), "Time64(ns)"),
        (pa.array([1], pa.duration("ms")), "Duration(ms)"),
        (pa.array([pa.scalar((1, 2, 3), pa.month_day_nano_interval()).as_py()], pa.month_day_nano_interval()),
         "Interval(MonthDayNano)"),
        (pa.array([b"0123456789abcdef"], pa.binary(16)), "FixedSizeBinary(16)"),
        (pa.array([decimal.Decimal("1.25")], pa.decimal128(10, 2)), "Decimal128(10, 2)"),
        (pa.array([decimal.Decimal("1.25")], pa.decimal256(40, 2)), "Decimal256(40, 2)"),
        (pa.array(["a"], pa.string_view()).dictionary_encode(), "Dictionary(Int32, Utf8View)"),
        (pa.array(["a"]).dictionary_encode(), "Dictionary(Int32, Utf8)"),
        (pa.array([b"a"]).dictionary_encode(), "Dictionary(Int32, Binary)"),
        (pa.array([1], pa.timestamp("s")), "Timestamp(s)"),
        (pa.array([1], pa.timestamp("ns", tz="UTC")), 'Timestamp(ns, "UTC")'),
        (pa.array([1], pa.date32()), "Date32"),
        (pa.array([86_400_000], pa.date64()), "Date64"),
        (pa.array([True]), "Boolean"),
        (pa.array(["x"], pa.large_string()), "LargeUtf8"),
        (pa.array([b"x"], pa.large_binary()), "LargeBinary"),
        (pa.array([b"x"], pa.binary_view()), "BinaryView"),
        (pa.array([[1, 2]], pa.list_(pa.int32())), "List(Int32)"),
        (pa.array([[1, 2]], pa.large_list(pa.int8())), "LargeList(Int8)"),
        (pa.array([[1, 2]], pa.list_view(pa.int64())), "ListView(Int64)"),
        (pa.array([[1, 2]], pa.list_(pa.uint16(), 2)), "FixedSizeList(2, UInt16)"),
        (pa.array([{"a": 1, "b": "x"}]), "Struct(a: Int64, b: Utf8)"),
        (pa.array([[("k", 1)]], pa.map_(pa.string(), pa.int32())), "Map(Struct(key: Utf8, value: Int32))"),
        (pa.RunEndEncodedArray.from_arrays(pa.array([2, 3], pa.int32()), pa.array([1.0, 2.0])),
         "RunEndEncoded(Int32, Float64)"),
        (pa.UnionArray.from_sparse(pa.array([0, 1], pa.int8()), [pa.array([1, 2]), pa.array(["a", "b"])]),
         "SparseUnion(0: Int64, 1: Utf8)"),
        (pa.UnionArray.from_dense(pa.array([0, 1], pa.int8()), pa.array([0, 0], pa.int32()),
                                  [pa.array([1]), pa.array(["a"])]), "DenseUnion(0: Int64, 1: Utf8)"),
    ],
)
def test_every_type_imports_with_its_display(array, display):
    described = hooks.arrow_import(array)
    assert described[0] == display
    assert described[1] == len(array)
    assert described[2] == array.null_count


@pytest.mark.parametrize("arrow_type", [pa.string(), pa.large_string(), pa.string_view(), pa.binary(),
                                        pa.large_binary(), pa.binary_view()])
def test_byte_strings_read_through_views(arrow_type):
    values = ["", "short", None, "exactly12chr", "a much longer value held out of line", "é€😀", None]
    if pa.types.is_binary(arrow_type) or pa.types.is_large_binary(arrow_type) or arrow_type == pa.binary_view():
        values = [None if v is None else v.encode() for v in values]
    array = pa.array(values, arrow_type)
    expected = [None if v is None else (v.encode() if isinstance(v, str) else v) for v in values]
    assert hooks.arrow_values(array) == expected
    assert hooks.arrow_values(array.slice(2, 4)) == expected[2:6]


@pytest.mark.parametrize("index_type", [pa.int8(), pa.uint8(), pa.int16(), pa.uint16(), pa.int32(), pa.uint32(),
                                        pa.int64(), pa.uint64()])
def test_dictionaries_resolve_their_keys(index_type):
    indices = pa.array([1, 0, None, 1], index_type)
    array = pa.DictionaryArray.from_arrays(indices, pa.array(["x", "y"], pa.large_string()))
    assert hooks.arrow_values(array) == [b"y", b"x", None, b"y"]
    assert hooks.arrow_values(array.slice(1)) == [b"x", None, b"y"]


@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
@pytest.mark.parametrize("tz", [None, "UTC", "America/New_York"])
def test_timestamps_of_every_unit(unit, tz):
    array = pa.array([-5, None, 7], pa.timestamp(unit, tz=tz))
    described = hooks.arrow_import(array)
    assert described[0].startswith("Timestamp(") and (tz is None or f'"{tz}"' in described[0])
    assert hooks.arrow_values(array) == [-5, None, 7]


@pytest.mark.parametrize(
    "make,message",
    [
        (lambda: pa.Array.from_buffers(pa.utf8(), 2, [None, buf([0, 1, 3], np.int32), pa.py_buffer(b"a\xff\xfe")]),
         "invalid UTF-8 in the string at slot 1"),
        (lambda: pa.Array.from_buffers(pa.utf8(), 2, [None, buf([0, 1, 2], np.int32), pa.py_buffer(b"\xc3\xa9")]),
         "invalid UTF-8 in the string at slot 0"),
        (lambda: pa.Array.from_buffers(pa.large_utf8(), 2, [None, buf([0, 2, 1], np.int64), pa.py_buffer(b"ab")]),
         "offsets decrease at slot 1"),
        (lambda: pa.DictionaryArray.from_buffers(pa.dictionary(pa.int16(), pa.utf8()), 2,
                                                 [None, buf([0, 2], np.int16)], pa.array(["a", "b"])),
         "dictionary key 2 at slot 1 is outside the dictionary of length 2"),
        (lambda: pa.DictionaryArray.from_buffers(pa.dictionary(pa.int8(), pa.utf8()), 1,
                                                 [None, buf([-1], np.int8)], pa.array(["a"])),
         "dictionary key -1 at slot 0 is outside"),
        (lambda: pa.Array.from_buffers(pa.time32("s"), 1, [None, buf([86_400], np.int32)]),
         "time of day 86400 at slot 0 is outside one day"),
        (lambda: pa.Array.from_buffers(pa.time64("us"), 1, [None, buf([-1], np.int64)]),
         "time of day -1 at slot 0"),
        (lambda: pa.Array.from_buffers(pa.date64(), 1, [None, buf([1], np.int64)]), "is not a whole day"),
        (lambda: pa.Array.from_buffers(pa.decimal128(3, 0), 1, [None, buf([1000, 0], np.int64)]),
         "decimal at slot 0 has more than 3 digits"),
        (lambda: pa.Array.from_buffers(pa.decimal128(3, 0), 1, [None, buf([-1000, -1], np.int64)]),
         "decimal at slot 0 has more than 3 digits"),
        (lambda: pa.Array.from_buffers(pa.decimal256(3, 0), 1, [None, buf([1000, 0, 0, 0], np.int64)]),
         "decimal at slot 0 has more than 3 digits"),
    ],
)
def test_malformed_arrays_are_value_errors(make, message):
    array = make()
    with pytest.raises(pa.ArrowInvalid):
        array.validate(full=True)
    with pytest.raises(ValueError, match=message):
        hooks.arrow_import(array)


def test_nulls_hide_what_they_cover():
    # Invalid UTF-8 and out-of-range keys under null slots are never read.
    array = pa.Array.from_buffers(pa.utf8(), 2, [bits([1, 0]), buf([0, 1, 2], np.int32), pa.py_buffer(b"a\xff")])
    array.validate(full=True)
    assert hooks.arrow_values(array) == [b"a", None]
    keys = pa.DictionaryArray.from_buffers(pa.dictionary(pa.int32(), pa.utf8()), 2,
                                           [bits([1, 0]), buf([0, 7], np.int32)], pa.array(["x"]))
    keys.validate(full=True)
    assert hooks.arrow_values(keys) == [b"x", None]


def rejected_by_both(raw, message):
    """Our import refuses raw with `message`; pyarrow's import with full validation refuses it too."""
    with pytest.raises(ValueError, match=message):
        hooks.arrow_import(raw)
    with pytest.raises((pa.ArrowInvalid, pa.ArrowIndexError)):
        pa.Array._import_from_c_capsule(*raw.__arrow_c_array__()).validate(full=True)


def view(length, data=b"", index=0, offset=0):
    if length <= 12:
        return struct.pack("<i", length) + data.ljust(12, b"\0")
    return struct.pack("<i", length) + data[:4] + struct.pack("<ii", index, offset)


I8 = RawArray("c", 2, [None, pack("b", [1, 2])])


@pytest.mark.parametrize(
    "raw,message",
    [
        (RawArray("z", 1, [None, pack("i", [-1, 1]), b"ab"]), "first offset -1 is negative"),
        (RawArray("+l", 1, [None, pack("i", [0, 5])], children=[I8]),
         "last offset 5 is beyond the child array's length 2"),
        (RawArray("+s", 3, [None], children=[I8]), "child 0 has length 2, shorter than 3"),
        (RawArray("+w:2", 2, [None], children=[I8]), "child array of length 2 is shorter than 2 lists of 2"),
        (RawArray("+vl", 2, [None, pack("i", [0, 1]), pack("i", [1, 2])], children=[I8]),
         r"list view at slot 1 \(offset 1, size 2\)"),
        (RawArray("i", 2, [None, pack("i", [1, 2])], null_count=1), "null count 1 but no validity bitmap"),
        (RawArray("i", 2, [None, pack("i", [1, 2])], null_count=3), r"null count 3 outside \[0, 2\]"),
        (RawArray("i", 2, [bitmap([1, 0]), pack("i", [1, 2])], null_count=0),
         "null count 0 differs from the 1 nulls of the validity bitmap"),
        (RawArray("i", -1, [None, pack("i", [1])]), "negative length -1"),
        (RawArray("i", 1, [None]), "expected 2 buffers, got 1"),
        (RawArray("i", 2, [None, pack("i", [1, 2])], children=[I8]), "has 1 children"),
        (RawArray("i", 1, [None, None]), "values buffer is null"),
        (RawArray("u", 1, [None, pack("i", [0, 2]), None]), "data buffer is null"),
        (RawArray("+r", 2, [], children=[RawArray("i", 1, [None, pack("i", [2])], null_count=0),
                                          RawArray("i", 0, [None, b""])]), "1 run ends but only 0 values"),
        (RawArray("+ud:0", 1, [pack("b", [0]), pack("i", [5])], children=[I8]), "offset 5 at slot 0 is outside its child"),
        (RawArray("+us:3", 1, [pack("b", [4])], children=[I8]), "unknown type id 4 at slot 0"),
    ],
)
def test_structurally_malformed_arrays(raw, message):
    rejected_by_both(raw, message)


def test_negative_offset_is_refused():
    # Reading from a negative offset would read before the buffer.
    with pytest.raises(ValueError, match="negative offset -2"):
        hooks.arrow_import(RawArray("i", 1, [None, pack("i", [1, 2, 3])], offset=-2))


def test_malformed_schemas():
    for fmt in ["q", "w:x", "d:3", "+w:-1", "tsx:", "d:40,2"]:
        with pytest.raises(ValueError, match="invalid or unsupported Arrow format string"):
            hooks.arrow_import(RawArray(fmt, 0, [None, b""]))
    with pytest.raises(ValueError, match="Arrow schema of format '\\+l' has 0 children"):
        hooks.arrow_import(RawArray("+l", 0, [None, pack("i", [0])]))
    with pytest.raises(ValueError, match="dictionary index type must be an integer"):
        hooks.arrow_import(RawArray("g", 0, [None, b""], dictionary=RawArray("u", 0, [None, pack("i", [0]), b""])))


@pytest.mark.parametrize(
    "views,data,message",
    [
        (view(13, b"abcdefghijklm", 1, 0), b"abcdefghijklm", "refers to data buffer 1 of 1"),
        (view(13, b"abcdefghijklm", 0, 1), b"abcdefghijklm", r"range \[1, 14\) is outside data buffer 0 of size 13"),
        (view(13, b"abcz", 0, 0), b"abcdefghijklm", "has a prefix that differs from its data"),
        (struct.pack("<i", 2) + b"ab" + b"x" * 10, None, "padding bytes are not zero"),
        (view(2, b"\xff\xfe"), None, "holds invalid UTF-8"),
        (struct.pack("<i", -3) + b"\0" * 12, None, "negative length -3"),
    ],
)
def test_malformed_string_views(views, data, message):
    variadic = [data, pack("q", [len(data)])] if data else [pack("q", [])]
    rejected_by_both(RawArray("vu", 1, [None, views] + variadic), message)


def test_string_views_under_nulls_are_not_read():
    bad = view(13, b"abcdefghijklm", 9, 0)
    raw = RawArray("vu", 2, [bitmap([1, 0]), view(1, b"a") + bad, pack("q", [])])
    assert hooks.arrow_values(raw) == [b"a", None]


@pytest.mark.parametrize(
    "run_ends,length,offset,message",
    [
        ([2, 2, 5], 5, 0, "run ends are not strictly increasing at run 1"),
        ([0, 5], 5, 0, "first run end 0 is not positive"),
        ([2, 4], 5, 0, "last run end 4 does not cover offset \\+ length 5"),
        ([2, 4], 3, 2, "last run end 4 does not cover offset \\+ length 5"),
    ],
)
def test_malformed_run_ends(run_ends, length, offset, message):
    ends = RawArray("i", len(run_ends), [None, pack("i", run_ends)], null_count=0)
    values = RawArray("l", len(run_ends), [None, pack("q", range(len(run_ends)))])
    rejected_by_both(RawArray("+r", length, [], offset=offset, children=[ends, values], null_count=0), message)


def test_valid_run_end_encoded_slice():
    array = pa.RunEndEncodedArray.from_arrays(pa.array([2, 5, 9], pa.int16()), pa.array(["a", "b", "c"]))
    assert hooks.arrow_import(array.slice(3, 6))[:2] == ("RunEndEncoded(Int16, Utf8)", 6)


def test_run_end_type_must_hold_offset_plus_length():
    ends = RawArray("s", 1, [None, pack("h", [32767])], null_count=0)
    values = RawArray("l", 1, [None, pack("q", [1])])
    with pytest.raises(ValueError, match="does not fit the run-end type"):
        hooks.arrow_import(RawArray("+r", 2, [], offset=32767, children=[ends, values], null_count=0))


@pytest.mark.parametrize(
    "values,display",
    [
        (np.array([1, 2], np.int8), "Int8"),
        (np.array([1, 2], np.uint8), "UInt8"),
        (np.array([1, 2], np.int16), "Int16"),
        (np.array([1, 2], np.uint16), "UInt16"),
        (np.array([1, 2], np.int32), "Int32"),
        (np.array([1, 2], np.uint32), "UInt32"),
        (np.array([1, 2], np.int64), "Int64"),
        (np.array([1, 2], np.uint64), "UInt64"),
        (np.array([1, 2], np.longlong), "Int64"),
        (np.array([1, 2], np.float16), "Float16"),
        (np.array([1, 2], np.float32), "Float32"),
        (np.array([1, 2], np.float64), "Float64"),
        (np.array([True, False, True]), "Boolean"),
        (b"\x01\x02", "UInt8"),
        (memoryview(np.array([1.5, 2.5])), "Float64"),
        (np.arange(10.0)[2:5], "Float64"),
        (np.zeros(0, np.float64), "Float64"),
        # Misaligned: the copy is aligned.
        (np.frombuffer(b"\0" + np.array([1.5, -2.0]).tobytes(), np.uint8)[1:].view(np.float64), "Float64"),
    ],
)
def test_buffer_protocol_maps_dtypes(values, display):
    assert hooks.arrow_import(values)[:2] == (display, len(values))
    if display != "Float16":
        assert hooks.arrow_values(values) == np.asarray(memoryview(values)).tolist()


@pytest.mark.parametrize(
    "values,error",
    [
        (np.arange(10.0)[::2], (ValueError, BufferError)),
        (np.zeros((2, 2)), ValueError),
        (np.array([1 + 2j]), ValueError),
        (np.array([1, 2], ">i4"), ValueError),
    ],
)
def test_buffer_protocol_refuses_other_buffers(values, error):
    with pytest.raises(error):
        hooks.arrow_import(values)


def test_buffer_import_keeps_the_buffer_alive():
    values = np.arange(1000, dtype=np.float64)
    assert hooks.arrow_sum_without_lock(values) == values.sum()


class _Stream:
    def __init__(self, answer):
        self.answer = answer

    def __arrow_c_stream__(self, requested_schema=None):
        return self.answer


def test_streams_yield_their_chunks():
    chunked = pa.chunked_array([["a", None], [], ["bc"]], pa.string())
    assert hooks.arrow_stream(chunked) == ("Utf8", [[b"a", None], [], [b"bc"]])
    table = pa.concat_tables([pa.table({"x": [1, 2]}), pa.table({"x": [3]})])
    assert hooks.arrow_stream(table) == ("Struct(x: Int64)", [2, 1])
    assert hooks.arrow_stream(pa.chunked_array([], pa.int64())) == ("Int64", [])


def test_stream_errors():
    with pytest.raises(ValueError, match="^Expected an object with dunder __arrow_c_stream__$"):
        hooks.arrow_stream(pa.array([1]))
    with pytest.raises(ValueError, match="^Expected an object with dunder __arrow_c_stream__$"):
        hooks.arrow_stream([1, 2])
    with pytest.raises(TypeError, match="^argument 'values': "):
        hooks.arrow_stream(_Stream(5))
    schema, _ = pa.array([1]).__arrow_c_array__()
    with pytest.raises(ValueError):
        hooks.arrow_stream(_Stream(schema))


def test_malformed_chunk_in_a_stream():
    bad = pa.Array.from_buffers(pa.utf8(), 1, [None, buf([0, 1], np.int32), pa.py_buffer(b"\xff")])
    chunked = pa.chunked_array([pa.array(["ok"]), bad])
    with pytest.raises(ValueError, match="invalid UTF-8"):
        hooks.arrow_stream(chunked)


def test_first_failure_is_reported_for_any_thread_count(same_for_thread_counts):
    out = same_for_thread_counts("""
        import numpy as np, pyarrow as pa
        import korvane._testhooks as hooks
        n = 1_000_000
        data = bytearray(b"a" * n)
        data[700_000] = 0xFF  # two bad strings far apart: the first one is named
        data[300_001] = 0xFE
        offsets = pa.py_buffer(np.arange(n + 1, dtype=np.int32))
        array = pa.Array.from_buffers(pa.utf8(), n, [None, offsets, pa.py_buffer(bytes(data))])
        keys = pa.DictionaryArray.from_buffers(pa.dictionary(pa.int32(), pa.utf8()), n,
            [None, pa.py_buffer(np.where(np.arange(n) % 250_001 == 250_000, 9, 0).astype(np.int32))], pa.array(["x"]))
        for bad in (array, keys):
            try:
                hooks.arrow_import(bad)
            except ValueError as error:
                print(error)
    """)
    assert "slot 300001" in out and "slot 250000" in out
