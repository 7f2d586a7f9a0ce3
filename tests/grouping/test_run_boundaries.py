import datetime

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core


def as_lists(result):
    starts, ends = result
    for a in (starts, ends):
        assert pa.array(a).type == pa.uint64()
    return pa.array(starts).to_pylist(), pa.array(ends).to_pylist()


def numpy_runs(values):
    b = (np.flatnonzero(values[1:] != values[:-1]) + 1).tolist()
    return ([0] + b, b + [len(values)]) if len(values) else ([], [])


SCANNED = [pa.int8(), pa.uint8(), pa.int16(), pa.uint16(), pa.int32(), pa.uint32(), pa.int64(), pa.uint64(),
           pa.date32(), pa.date64(), pa.timestamp("s"), pa.timestamp("ms", "UTC"), pa.timestamp("us"),
           pa.timestamp("ns", "Asia/Tokyo")]


@pytest.mark.parametrize("type_", SCANNED, ids=str)
def test_scanned_types(type_):
    scale = 86_400_000 if pa.types.is_date64(type_) else 1
    storage = pa.int32() if pa.types.is_date32(type_) else pa.int64()
    column = pa.array([5 * scale, 5 * scale, 7 * scale, 5 * scale], storage).cast(type_)
    assert as_lists(core.value_run_boundaries(column)) == ([0, 2, 3], [2, 3, 4])
    assert as_lists(core.value_run_boundaries(column[:1])) == ([0], [1])
    assert as_lists(core.value_run_boundaries(pa.array([], type_))) == ([], [])


@pytest.mark.parametrize(
    "array",
    [
        pa.array([1.0, 1.0]),
        pa.array([1.0], pa.float32()),
        pa.array([True, False]),
        pa.array(["a", "a"]),
        pa.array([b"a"]),
        pa.array(["a", "a", "b"]).dictionary_encode(),
        pa.array([1, 2], pa.decimal128(5, 0)),
        pa.array([1, 2], pa.duration("s")),
        pa.array([datetime.time(1)], pa.time64("us")),
        pa.array([1, None, 1], pa.int64()),
        pa.array([None], pa.uint32()),
        pa.array([1.0, None]),
    ],
    ids=lambda a: str(a.type),
)
def test_unscanned_columns_and_nulls_give_none(array):
    assert core.value_run_boundaries(array) is None


def test_bitmap_without_nulls_is_scanned_and_slices_start_at_offset():
    with_bitmap = pa.array([4, 4, None, 9, 9, 1], pa.int64()).slice(3)
    assert with_bitmap.null_count == 0 and with_bitmap.buffers()[0] is not None
    assert as_lists(core.value_run_boundaries(with_bitmap)) == ([0, 2], [2, 3])
    sliced = pa.array([1, 2, 2, 2, 3], pa.uint32()).slice(1, 3)
    assert as_lists(core.value_run_boundaries(sliced)) == ([0], [3])
    assert as_lists(core.presorted_user_starts_ends(sliced)) == ([0], [3])


def test_long_column_matches_numpy(same_for_thread_counts):
    rng = np.random.default_rng(2)
    values = np.repeat(rng.integers(0, 3, 50_000), rng.integers(1, 60, 50_000)).astype(np.int16)
    assert as_lists(core.value_run_boundaries(pa.array(values))) == numpy_runs(values)
    same_for_thread_counts(
        """
        import numpy as np, pyarrow as pa
        import korvane._core as core
        rng = np.random.default_rng(4)
        v = np.repeat(rng.integers(0, 5, 200_000), rng.integers(1, 30, 200_000)).astype(np.uint32)
        for f in (core.value_run_boundaries, core.presorted_user_starts_ends):
            s, e = f(pa.array(v))
            print(pa.array(s).to_numpy().sum(), pa.array(e).to_numpy()[-5:])
        """
    )


def test_presorted_user_starts_ends():
    assert as_lists(core.presorted_user_starts_ends(pa.array([3, 3, 0, 0, 0, 3], pa.uint32()))) == (
        [0, 2, 5], [2, 5, 6])
    assert as_lists(core.presorted_user_starts_ends(uids=pa.array([], pa.uint32()))) == ([], [])


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: core.presorted_user_starts_ends(pa.array([1], pa.int32())), "expected uint32 Arrow array for uids"),
        (lambda: core.presorted_user_starts_ends(pa.array([1, None], pa.uint32())),
         "Arrow array for uids must not contain nulls"),
        (lambda: core.presorted_user_starts_ends([1, 2]), "expected Arrow array for uids"),
        (lambda: core.value_run_boundaries(np.array([1, 2])), "expected Arrow array for values"),
        (lambda: core.value_run_boundaries([1, 2]), "expected Arrow array for values"),
    ],
)
def test_errors(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message
