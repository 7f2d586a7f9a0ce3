"""factorize_arrow on string, binary, string-view and dictionary columns."""

import random
import struct

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import korvane._core as core
from factorize.fixed_width_oracle import oracle

BYTE_TYPES = [pa.string(), pa.large_string(), pa.string_view(), pa.binary(), pa.large_binary(), pa.binary_view()]
DICT_KEY_TYPES = [pa.int8(), pa.int16(), pa.int32(), pa.int64(), pa.uint8(), pa.uint16(), pa.uint32(), pa.uint64()]


def _as_bytes(v):
    return v.encode() if isinstance(v, str) else v


def typed(values, type_):
    if pa.types.is_binary(type_) or pa.types.is_large_binary(type_) or pa.types.is_binary_view(type_):
        values = [None if v is None else _as_bytes(v) for v in values]
    return pa.array(values, type=type_)


MIXED = ["b", None, "a", "b", None, "", "exactly12byt", "thirteen byte", "thirteen bytf", "exactly12byu",
         "a\0", "a", "\0", "é", "Z", "z", "", "exactly12byt", "thirteen byte", None, "ab", "abc"]


@pytest.mark.parametrize("type_", BYTE_TYPES, ids=str)
@pytest.mark.parametrize("sort", [False, True])
def test_every_layout_gives_the_python_result(type_, sort, factorize):
    assert factorize(typed(MIXED, type_), sort) == oracle(MIXED, sort)


@pytest.mark.parametrize("sort", [False, True])
def test_layouts_agree_on_large_columns(sort, factorize):
    rng = random.Random(4)
    values = [None if rng.random() < 0.05 else f"id{rng.randrange(40_000):05d}" + "x" * rng.choice([0, 5, 6, 20])
              for _ in range(150_000)]
    want = oracle(values, sort)
    for type_ in BYTE_TYPES:
        assert factorize(typed(values, type_), sort) == want, type_


def pandas_oracle(values, sort):
    """pandas.factorize with nulls as one category, as codes and first rows."""
    codes, _ = pd.factorize(np.asarray(values, dtype=object), sort=sort, use_na_sentinel=False)
    return codes, np.unique(codes, return_index=True)[1]


def test_many_distinct_strings_equal_pandas():
    # Enough distinct keys that a pool of several threads routes rows to shards
    # first (the thread-count test compares that path with one thread unsorted).
    rng = np.random.default_rng(8)
    ids = rng.integers(0, 400_000, 270_000)
    values = [None if i % 29 == 0 else f"device-{i}" for i in ids]
    entries = values + ["device-1", None]  # duplicate and null entries, some unused
    keys = pa.array(rng.integers(0, 240_000, 270_000), pa.int32(), mask=rng.random(270_000) < 0.02)
    dictionary = pa.DictionaryArray.from_arrays(keys, pa.array(entries))
    for arr, decoded in ((pa.array(values), values), (pa.array(values, pa.string_view()), values),
                         (dictionary, dictionary.to_pylist())):
        codes, reps = core.factorize_arrow(arr, sort=True)
        want_codes, want_reps = pandas_oracle(decoded, sort=True)
        np.testing.assert_array_equal(pa.array(codes).to_numpy(), want_codes)
        np.testing.assert_array_equal(pa.array(reps).to_numpy(), want_reps)


def test_documented_small_cases(factorize):
    assert factorize(pa.array(["b", None, "a", "b"])) == ([0, 1, 2, 0], [0, 1, 2])
    assert factorize(pa.array(["b", None, "a", "b"]), sort=True) == ([1, 2, 0, 1], [2, 0, 1])
    assert factorize(pa.array(["", None, ""]), sort=True) == ([0, 1, 0], [0, 1])
    assert factorize(pa.array([None, None], pa.string())) == ([0, 0], [0])
    for type_ in BYTE_TYPES:
        assert factorize(pa.array([], type_), sort=True) == ([], [])


def _view(data: bytes, buffer_index=0, offset=0):
    if len(data) <= 12:
        return struct.pack("<i", len(data)) + data.ljust(12, b"\0")
    return struct.pack("<i", len(data)) + data[:4] + struct.pack("<ii", buffer_index, offset)


def test_views_across_several_data_buffers(factorize):
    long_a, long_b = b"a value of 13b", b"a value of 13c"  # same prefix, differ at the end
    buffers = [b"..." + long_a + long_b, long_b + b"--" + long_a, b"xx" + long_a]
    views = [
        _view(b"exactly12byt"),
        _view(long_a, 0, 3),
        _view(long_b, 0, 3 + len(long_a)),
        _view(long_b, 1, 0),
        _view(long_a, 1, len(long_b) + 2),
        _view(long_a, 2, 2),
        _view(b""),
        _view(long_a[:12]),
    ]
    arr = pa.Array.from_buffers(pa.binary_view(), len(views), [None, pa.py_buffer(b"".join(views))] +
                                [pa.py_buffer(b) for b in buffers])
    arr.validate(full=True)
    values = arr.to_pylist()
    assert factorize(arr) == oracle(values) == ([0, 1, 2, 2, 1, 1, 3, 4], [0, 1, 2, 6, 7])
    assert factorize(arr, sort=True) == oracle(values, sort=True)
    as_utf8 = pa.Array.from_buffers(pa.string_view(), len(views), arr.buffers())
    assert factorize(as_utf8, sort=True) == oracle(values, sort=True)


@pytest.mark.parametrize("type_", BYTE_TYPES, ids=str)
def test_sliced_arrays_read_their_own_rows(type_, factorize):
    arr = typed(MIXED * 3, type_)
    for offset, length in [(1, 30), (5, 40), (17, 0), (3, 63)]:
        part = arr.slice(offset, length)
        assert factorize(part, sort=True) == oracle(part.to_pylist(), sort=True)


def test_value_order_is_python_bytes_order(factorize):
    rng = random.Random(9)
    values = [bytes(rng.choice([0, 1, 0x41, 0x61, 0x7F, 0x80, 0xC3, 0xFF]) for _ in range(rng.randrange(0, 16)))
              for _ in range(3000)]
    codes, reps = factorize(pa.array(values, pa.binary()), sort=True)
    assert [values[r] for r in reps] == sorted(set(values))
    assert codes == oracle(values, sort=True)[0]


def test_strings_and_bytes_are_not_normalised(factorize):
    values = ["é", "e\u0301", "Straße", "STRASSE", "strasse"]
    codes, reps = factorize(pa.array(values))
    assert codes == [0, 1, 2, 3, 4]


def dictionary_column(key_type, value_type, entries, keys):
    indices = pa.array(keys, key_type)
    return pa.DictionaryArray.from_arrays(indices, pa.array(entries, value_type))


DICT_ENTRIES = ["b", "a", None, "b", "c", "", "unused", "a"]
DICT_KEYS = [3, None, 1, 0, 2, 1, None, 7, 5, 4, 0, 2, 5]


@pytest.mark.parametrize("key_type", DICT_KEY_TYPES, ids=str)
@pytest.mark.parametrize("value_type", [pa.string(), pa.large_string()], ids=str)
@pytest.mark.parametrize("sort", [False, True])
def test_dictionary_equals_the_decoded_column(key_type, value_type, sort, factorize):
    arr = dictionary_column(key_type, value_type, DICT_ENTRIES, DICT_KEYS)
    decoded = arr.to_pylist()
    assert factorize(arr, sort) == oracle(decoded, sort)


def test_dictionary_documented_example(factorize):
    arr = dictionary_column(pa.int32(), pa.string(), ["b", "a", None, "b", "c"], [3, None, 1, 0, 2, 1])
    assert factorize(arr) == ([0, 1, 2, 0, 1, 2], [0, 1, 2])
    assert factorize(arr, sort=True) == ([1, 2, 0, 1, 2, 0], [2, 0, 1])


def test_dictionary_edge_cases(factorize):
    # Null keys only, over a dictionary without nulls: the null category is last with sort.
    arr = dictionary_column(pa.uint8(), pa.string(), ["x", "", "y"], [2, None, 1, 2])
    assert factorize(arr, sort=True) == ([1, 2, 0, 1], [2, 0, 1])
    assert factorize(dictionary_column(pa.int16(), pa.string(), ["x"], [])) == ([], [])
    assert factorize(dictionary_column(pa.int64(), pa.string(), [], [None, None])) == ([0, 0], [0])
    # A sliced dictionary column.
    arr = dictionary_column(pa.int32(), pa.large_string(), DICT_ENTRIES, DICT_KEYS).slice(2, 9)
    assert factorize(arr, sort=True) == oracle(arr.to_pylist(), sort=True)


@pytest.mark.parametrize("sort", [False, True])
def test_large_dictionary_equals_the_decoded_column(sort, factorize):
    rng = np.random.default_rng(3)
    entries = [None if i % 997 == 0 else f"loc-{i % 70_000}" for i in range(120_000)]  # duplicates and nulls
    keys = rng.integers(0, 90_000, 200_000)  # entries above 90,000 are unused
    mask = rng.random(200_000) < 0.03
    arr = pa.DictionaryArray.from_arrays(pa.array(keys, pa.int32(), mask=mask), pa.array(entries))
    decoded = arr.to_pylist()
    assert factorize(arr, sort) == oracle(decoded, sort)


def test_parallel_equals_sequential_across_thread_counts(same_for_thread_counts):
    same_for_thread_counts(
        """
        import hashlib, numpy as np, pyarrow as pa, korvane._core as core
        digest = lambda a: hashlib.sha1(pa.array(a).to_numpy().tobytes()).hexdigest()
        rng = np.random.default_rng(1)
        for n, distinct in ((99_999, 25_000), (100_000, 25_000), (250_001, 62_500), (300_000, 300_000)):
            ids = rng.integers(0, distinct, n)
            values = pa.array([f"u{i}" if i % 11 else None for i in ids])
            for arr in (values, values.cast(pa.string_view()), values.cast(pa.large_binary()),
                        values.dictionary_encode()):
                for sort in (False, True):
                    codes, reps = core.factorize_arrow(arr, sort=sort)
                    c = pa.array(codes).to_numpy()
                    print(n, sort, c.max(), digest(codes), digest(reps))
        entries = pa.array([f"e{i % 60_000}" for i in range(100_000)])
        for n in (99_999, 100_000, 130_000):
            arr = pa.DictionaryArray.from_arrays(pa.array(rng.integers(0, 100_000, n), pa.int64()), entries)
            codes, reps = core.factorize_arrow(arr, sort=True)
            print(n, digest(codes), digest(reps))
        """
    )


@pytest.mark.parametrize("keys", [[0, 2], [0, -1]])
def test_dictionary_keys_outside_the_dictionary_are_refused(keys):
    arr = pa.DictionaryArray.from_arrays(pa.array(keys, pa.int8()), pa.array(["a", "b"]), safe=False)
    with pytest.raises(ValueError):
        core.factorize_arrow(arr)


def test_keys_under_null_rows_are_never_read(factorize):
    # Key slots of null rows hold values far outside the dictionary.
    keys = pa.Array.from_buffers(pa.int16(), 3, [pa.py_buffer(bytes([0b101])),
                                                  pa.py_buffer(struct.pack("<hhh", 1, -7, 0))])
    arr = pa.DictionaryArray.from_arrays(keys, pa.array(["a", "b"]), safe=False)
    assert factorize(arr) == ([0, 1, 2], [0, 1, 2])
    assert factorize(arr, sort=True) == ([1, 2, 0], [2, 0, 1])
