import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core

INF, NAN = float("inf"), float("nan")


def f64(values):
    return pa.array(values, pa.float64())


def ts(values, unit="ms", tz=None):
    return pa.array(values, pa.timestamp(unit, tz))


def ends(values):
    return pa.array(values, pa.uint64())


@pytest.mark.parametrize(
    "lat,lng,expected",
    [
        ([], [], True),
        ([1.0], [2.0, 3.0], True),
        ([-0.0, 5e-324, 1.7976931348623157e308], [0.0], True),
        ([1.0, INF], [0.0], False),
        ([0.0], [-INF], False),
        ([NAN], [0.0], False),
        ([0.0], [1.0, None], False),
    ],
)
def test_coordinates_all_finite(lat, lng, expected):
    assert core.coordinates_all_finite(f64(lat), f64(lng)) is expected


def test_finite_scan_over_many_chunks_and_null_slots():
    values = np.full(100_003, 3.5)
    assert core.coordinates_all_finite(pa.array(values), pa.array(values[:5])) is True
    values[-1] = NAN
    assert core.coordinates_all_finite(pa.array(values[:-1]), pa.array(values)) is False
    # A null is False whatever lies under it; a bitmap without nulls is no null.
    assert core.coordinates_all_finite(pa.array([1.0, 2.0], mask=np.array([False, True])), f64([0.0])) is False
    sliced = f64([None, 1.0, 2.0]).slice(1)
    assert sliced.buffers()[0] is not None
    assert core.coordinates_all_finite(sliced, sliced) is True


@pytest.mark.parametrize(
    "lat,lng,message",
    [
        (pa.array([1], pa.int64()), [1.0], "expected float64 Arrow array for latitudes"),
        (f64([1.0]), pa.array([1.0], pa.float32()), "expected float64 Arrow array for longitudes"),
        (np.array([1.0]), np.array([1.0]), "expected Arrow array for latitudes"),
        (f64([1.0]), [1.0], "expected Arrow array for longitudes"),
    ],
)
def test_coordinates_all_finite_errors(lat, lng, message):
    with pytest.raises(ValueError) as info:
        core.coordinates_all_finite(lat, lng)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "values,expected",
    [([], True), ([5], True), ([2, 2, 2], True), ([None, 1, 2], True), ([1, None], False), ([3, 1], False)],
)
@pytest.mark.parametrize("unit,tz", [("s", None), ("ns", "UTC")])
def test_validate_timestamps_sorted(values, expected, unit, tz):
    assert core.validate_timestamps_sorted(ts(values, unit, tz)) is expected


@pytest.mark.parametrize("position", [1, 8192, 32767, 32768, 39_999])
def test_sorted_checks_pairs_across_chunk_borders(position):
    values = np.arange(40_000, dtype=np.int64)
    assert core.validate_timestamps_sorted(pa.array(values, pa.timestamp("us"))) is True
    values[position] = values[position - 1] - 1
    assert core.validate_timestamps_sorted(pa.array(values, pa.timestamp("us"))) is False


def test_sorted_is_same_for_thread_counts(same_for_thread_counts):
    same_for_thread_counts(
        """
        import numpy as np, pyarrow as pa
        import korvane._core as core
        v = np.arange(1_000_000, dtype=np.int64)
        for p in (1, 65_536, 999_999):
            w = v.copy(); w[p] -= 2
            print(core.validate_timestamps_sorted(pa.array(w, pa.timestamp("ns"))))
        print(core.validate_timestamps_sorted(pa.array(v, pa.timestamp("ns"))))
        """
    )


@pytest.mark.parametrize(
    "end_values,expected",
    [([2, 4], True), ([4], False), ([5], False), ([], True), ([2, 2, 4], True), ([1, 2, 3], True), ([2], True),
     ([9, 2], False)],
)
def test_validate_timestamps_within_ends(end_values, expected):
    assert core.validate_timestamps_within_ends(ts([1, 2, 0, 1]), ends(end_values)) is expected


def test_within_ends_nulls_and_slices():
    assert core.validate_timestamps_within_ends(ts([None, 5, None, 1]), ends([2, 4])) is True
    assert core.validate_timestamps_within_ends(ts([5, None]), ends([2])) is False
    # The column is read from its offset, nulls included.
    sliced = ts([9, 9, 9, None, 3, 4, 1])[3:]
    assert core.validate_timestamps_within_ends(sliced, ends([3, 4])) is True
    assert core.validate_timestamps_within_ends(sliced, ends([4])) is False


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: core.validate_timestamps_sorted(pa.array([1], pa.int64())),
         "expected timestamp Arrow array for timestamps"),
        (lambda: core.validate_timestamps_sorted(pa.array([86_400_000], pa.date64())),
         "expected timestamp Arrow array for timestamps"),
        (lambda: core.validate_timestamps_sorted(pa.array([1], pa.duration("s"))),
         "expected timestamp Arrow array for timestamps"),
        (lambda: core.validate_timestamps_sorted(ts([1]).dictionary_encode()),
         "expected timestamp Arrow array for timestamps"),
        (lambda: core.validate_timestamps_sorted(np.array([1], dtype="datetime64[ms]")),
         "expected Arrow array for timestamps"),
        (lambda: core.validate_timestamps_within_ends(ts([1]), pa.array([1], pa.int64())),
         "expected uint64 Arrow array for ends"),
        (lambda: core.validate_timestamps_within_ends(ts([1]), pa.array([1, None], pa.uint64())),
         "Arrow array for ends must not contain nulls"),
        (lambda: core.validate_timestamps_within_ends(pa.array([1]), [1]),
         "expected timestamp Arrow array for timestamps"),
    ],
)
def test_check_errors(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message
