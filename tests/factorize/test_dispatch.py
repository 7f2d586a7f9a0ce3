"""factorize_arrow: arguments, refused types, Boolean columns and the shape of its result."""

import decimal

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core


def test_signature_and_docstring():
    # The docstring is the text signature alone.
    assert core.factorize_arrow.__text_signature__ == "(values, sort=False)"
    assert core.factorize_arrow.__doc__ is None


def test_sort_by_position_keyword_and_default(factorize):
    arr = pa.array([3, 1, 3])
    assert factorize(arr) == ([0, 1, 0], [0, 1])
    assert core_lists(core.factorize_arrow(values=arr, sort=False)) == ([0, 1, 0], [0, 1])
    assert core_lists(core.factorize_arrow(arr, True)) == ([1, 0, 1], [1, 0])
    assert core_lists(core.factorize_arrow(arr, np.bool_(True))) == ([1, 0, 1], [1, 0])


def core_lists(result):
    assert isinstance(result, tuple) and len(result) == 2
    return pa.array(result[0]).to_pylist(), pa.array(result[1]).to_pylist()


@pytest.mark.parametrize("sort", [1, 0, None, "yes", np.int64(1)])
def test_sort_must_be_a_bool(sort):
    with pytest.raises(TypeError, match=r"^argument 'sort': "):
        core.factorize_arrow(pa.array([1]), sort)


def test_sort_is_converted_before_values():
    with pytest.raises(TypeError, match="argument 'sort'"):
        core.factorize_arrow([1, 2], 1)


@pytest.mark.parametrize("values", [[1, 2], np.array([1, 2]), pa.chunked_array([[1, 2]]), None])
def test_values_must_export_an_arrow_array(values):
    with pytest.raises(ValueError, match=r"^expected Arrow array for values$"):
        core.factorize_arrow(values)


def test_argument_count():
    with pytest.raises(TypeError):
        core.factorize_arrow()
    with pytest.raises(TypeError):
        core.factorize_arrow(pa.array([1]), False, 3)
    with pytest.raises(TypeError):
        core.factorize_arrow(pa.array([1]), order=True)


REFUSED = [
    (pa.array([1.5], type=pa.float16()), "Float16"),
    (pa.array([], type=pa.float16()), "Float16"),
    (pa.nulls(2), "Null"),
    (pa.array([1], type=pa.time32("s")), "Time32(s)"),
    (pa.array([1], type=pa.time64("us")), "Time64(µs)"),
    (pa.array([1], type=pa.duration("ms")), "Duration(ms)"),
    (pa.array([b"0123456789abcdef"], type=pa.binary(16)), "FixedSizeBinary(16)"),
    (pa.array([decimal.Decimal("1.25")], type=pa.decimal128(10, 2)), "Decimal128(10, 2)"),
    (pa.array([[1]], type=pa.list_(pa.int64())), None),
    (pa.array([{"a": 1}]), None),
    (pa.array(["x"], type=pa.string_view()).dictionary_encode(), "Dictionary(Int32, Utf8View)"),
    (pa.array([b"x"], type=pa.binary()).dictionary_encode(), "Dictionary(Int32, Binary)"),
    (pa.array([1, 2, 1]).dictionary_encode(), "Dictionary(Int32, Int64)"),
]


@pytest.mark.parametrize("values,shown", REFUSED, ids=[str(v.type) for v, _ in REFUSED])
def test_unsupported_types_are_named(values, shown):
    with pytest.raises(ValueError, match=r"^unsupported Arrow dtype for factorization: ") as info:
        core.factorize_arrow(values)
    if shown is not None:
        assert str(info.value) == f"unsupported Arrow dtype for factorization: {shown}"


BOOLEAN_CASES = [
    ([True, None, False, True], ([0, 1, 2, 0], [0, 1, 2]), ([1, 2, 0, 1], [2, 0, 1])),
    ([False, False], ([0, 0], [0]), ([0, 0], [0])),
    ([None, None, None], ([0, 0, 0], [0]), ([0, 0, 0], [0])),
    ([None, True, True, False], ([0, 1, 1, 2], [0, 1, 3]), ([2, 1, 1, 0], [3, 1, 0])),
    ([], ([], []), ([], [])),
]


@pytest.mark.parametrize("values,plain,by_value", BOOLEAN_CASES)
def test_boolean_columns(factorize, values, plain, by_value):
    arr = pa.array(values, type=pa.bool_())
    assert factorize(arr) == plain
    assert factorize(arr, True) == by_value


def test_boolean_slices_and_bitmaps_without_nulls(factorize):
    rng = np.random.default_rng(2)
    bits = rng.random(1000) < 0.5
    mask = rng.random(1000) < 0.1
    arr = pa.array(bits, mask=mask)
    for start in (0, 3, 9, 517):
        part = arr[start:start + 300]
        py = part.to_pylist()
        first = {}
        for i, v in enumerate(py):
            first.setdefault(v, i)
        assert factorize(part) == ([list(first).index(v) for v in py], list(first.values()))
    # A bitmap that marks no row null behaves as no bitmap at all.
    with_bitmap = pa.Array.from_buffers(pa.bool_(), 3, [pa.py_buffer(b"\xff"), pa.array([True, False, True]).buffers()[1]])
    assert factorize(with_bitmap) == ([0, 1, 0], [0, 1])


def test_integer_examples_on_both_paths(factorize):
    assert factorize(pa.array([10, 12, 11], type=pa.int32())) == ([0, 1, 2], [0, 1, 2])
    assert factorize(pa.array([10, 12, 11], type=pa.int32()), True) == ([0, 2, 1], [0, 2, 1])
    assert factorize(pa.array([7, 1000000, 7, 5], type=pa.int32())) == ([0, 1, 0, 2], [0, 1, 3])
    assert factorize(pa.array([7, 1000000, 7, 5], type=pa.int32()), True) == ([1, 2, 1, 0], [3, 0, 1])
    assert factorize(pa.array([None, 5, 3, 5], type=pa.int32())) == ([0, 1, 2, 1], [0, 1, 2])
    assert factorize(pa.array([None, 5, 3, 5], type=pa.int32()), True) == ([2, 1, 0, 1], [2, 1, 0])
    extremes = pa.array([-2**63, 2**63 - 1], type=pa.int64())
    assert factorize(extremes) == factorize(extremes, True) == ([0, 1], [0, 1])


def test_null_slot_values_are_never_read(factorize):
    # Values stored under null rows lie far outside the valid range.
    data = np.array([2**62, 5, -2**62, 6, 5], dtype=np.int64)
    validity = pa.py_buffer(np.packbits([0, 1, 0, 1, 1], bitorder="little").tobytes())
    arr = pa.Array.from_buffers(pa.int64(), 5, [validity, pa.py_buffer(data.tobytes())], null_count=2)
    assert factorize(arr) == ([0, 1, 0, 2, 1], [0, 1, 3])
    assert factorize(arr, True) == ([2, 0, 2, 1, 0], [1, 3, 0])
