"""The gravity model's matrix, sparse flows and origin row."""

import math
import os
import tempfile

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from models.gravity_reference import gravity_matrix, gravity_od_row
from support import DEG

DETERRENCES = [("power_law", -2.0), ("exponential", 0.01), ("exponential", -0.001), ("", 0.5)]


def places(n, seed):
    rng = np.random.default_rng(seed)
    lat = rng.uniform(-80, 80, n)
    lng = rng.uniform(-180, 180, n)
    rel = rng.uniform(0.0, 1000.0, n)
    rel[rng.random(n) < 0.1] = 0.0
    return lat, lng, rel, rng.uniform(0.0, 500.0, n)


@pytest.mark.parametrize("deterrence_type,arg", DETERRENCES)
@pytest.mark.parametrize("origin_exp,destination_exp", [(1.0, 1.0), (0.5, 2.0), (-1.0, 1.0)])
def test_od_row_is_bit_equal_to_the_transcription(deterrence_type, arg, origin_exp, destination_exp):
    lat, lng, rel, _ = places(200, 1)
    lat[5] = lat[9]  # a destination at the same coordinates as another location
    lng[5] = lng[9]
    lat[7] = math.nan
    for origin in (0, 9, 199):
        got = core.model_gravity_od_row_numpy(origin, lat, lng, rel, deterrence_type, arg, origin_exp,
                                              destination_exp)
        assert got.dtype == np.float64
        assert got.tolist() == gravity_od_row(origin, lat, lng, rel, deterrence_type, arg, origin_exp,
                                              destination_exp)


@pytest.mark.parametrize("deterrence_type,arg", DETERRENCES)
@pytest.mark.parametrize("gravity_type", ["globally constrained", "singly constrained"])
@pytest.mark.parametrize("out_format", ["flows", "probabilities"])
def test_matrix_is_within_a_few_ulps_of_numpy(deterrence_type, arg, gravity_type, out_format):
    lat, lng, rel, out = places(300, 2)
    args = (lat, lng, rel, out, deterrence_type, arg, 1.0, 1.0, gravity_type, out_format)
    got = core.model_gravity_matrix_numpy(*args)
    assert got.dtype == np.float64 and got.shape == (300 * 300,)
    expected = gravity_matrix(*args)
    assert np.array_equal(got == 0.0, expected == 0.0)
    # NumPy's sin and arcsin differ from the C library's by an ulp here and there and its sums
    # add in another order; exp(-d * arg) magnifies a distance's error by d * arg, so a few
    # entries drift further in ulps.
    ulps = np.abs(got.view(np.int64) - expected.view(np.int64))
    assert np.median(ulps) <= 32
    np.testing.assert_allclose(got, expected, rtol=1e-13, atol=0.0)


def test_sparse_flows_are_the_positive_entries_in_row_major_order():
    lat, lng, rel, out = places(120, 3)
    out[4] = -10.0  # negative outflow: its whole row is negative and dropped
    args = ("power_law", -2.0, 1.0, 1.0, "production constrained", "flows")
    matrix = core.model_gravity_matrix_numpy(lat, lng, rel, out, *args)
    origins, destinations, values = core.model_gravity_flows_arrow(
        *(pa.array(c) for c in (lat, lng, rel, out)), *args)
    keep = np.flatnonzero(matrix > 0.0)
    assert pa.array(origins).type == pa.uint64() and pa.array(values).type == pa.float64()
    assert pa.array(origins).to_numpy().tolist() == (keep // 120).tolist()
    assert pa.array(destinations).to_numpy().tolist() == (keep % 120).tolist()
    assert np.array_equal(pa.array(values).to_numpy(), matrix[keep])
    assert 4 not in pa.array(origins).to_numpy()


def run_matrix(lat, lng, rel, out, gravity_type="x", out_format="flows", deterrence=("power_law", -2.0),
               exps=(1.0, 1.0)):
    return core.model_gravity_matrix_numpy(np.array(lat, float), np.array(lng, float), np.array(rel, float),
                                           np.array(out, float), *deterrence, *exps, gravity_type, out_format)


def test_one_location():
    for gravity_type in ("globally constrained", "x"):
        for out_format in ("flows", "probabilities"):
            assert run_matrix([1.0], [2.0], [3.0], [4.0], gravity_type, out_format).tolist() == [0.0]
    flows = core.model_gravity_flows_arrow(pa.array([1.0]), pa.array([2.0]), pa.array([3.0]), pa.array([4.0]),
                                           "power_law", -2.0, 1.0, 1.0, "x", "flows")
    assert [len(a) for a in flows] == [0, 0, 0]
    row = core.model_gravity_od_row_numpy(0, np.array([1.0]), np.array([2.0]), np.array([3.0]), "power_law",
                                          -2.0, 1.0, 1.0)
    assert row.tolist() == [1.0]


def test_normalisation_cases():
    lat, lng, rel = [0.0, 1.0, 2.0, 0.0], [0.0, 1.0, 0.0, 2.0], [1.0, 2.0, 0.0, 4.0]
    out = [10.0, 20.0, 30.0, 40.0]
    per_origin = run_matrix(lat, lng, rel, out).reshape(4, 4)
    assert np.allclose(per_origin.sum(axis=1)[[0, 1, 3]], [10.0, 20.0, 40.0], rtol=1e-14)
    assert per_origin[2].tolist() == [0.0] * 4  # origin weight 0: the row stays zero, no outflow
    total = run_matrix(lat, lng, rel, out, "globally constrained").sum()
    assert math.isclose(total, sum(out), rel_tol=1e-14)
    assert math.isclose(run_matrix(lat, lng, rel, out, "globally constrained", "probabilities").sum(), 1.0,
                        rel_tol=1e-14)
    # Only the exact texts select: a capital letter normalises per origin, "flow" gives probabilities.
    assert np.array_equal(run_matrix(lat, lng, rel, out, "Globally constrained"), per_origin.ravel())
    probabilities = run_matrix(lat, lng, rel, out, "x", "flow").reshape(4, 4)
    assert np.allclose(probabilities.sum(axis=1)[[0, 1, 3]], 1.0, rtol=1e-14)
    # All origin weights 0: the matrix is zero, while the origin row falls back to uniform.
    zero = [0.0] * 4
    assert not run_matrix(lat, lng, zero, out).any()
    row = core.model_gravity_od_row_numpy(1, *(np.array(c) for c in (lat, lng, zero)), "power_law", -2.0, 1.0, 1.0)
    assert row.tolist() == [0.25] * 4


def test_matrix_and_origin_row_use_different_radii():
    lat, lng, rel = np.array([0.0, 0.0, 10.0]), np.array([0.0, 1.0, 0.0]), np.array([1.0, 1.0, 1.0])
    # Exponential decay with rate 1 per km, so the radius changes the values.
    matrix = run_matrix(lat, lng, rel, [1.0] * 3, "x", "probabilities", ("exponential", 0.001)).reshape(3, 3)
    row = core.model_gravity_od_row_numpy(0, lat, lng, rel, "exponential", 0.001, 1.0, 1.0)
    assert matrix[0].tolist() != row.tolist()
    assert np.allclose(matrix[0], row, rtol=1e-5)


def antipodal_pairs_lifted_above_one():
    """Pairs (lat, lng) vs (-lat, lng + 180) whose haversine term rounds above 1 in both formulas."""
    found = []
    for lat in np.linspace(-1, 1, 401):
        lat = float(lat)
        phi1, phi2, lam1, lam2 = lat * DEG, -lat * DEG, 0.0, 180.0 * DEG
        matrix_a = (math.sin(0.5 * (lam1 - lam2)) ** 2) * (math.cos(phi2) * math.cos(phi1)) \
            + math.sin((phi1 - phi2) * 0.5) ** 2
        row_a = (math.sin((180.0 * DEG) * 0.5) ** 2) * (math.cos(-lat * DEG) * math.cos(lat * DEG)) \
            + math.sin(((-lat - lat) * DEG) * 0.5) ** 2
        if matrix_a > 1.0 and row_a > 1.0:
            found.append(lat)
    assert found, "no pair in the sample lifts the term above 1"
    return found[0]


def test_nearly_antipodal_places_keep_their_flow():
    # Rounding lifts the haversine term above 1; unclamped, asin gives NaN and the entry
    # would silently become 0.
    lat = antipodal_pairs_lifted_above_one()
    lats, lngs, rel = np.array([lat, -lat]), np.array([0.0, 180.0]), np.array([1.0, 1.0])
    matrix = run_matrix(lats, lngs, rel, [1.0, 1.0], "globally constrained", "probabilities")
    assert matrix.tolist() == [0.0, 0.5, 0.5, 0.0]
    row = core.model_gravity_od_row_numpy(0, np.array([lat, -lat, lat]), np.array([0.0, 180.0, 0.0]),
                                          np.array([1.0, 1.0, 1.0]), "exponential", 0.0, 1.0, 1.0)
    assert row.tolist() == [0.0, 0.5, 0.5]
    d = core.model_distance_matrix_numpy(lats, lngs)
    assert d[1] == math.pi * 6371008.8 / 1000.0


LENGTH = "{} must have the same length as the coordinate arrays"


@pytest.mark.parametrize("sizes,message", [
    ((3, 3, 2, 2), LENGTH.format("relevances")),   # relevances reported before tot_outflows
    ((3, 3, 3, 2), LENGTH.format("tot_outflows")),
    ((2, 3, 3, 3), LENGTH.format("latitudes")),
    ((3, 2, 3, 3), LENGTH.format("relevances")),   # longitudes is the reference
])
def test_matrix_length_errors(sizes, message):
    cols = [np.zeros(k) for k in sizes]
    with pytest.raises(ValueError, match=f"^{message}$"):
        core.model_gravity_matrix_numpy(*cols, "power_law", -2.0, 1.0, 1.0, "x", "flows")
    with pytest.raises(ValueError, match=f"^{message}$"):
        core.model_gravity_flows_arrow(*(pa.array(c) for c in cols), "power_law", -2.0, 1.0, 1.0, "x", "flows")


@pytest.mark.parametrize("origin,sizes,message", [
    (0, (3, 3, 2), LENGTH.format("relevances")),
    (0, (2, 3, 2), LENGTH.format("relevances")),
    (0, (2, 3, 3), LENGTH.format("latitudes")),
    (3, (3, 3, 3), "origin must be within coordinate bounds"),
    (0, (0, 0, 0), "origin must be within coordinate bounds"),
])
def test_od_row_value_errors(origin, sizes, message):
    cols = [np.zeros(k) for k in sizes]
    with pytest.raises(ValueError, match=f"^{message}$"):
        core.model_gravity_od_row_numpy(origin, *cols, "power_law", -2.0, 1.0, 1.0)


def test_empty_columns_give_empty_results():
    empty = np.zeros(0)
    assert core.model_gravity_matrix_numpy(empty, empty, empty, empty, "p", 1.0, 1.0, 1.0, "x", "flows").size == 0
    flows = core.model_gravity_flows_arrow(*(pa.array(empty) for _ in range(4)), "p", 1.0, 1.0, 1.0, "x", "flows")
    assert [len(a) for a in flows] == [0, 0, 0]


ARGS = ["power_law", -2.0, 1.0, 1.0, "x", "flows"]


@pytest.mark.parametrize("position,value,error,message", [
    (0, [1.0, 2.0], TypeError, "argument 'latitudes'"),
    (2, np.zeros(2, dtype=np.float32), TypeError, "argument 'relevances'"),
    (3, np.zeros((2, 1)), TypeError, "argument 'tot_outflows'"),
    (1, np.zeros(4)[::2], TypeError, "The given array is not contiguous or is misaligned."),
    (4, 1, TypeError, "argument 'deterrence_type'"),
    (5, "x", TypeError, "argument 'deterrence_arg'"),
    (8, None, TypeError, "argument 'gravity_type'"),
    (9, b"flows", TypeError, "argument 'out_format'"),
])
def test_matrix_type_errors(position, value, error, message):
    args = [np.zeros(2)] * 4 + ARGS
    args[position] = value
    with pytest.raises(error, match=message):
        core.model_gravity_matrix_numpy(*args)


@pytest.mark.parametrize("position,value,error,message", [
    (0, pa.array([1, 2]), ValueError, "^expected float64 Arrow array for latitudes$"),
    (3, pa.array([1.0, None]), ValueError, "^Arrow array for tot_outflows must not contain nulls$"),
    (2, pa.array(["a", "b"]), ValueError, "^expected float64 Arrow array for relevances$"),
    (1, object(), ValueError, "^Expected object with __arrow_c_array__ method"),
])
def test_flows_arrow_errors(position, value, error, message):
    args = [pa.array([0.0, 1.0])] * 4 + ARGS
    args[position] = value
    with pytest.raises(error, match=message):
        core.model_gravity_flows_arrow(*args)


@pytest.mark.parametrize("origin,error", [(-1, OverflowError), (2 ** 64, OverflowError), ("0", TypeError),
                                          (1.0, TypeError)])
def test_od_row_origin_conversion(origin, error):
    with pytest.raises(error):
        core.model_gravity_od_row_numpy(origin, np.zeros(2), np.zeros(2), np.zeros(2), "x", 1.0, 1.0, 1.0)


@pytest.fixture(scope="module")
def column_of_2_32():
    """A float64 column of 2^32 zeros in a sparse file: n x n overflows 64 bits."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "zeros")
        with open(path, "wb") as f:
            f.truncate(8 << 32)
        yield np.memmap(path, dtype=np.float64, mode="r")


def test_matrix_sizes_that_overflow_are_memory_errors(column_of_2_32):
    col = column_of_2_32
    with pytest.raises(MemoryError):
        core.model_gravity_matrix_numpy(col, col, col, col, *ARGS)
    arrow_col = pa.Array.from_buffers(pa.float64(), len(col), [None, pa.py_buffer(col)])
    with pytest.raises(MemoryError):
        core.model_gravity_flows_arrow(arrow_col, arrow_col, arrow_col, arrow_col, *ARGS)
    with pytest.raises(MemoryError):
        core.model_distance_matrix_numpy(col, col)


def test_thread_count_does_not_change_a_byte(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib
        import numpy as np, pyarrow as pa
        import korvane._core as core
        rng = np.random.default_rng(4)
        n = 700
        cols = [rng.uniform(-60, 60, n), rng.uniform(-180, 180, n), rng.uniform(0, 9, n), rng.uniform(0, 9, n)]
        for gravity_type in ("globally constrained", "x"):
            m = core.model_gravity_matrix_numpy(*cols, "power_law", -2.0, 1.0, 1.0, gravity_type, "flows")
            print(hashlib.sha256(m.tobytes()).hexdigest())
            flows = core.model_gravity_flows_arrow(*(pa.array(c) for c in cols), "exponential", 0.01, 1.0, 1.0,
                                                   gravity_type, "flows")
            print([hashlib.sha256(pa.array(a).to_numpy().tobytes()).hexdigest() for a in flows])
        print(core.model_gravity_od_row_numpy(3, *cols[:3], "power_law", -2.0, 1.0, 1.0).tobytes().hex()[:64])
        print(hashlib.sha256(core.model_distance_matrix_numpy(*cols[:2]).tobytes()).hexdigest())
        print(core.model_truncated_power_law_samples(1.0, 1.8, 0.02, 1000, 5)[-3:])
    """)
