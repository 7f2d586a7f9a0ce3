"""The binding frame shared by the individual measures: argument order, messages, families."""

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import f64, u64

NOT_ARROW = "Expected object with __arrow_c_array__ method or implementing buffer protocol."


class BadExport:
    def __arrow_c_array__(self, requested_schema=None):
        return 42


INDEXED = {
    "jump_lengths_indexed": lambda *a: core.jump_lengths_indexed(*a),
    "radius_of_gyration_indexed": lambda *a: core.radius_of_gyration_indexed(*a),
    "total_distance_indexed": lambda *a: core.total_distance_indexed(*a),
    "maximum_distance_indexed": lambda *a: core.maximum_distance_indexed(*a),
    "number_of_locations_indexed": lambda *a: core.number_of_locations_indexed(*a),
    "uncorrelated_entropy_indexed": lambda *a: core.uncorrelated_entropy_indexed(*a, True),
    "k_radius_of_gyration_indexed": lambda lat, lng, i, e: core.k_radius_of_gyration_indexed(
        lat, lng, pa.array(np.zeros(len(lat) if hasattr(lat, "__len__") else 4, np.int64)), i, e, 2),
}

PRESORTED = {
    "jump_lengths_presorted": lambda *a: core.jump_lengths_presorted(*a),
    "radius_of_gyration_presorted": lambda *a: core.radius_of_gyration_presorted(*a),
    "total_distance_presorted": lambda *a: core.total_distance_presorted(*a),
    "maximum_distance_presorted": lambda *a: core.maximum_distance_presorted(*a),
    "number_of_locations_presorted": lambda *a: core.number_of_locations_presorted(*a),
    "k_radius_of_gyration_presorted": lambda lat, lng, e: core.k_radius_of_gyration_presorted(
        lat, lng, pa.array(np.zeros(len(lat) if hasattr(lat, "__len__") else 4, np.int64)), e, 2),
}

GOOD = f64([1.0, 2.0, 3.0, 4.0])
F32 = pa.array([1.0, 2.0, 3.0, 4.0], pa.float32())
WITH_NULL = pa.array([1.0, None, 3.0, 4.0], pa.float64())
I64_INDEX = pa.array([0, 1, 2, 3], pa.int64())
NULL_INDEX = pa.array([0, None], pa.uint64())

# (latitudes, longitudes, indices, ends, exception, message): each case keeps every
# earlier argument valid or shows that an earlier step wins.
INDEXED_CASES = [
    ([1.0], GOOD, u64([0]), u64([1]), ValueError, NOT_ARROW),
    (F32, GOOD, u64([0]), BadExport(), TypeError, "argument 'ends': Expected __arrow_c_array__ to return a tuple."),
    (F32, GOOD, I64_INDEX, u64([1]), ValueError, "expected float64 Arrow array for latitudes"),
    (GOOD, pa.array([1, 2, 3, 4]), I64_INDEX, u64([1]), ValueError, "expected float64 Arrow array for longitudes"),
    (f64([1.0] * 5), GOOD, I64_INDEX, I64_INDEX, ValueError, "latitudes and longitudes must have the same length"),
    (GOOD, GOOD, I64_INDEX, NULL_INDEX, ValueError, "expected uint64 Arrow index array"),
    (GOOD, GOOD, u64([0]), NULL_INDEX, ValueError, "Arrow index arrays must not contain nulls"),
    (GOOD, GOOD, u64([0, 1, 9]), u64([2, 1]), ValueError, "range ends must be monotonically non-decreasing"),
    (GOOD, GOOD, u64([0, 1, 2, 3]), u64([5]), ValueError, "range end must be within index array bounds"),
    (GOOD, GOOD, u64([0, 1, 4]), u64([2]), ValueError, "index must be within coordinate array bounds"),
]

PRESORTED_CASES = [
    ([1.0], GOOD, u64([1]), ValueError, NOT_ARROW),
    (F32, GOOD, BadExport(), TypeError, "argument 'ends': Expected __arrow_c_array__ to return a tuple."),
    (F32, GOOD, I64_INDEX, ValueError, "expected float64 Arrow array for latitudes"),
    (WITH_NULL, GOOD, I64_INDEX, ValueError, "Arrow array for latitudes must not contain nulls"),
    (GOOD, WITH_NULL, I64_INDEX, ValueError, "Arrow array for longitudes must not contain nulls"),
    (f64([1.0] * 5), GOOD, I64_INDEX, ValueError, "latitudes and longitudes must have the same length"),
    (GOOD, GOOD, I64_INDEX, ValueError, "expected uint64 Arrow index array"),
    (GOOD, GOOD, NULL_INDEX, ValueError, "Arrow index arrays must not contain nulls"),
    (GOOD, GOOD, u64([2, 1]), ValueError, "range ends must be monotonically non-decreasing"),
    (GOOD, GOOD, u64([5]), ValueError, "range end must be within array bounds"),
]


@pytest.mark.parametrize("name", INDEXED)
@pytest.mark.parametrize("lat,lng,indices,ends,kind,message", INDEXED_CASES)
def test_indexed_errors_in_frame_order(name, lat, lng, indices, ends, kind, message):
    with pytest.raises(kind) as info:
        INDEXED[name](lat, lng, indices, ends)
    assert type(info.value) is kind and str(info.value) == message


@pytest.mark.parametrize("name", PRESORTED)
@pytest.mark.parametrize("lat,lng,ends,kind,message", PRESORTED_CASES)
def test_presorted_errors_in_frame_order(name, lat, lng, ends, kind, message):
    with pytest.raises(kind) as info:
        PRESORTED[name](lat, lng, ends)
    assert type(info.value) is kind and str(info.value) == message


@pytest.mark.parametrize("name", INDEXED)
def test_indexed_accept_nulls_numpy_and_slices(name):
    INDEXED[name](WITH_NULL, np.array([1.0, 2.0, 3.0, 4.0]), u64([9, 0, 1, 2, 3])[1:], u64([2, 4]))


@pytest.mark.parametrize("name", PRESORTED)
def test_presorted_accept_numpy_and_zero_groups(name):
    PRESORTED[name](np.array([1.0, 2.0, 3.0, 4.0]), GOOD, u64([]))


@pytest.mark.parametrize("function,arity", [
    (core.jump_lengths_indexed, 4), (core.radius_of_gyration_presorted, 3), (core.k_radius_of_gyration_indexed, 6),
    (core.uncorrelated_entropy_indexed, 5), (core.waiting_times_presorted_flat, 2),
    (core.max_distance_from_point_indexed, 6), (core.number_of_visits_indexed, 4)])
def test_argument_count_errors(function, arity):
    with pytest.raises(TypeError):
        function(*([None] * (arity + 1)))
    with pytest.raises(TypeError):
        function()


def test_keywords_and_docstrings():
    args = dict(latitudes=GOOD, longitudes=GOOD, indices=u64([0, 1, 2, 3]), ends=u64([4]))
    core.jump_lengths_indexed(**args)
    core.uncorrelated_entropy_indexed(normalize=False, **args)
    assert core.k_radius_of_gyration_indexed.__text_signature__ == "(latitudes, longitudes, timestamps_ms, indices, ends, k)"
    assert core.number_of_visits_indexed.__text_signature__ == "(n_values, indices, ends, valid_rows=None)"
    assert core.total_distance_presorted.__text_signature__ == "(latitudes, longitudes, ends)"
    assert core.radius_of_gyration_indexed.__doc__.startswith("Radius of gyration")


def test_k_radius_time_column_checks():
    ts = pa.array([1, 2, 3], pa.int64())
    with pytest.raises(ValueError, match="^latitudes, longitudes, and time values must have the same length$"):
        core.k_radius_of_gyration_indexed(GOOD, GOOD, ts, u64([0]), pa.array([1], pa.int64()), 1)
    with pytest.raises(ValueError, match="^latitudes, longitudes, and time values must have the same length$"):
        core.k_radius_of_gyration_presorted(GOOD, GOOD, ts, pa.array([1], pa.int64()), 1)
    with pytest.raises(ValueError, match="^expected int64 Arrow array for timestamps_ms$"):
        core.k_radius_of_gyration_indexed(GOOD, GOOD, GOOD, u64([0]), u64([1]), 1)
    with pytest.raises(ValueError, match="^Arrow array for timestamps_ms must not contain nulls$"):
        core.k_radius_of_gyration_presorted(GOOD, GOOD, pa.array([1, None, 3, 4], pa.int64()), u64([1]), 1)
    with pytest.raises(TypeError, match="^argument 'k': "):
        core.k_radius_of_gyration_presorted(F32, GOOD, ts, u64([1]), 1.5)
    with pytest.raises(OverflowError):
        core.k_radius_of_gyration_indexed(F32, GOOD, ts, u64([1]), u64([1]), -1)
    # The time column is typed before any length is compared.
    for function, grouping in ((core.k_radius_of_gyration_indexed, (u64([0]), u64([1]))),
                               (core.k_radius_of_gyration_presorted, (u64([1]),))):
        with pytest.raises(ValueError, match="^expected int64 Arrow array for timestamps_ms$"):
            function(f64([1.0] * 5), GOOD, GOOD, *grouping, 1)


THREAD_SCRIPT = """
import hashlib
import numpy as np
import pyarrow as pa
import korvane._core as core

rng = np.random.default_rng(7)
n, users = 200_000, 3_000
uid = rng.integers(0, users, n)
ts = rng.integers(0, 10**9, n)
lat = np.round(rng.normal(45, 1, n), 2)
lng = np.round(rng.normal(9, 1, n), 2)
lat[rng.random(n) < 0.01] = np.nan
mask = rng.random(n) < 0.02
order = np.lexsort((np.arange(n), ts, uid)).astype(np.uint64)
ends = np.cumsum(np.bincount(uid, minlength=users)).astype(np.uint64)
L, G = pa.array(lat, mask=mask), pa.array(lng)
T = pa.array(ts, mask=rng.random(n) < 0.02)
I, E = pa.array(order), pa.array(ends)
PL, PG, PT = pa.array(np.nan_to_num(lat[order])), pa.array(lng[order]), pa.array(ts[order])
H = pa.array(rng.normal(45, 1, users)), pa.array(rng.normal(9, 1, users))

def digest(result):
    parts = result if isinstance(result, tuple) else (result,)
    h = hashlib.sha256()
    for part in parts:
        h.update(np.asarray(pa.array(part) if hasattr(part, "__arrow_c_array__") else part).tobytes())
    return h.hexdigest()[:16]

for name, result in [
    ("jump_indexed", core.jump_lengths_indexed(L, G, I, E)),
    ("jump_presorted", core.jump_lengths_presorted(PL, PG, E)),
    ("rog_indexed", core.radius_of_gyration_indexed(L, G, I, E)),
    ("rog_presorted", core.radius_of_gyration_presorted(PL, PG, E)),
    ("total_indexed", core.total_distance_indexed(L, G, I, E)),
    ("total_presorted", core.total_distance_presorted(PL, PG, E)),
    ("max_indexed", core.maximum_distance_indexed(L, G, I, E)),
    ("max_presorted", core.maximum_distance_presorted(PL, PG, E)),
    ("locations_indexed", core.number_of_locations_indexed(L, G, I, E)),
    ("locations_presorted", core.number_of_locations_presorted(PL, PG, E)),
    ("entropy", core.uncorrelated_entropy_indexed(L, G, I, E, True)),
    ("k_radius_indexed", core.k_radius_of_gyration_indexed(L, G, T, I, E, 3)),
    ("k_radius_presorted", core.k_radius_of_gyration_presorted(PL, PG, PT, E, 3)),
    ("from_point_indexed", core.max_distance_from_point_indexed(*H, L, G, I, E)),
    ("from_point_presorted", core.max_distance_from_point_presorted(*H, PL, PG, E)),
    ("waiting_indexed", core.waiting_times_indexed(T, I, E)),
    ("waiting_presorted", core.waiting_times_presorted(PT, E)),
    ("visits", core.number_of_visits_indexed(n, I, E, ~mask)),
]:
    print(name, digest(result))
"""


def test_identical_for_any_thread_count(same_for_thread_counts):
    out = same_for_thread_counts(THREAD_SCRIPT)
    assert len(out.splitlines()) == 18


def test_sliced_columns_are_read_from_their_offset():
    # Nulls and values of a sliced column must be read at the slice's offset, for
    # the data and for the validity bits behind the row mask.
    full_lat = pa.array([None, 7.0, 1.0, None, 3.0, 4.0, 5.0, None, 9.0], pa.float64())
    full_lng = pa.array([7.0, None, 1.0, 2.0, None, 4.0, 5.0, 6.0, 8.0], pa.float64())
    lat, lng = full_lat[2:], full_lng[2:]
    plain_lat = pa.array([1.0, None, 3.0, 4.0, 5.0, None, 9.0], pa.float64())
    plain_lng = pa.array([1.0, 2.0, None, 4.0, 5.0, 6.0, 8.0], pa.float64())
    grouping = (u64([0, 1, 2, 3, 4, 5, 6]), u64([4, 7]))
    for name, function in INDEXED.items():
        sliced = function(lat, lng, *grouping)
        plain = function(plain_lat, plain_lng, *grouping)
        sliced = sliced if isinstance(sliced, tuple) else (sliced,)
        plain = plain if isinstance(plain, tuple) else (plain,)
        for a, b in zip(sliced, plain):
            a = np.asarray(pa.array(a)) if hasattr(a, "__arrow_c_array__") else a
            b = np.asarray(pa.array(b)) if hasattr(b, "__arrow_c_array__") else b
            assert a.tobytes() == b.tobytes(), name
