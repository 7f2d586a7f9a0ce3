"""Arrays from real producers (pyarrow, polars, nanoarrow, arro3) read back
exactly, and our results read exactly in those libraries."""

import datetime
import gc
import os

import arro3.core as a3
import nanoarrow as na
import numpy as np
import polars as pl
import pyarrow as pa
import pytest

import korvane._testhooks as hooks

PRODUCERS = {
    "pyarrow": lambda array: array,
    "nanoarrow": lambda array: na.c_array(array),
    "arro3": lambda array: a3.Array.from_arrow(array),
}


def expected_values(array):
    """What the typed views must read: bytes for byte strings, ticks for temporal types."""
    if pa.types.is_dictionary(array.type):
        array = array.dictionary_decode()
    if pa.types.is_temporal(array.type):
        array = array.view(pa.int64() if array.type.bit_width == 64 else pa.int32())
    values = array.to_pylist()
    return [v.encode() if isinstance(v, str) else v for v in values]


def with_bitmap_but_no_nulls(array):
    valid = pa.py_buffer(np.packbits(np.ones(len(array), np.uint8), bitorder="little"))
    return pa.Array.from_buffers(array.type, len(array), [valid] + array.buffers()[1:], null_count=-1)


CASES = {
    "float64 sliced": pa.array([0.5, None, 2.5, 3.5, None, 5.5]).slice(1, 4),
    "uint64 bitmap without nulls": with_bitmap_but_no_nulls(pa.array([1, 2, 3], pa.uint64())),
    "bool sliced": pa.array([True, None, False, True, True, False, None, True, False]).slice(3),
    "utf8 sliced": pa.array(["alpha", None, "", "délta", "ε"]).slice(1),
    "large utf8": pa.array(["x", None, "yz"], pa.large_string()),
    "string view": pa.array(["short", None, "a value longer than twelve bytes", ""], pa.string_view()),
    "binary view sliced": pa.array([b"a" * 20, b"b", None, b"c" * 13], pa.binary_view()).slice(1),
    "dictionary": pa.array(["b", "a", None, "b"]).dictionary_encode(),
    "dictionary sliced": pa.array(["b", "a", None, "b", "c"]).dictionary_encode().slice(2),
    "dictionary int8 keys": pa.DictionaryArray.from_arrays(pa.array([1, 0, None], pa.int8()), pa.array(["p", "q"])),
    "date32": pa.array([0, None, 19000], pa.date32()),
}
for unit in ["s", "ms", "us", "ns"]:
    for tz in [None, "UTC", "Asia/Tokyo"]:
        CASES[f"timestamp[{unit}, {tz}]"] = pa.array([-1, None, 1_700_000_000], pa.timestamp(unit, tz=tz))


@pytest.mark.parametrize("producer", PRODUCERS)
@pytest.mark.parametrize("case", CASES)
def test_producers_read_back_exactly(producer, case):
    array = CASES[case]
    if producer == "nanoarrow" and "view" in case:
        pytest.skip("nanoarrow's own __arrow_c_array__ crashes when it copies a view array")
    try:
        exported = PRODUCERS[producer](array)
    except Exception as error:  # a producer that cannot hold this type is not under test
        pytest.skip(f"{producer} cannot produce {array.type}: {error}")
    display, length, null_count, name, nullable = hooks.arrow_import(exported)
    assert length == len(array) and null_count == array.null_count
    assert hooks.arrow_values(exported) == expected_values(array)


@pytest.mark.parametrize("unit", ["ms", "us", "ns"])
@pytest.mark.parametrize("tz", [None, "UTC"])
def test_polars_timestamps_through_streams(unit, tz):
    series = pl.Series([datetime.datetime(2024, 1, 2, 3, 4, 5), None], dtype=pl.Datetime(unit, tz))
    display, chunks = hooks.arrow_stream(series)
    assert display == (f'Timestamp({unit.replace("us", "µs")}, "{tz}")' if tz else f"Timestamp({unit.replace('us', 'µs')})")
    assert chunks == [series.to_physical().to_list()]


def test_polars_strings_and_chunks():
    parts = pl.concat([pl.Series(["a", None]), pl.Series(["a long string beyond twelve bytes"])], rechunk=False)
    display, chunks = hooks.arrow_stream(parts)
    assert display == "Utf8View"
    assert chunks == [[b"a", None], [b"a long string beyond twelve bytes"]]
    display, chunks = hooks.arrow_stream(pl.Series(["x", "y", "x"], dtype=pl.Categorical))
    assert display.startswith("Dictionary(") and chunks == [[b"x", b"y", b"x"]]


@pytest.mark.parametrize(
    "kind,values,expected,arrow_type",
    [
        ("f64", [1.0, -2.5], [1.0, -2.5], pa.float64()),
        ("f64_nonfinite_null", [1.0, float("inf")], [1.0, None], pa.float64()),
        ("u64_max_null", [3, 2**64 - 1], [3, None], pa.uint64()),
        ("u32", [7], [7], pa.uint32()),
        ("i64", [-7], [-7], pa.int64()),
        ("bool", [True, False, True], [True, False, True], pa.bool_()),
        ("u64", [], [], pa.uint64()),
    ],
)
def test_results_import_everywhere(kind, values, expected, arrow_type):
    assert pa.array(hooks.arrow_result(kind, values)).to_pylist() == expected
    assert pa.array(hooks.arrow_result(kind, values)).type == arrow_type
    assert pl.Series(hooks.arrow_result(kind, values)).to_list() == expected
    assert a3.Array.from_arrow(hooks.arrow_result(kind, values)).to_pylist() == expected
    assert list(na.Array(hooks.arrow_result(kind, values)).to_pylist()) == expected
    field = a3.Array.from_arrow(hooks.arrow_result(kind, values)).field
    assert field.name == "" and field.nullable and not field.metadata


def rss_bytes():
    with open(f"/proc/{os.getpid()}/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_imports_release_what_they_borrow():
    import pyarrow.compute as pc

    base = pa.array(np.arange(10_000, dtype=np.float64))
    words = pa.array(["x" * 50] * 1000)

    def fresh():
        # New pool allocations each time: they are freed only once our import releases them.
        return [pc.add(base, 1.0), pc.utf8_upper(words).dictionary_encode(), pc.utf8_upper(words).cast(pa.string_view())]

    baseline = None
    for round in range(201):
        if round == 1:  # after a warm-up round that fills pyarrow's own caches
            gc.collect()
            baseline = pa.total_allocated_bytes()
        for array in fresh():
            hooks.arrow_import(array.slice(1))
            hooks.arrow_values(array.slice(995)) if array.type != pa.float64() else hooks.arrow_sum_without_lock(array)
        hooks.arrow_stream(pa.chunked_array(fresh()[:1] * 2))
        bad = pa.Array.from_buffers(pa.utf8(), 1, [None, pa.py_buffer(np.array([0, 1], np.int32)),
                                                   pc.binary_join_element_wise(pa.array([b"\xff"]), pa.array([b""]), b"").buffers()[2]])
        with pytest.raises(ValueError):
            hooks.arrow_import(bad)
        del bad
    gc.collect()
    assert pa.total_allocated_bytes() == baseline


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer holds freed memory in quarantine")
def test_results_are_freed():
    payload = [1.5] * 250_000  # 2 MB per result
    for _ in range(5):
        pa.array(hooks.arrow_result("f64", payload))
    gc.collect()
    before = rss_bytes()
    for _ in range(100):
        result = hooks.arrow_result("f64_nonfinite_null", payload)
        imported = pa.array(result)
        pl.Series(result)
        result.__arrow_c_array__()
        del result, imported
    gc.collect()
    assert rss_bytes() - before < 40 * 2**20
