import functools
import math
import operator

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import korvane._core as core
from support import reference_km, run_python

NAN, INF = math.nan, math.inf
TWO_PI = 6.283185307179586


def same_bits(a, b):
    return np.array(a, np.float64).tobytes() == np.array(b, np.float64).tobytes()


# ---------------------------------------------------------------- distances

def random_points(seed, n):
    rng = np.random.default_rng(seed)
    cols = [rng.uniform(-90, 90, n), rng.uniform(-180, 180, n), rng.uniform(-90, 90, n), rng.uniform(-180, 180, n)]
    if n:
        # nearly antipodal pairs, where only the clamp keeps asin defined, and a NaN
        cols[2][: n // 4] = -cols[0][: n // 4]
        cols[3][: n // 4] = cols[1][: n // 4] + 180.0
        cols[0][n // 2] = NAN
    return cols


@pytest.mark.parametrize("n", [0, 1, 1000, 50_000])
def test_distances_match_the_formula_in_both_forms(n):
    cols = random_points(n, n)
    expected = [reference_km(*p) for p in zip(*cols)]
    arrow = core.visitation_distances(*[pa.array(c) for c in cols])
    sequences = core.visitation_distances_km(*[c.tolist() for c in cols])
    assert isinstance(arrow, list) and isinstance(sequences, list)
    assert same_bits(arrow, expected) and same_bits(sequences, expected)
    if n:
        assert math.isnan(arrow[n // 2]) and not any(math.isnan(v) for i, v in enumerate(arrow) if i != n // 2)


def test_distance_of_a_place_to_itself_and_sequence_kinds():
    assert core.visitation_distances_km((45.0,), np.array([9.0]), [45], [9]) == [0.0]


@pytest.mark.parametrize("lengths,message", [
    ((3, 2, 3, 3), "home_latitudes and home_longitudes must have the same length"),
    ((3, 3, 3, 2), "location_latitudes and location_longitudes must have the same length"),
    ((3, 2, 2, 1), "home_latitudes and home_longitudes must have the same length"),
    ((3, 3, 2, 2), "home and location coordinate arrays must have the same length"),
])
def test_distance_length_errors(lengths, message):
    cols = [[1.0] * k for k in lengths]
    with pytest.raises(ValueError, match=f"^{message}$"):
        core.visitation_distances_km(*cols)
    with pytest.raises(ValueError, match=f"^{message}$"):
        core.visitation_distances(*[pa.array(c) for c in cols])


@pytest.mark.parametrize("args,error,message", [
    (("1.0", [1.0], [1.0], [1.0]), TypeError, "^argument 'home_latitudes': "),
    (([1.0], [1.0], [None], [1.0]), TypeError, "^argument 'location_latitudes': "),
    (([1.0], [1.0], [1.0], {1.0}), TypeError, "^argument 'location_longitudes': "),
])
def test_distance_sequence_errors(args, error, message):
    with pytest.raises(error, match=message):
        core.visitation_distances_km(*args)


NOT_ARROW = "^Expected object with __arrow_c_array__ method or implementing buffer protocol.$"


@pytest.mark.parametrize("cols,message", [
    # every column is imported before any is typed
    ([[1], [1.0], [1.0], object()], NOT_ARROW),
    ([[1.0], [1], [1.0], [None, 1]], "^expected float64 Arrow array for home_longitudes$"),
    ([[1.0], [1.0], [None, 1.0], [1]], "^Arrow array for location_latitudes must not contain nulls$"),
])
def test_distance_arrow_errors(cols, message):
    cols = [pa.array(c) if isinstance(c, list) else c for c in cols]
    with pytest.raises(ValueError, match=message):
        core.visitation_distances(*cols)


# ---------------------------------------------------------------- the visitation law

def transcribed_points(users, locations, r, f, width):
    """Groups by pandas, points and their order as the law defines them."""
    users = pd.factorize(pd.Series(users, dtype=object), use_na_sentinel=False)[0]
    locations = pd.factorize(pd.Series(locations, dtype=object), use_na_sentinel=False)[0]
    r, f = np.asarray(r, np.float64), np.asarray(f, np.float64)
    keep = np.isfinite(r) & (r > 0) & np.isfinite(f) & (f > 0)
    r_bin = width * np.floor(r[keep] / width) + width * 0.5
    df = pd.DataFrame({"loc": locations[keep], "r_bin": r_bin, "f": f[keep], "user": users[keep]})
    g = df.groupby(["loc", "r_bin", "f"]).user.nunique().reset_index()
    area = (g.r_bin.to_numpy() * TWO_PI) * width
    x = g.r_bin.to_numpy() * g.f.to_numpy()
    rho = g.user.to_numpy().astype(np.float64) / area
    ok = (area > 0) & (x > 0) & (rho > 0)
    return sorted(zip(x[ok].tolist(), rho[ok].tolist()))


def sequential_mean(values):
    return functools.reduce(operator.add, values, -0.0) / len(values)


def transcribed_bins(points, n_bins):
    """The binning with a full edge vector (ends pinned to the extreme x)."""
    if not points:
        return [], []
    x = np.array([p[0] for p in points])
    rho = [p[1] for p in points]
    if x[0] == x[-1]:
        return [x[0]], [sequential_mean(rho)]
    lmin = math.log10(x[0])
    s = math.log10(x[-1]) - lmin
    edges = [x[0]] + [math.pow(10.0, lmin + (s * k) / n_bins) for k in range(1, n_bins)] + [x[-1]]
    k_of = np.minimum(np.searchsorted(np.array(edges[:-1]), x, side="right") - 1, n_bins - 1)
    centres, means = [], []
    for k in np.unique(k_of):
        centres.append(math.sqrt(edges[k + 1] * edges[k]))
        means.append(sequential_mean([rho[i] for i in np.flatnonzero(k_of == k)]))
    return centres, means


def law(users, locations, r, f, n_bins, width):
    centres, means = core.bin_visitation_law_arrow(users, locations, pa.array(r, pa.float64()),
                                                   pa.array(f, pa.float64()), n_bins, width)
    centres, means = pa.array(centres), pa.array(means)
    assert centres.type == means.type == pa.float64() and centres.null_count == means.null_count == 0
    return centres.to_pylist(), means.to_pylist()


def random_observations(seed, n):
    rng = np.random.default_rng(seed)
    users = [f"u{k}" for k in rng.integers(0, 300, n)]
    locations = rng.integers(0, 40, n).tolist()
    for i in range(0, n, 97):
        users[i] = None
    for i in range(0, n, 89):
        locations[i] = None
    r = np.round(rng.lognormal(1.0, 1.5, n), 1)
    f = rng.integers(1, 6, n).astype(np.float64)
    r[::53] = np.resize([0.0, -1.0, INF, NAN, -0.0], len(r[::53]))
    f[::59] = np.resize([0.0, -2.0, INF, NAN], len(f[::59]))
    return users, locations, r, f


@pytest.mark.parametrize("seed,n,n_bins,width", [
    (1, 2_000, 12, 1.0), (2, 5_000, 1, 0.5), (3, 300_000, 40, 2.0), (4, 3_000, 100_000, 0.25),
])
def test_law_matches_the_pandas_transcription(seed, n, n_bins, width):
    users, locations, r, f = random_observations(seed, n)
    ours = law(pa.array(users), pa.array(locations, pa.int64()), r, f, n_bins, width)
    expected = transcribed_bins(transcribed_points(users, locations, r, f, width), n_bins)
    assert same_bits(ours[0], expected[0]) and same_bits(ours[1], expected[1])


def as_type(values, kind):
    if kind == "string":
        return pa.array([None if v is None else f"id{v}" for v in values], pa.large_string())
    if kind == "dictionary":
        return pa.array([None if v is None else f"id{v}" for v in values]).dictionary_encode()
    return pa.array(values, kind)


@pytest.mark.parametrize("user_kind,location_kind", [("string", pa.int64()), ("dictionary", pa.uint16()),
                                                     (pa.int8(), "string")])
def test_identifiers_of_any_type_act_as_their_codes(user_kind, location_kind):
    users, locations, r, f = random_observations(9, 2_000)
    users = [None if u is None else int(u[1:]) % 100 for u in users]
    by_type = law(as_type(users, user_kind), as_type(locations, location_kind), r, f, 9, 1.0)
    codes = [pa.array(pd.factorize(pd.Series(c, dtype=object), use_na_sentinel=False)[0], pa.uint32())
             for c in (users, locations)]
    assert same_bits(by_type, law(*codes, r, f, 9, 1.0))


@pytest.mark.parametrize("rows,n_bins,width,expected", [
    pytest.param([], 1, 1.0, ([], []), id="empty"),
    pytest.param([(1, "L", 0.2, 1.0), (2, "L", 0.7, 1.0)], 7, 1.0, ([0.5], [2 / math.pi]), id="one band, two users"),
    pytest.param([(1, "L", 0.2, 1.0), (2, "L", 0.7, 1.0)], 2**64 - 1, 1.0, ([0.5], [2 / math.pi]),
                 id="one x whatever n_bins"),
    pytest.param([(1, "L", 0.2, 1.0), (2, "L", 0.7, 1.0)], 3, INF, ([], []), id="infinite width"),
    pytest.param([(1, "L", 0.2, 1.0), (1, "L", 0.7, 1.0), (1, "L", 0.4, 1.0)], 3, 1.0, ([0.5], [1 / math.pi]),
                 id="a user counts once per group"),
    pytest.param([(1, "L", 0.2, 1.0), (1, "L", 0.2, 2.0)], 1, 1.0,
                 ([math.sqrt(0.5 * 1.0)], [1 / math.pi]), id="two frequencies, two groups"),
    pytest.param([(None, "L", 0.2, 1.0), (None, "L", 0.7, 1.0), (1, None, 0.3, 1.0), (2, None, 0.3, 1.0)], 4, 1.0,
                 ([0.5], [sequential_mean([1 / math.pi, 2 / math.pi])]), id="nulls form one identifier"),
    pytest.param([(1, "L", r, f) for r, f in [(0.0, 1.0), (-0.0, 1.0), (-2.0, 1.0), (INF, 1.0), (NAN, 1.0),
                                              (1.0, 0.0), (1.0, -1.0), (1.0, INF), (1.0, NAN)]], 3, 1.0,
                 ([], []), id="no usable row"),
    # Densities near the largest double (areas near the smallest) whose sum
    # overflows: their mean is still the finite mean, not +inf.
    pytest.param([(1, "L", 1e-154, f) for f in range(1, 21)], 1, 1e-154,
                 ([math.sqrt(1.5e-154 * 20 * (1.5e-154 * 1))], [1 / ((1.5e-154 * TWO_PI) * 1e-154)]),
                 id="densities whose sum overflows"),
    # A centre is the geometric mean of its edges also where their product leaves
    # the range of doubles (it was +inf above, 0 below).
    pytest.param([(1, "L", 1e200, 1.0), (1, "L", 1e200, 1e10)], 1, 1.0,
                 ([math.sqrt(1e200 * 1e10) * math.sqrt(1e200)], [1 / (1e200 * TWO_PI)]), id="huge edges"),
    pytest.param([(1, "L", 1e-150, 1e-150), (1, "L", 1e-150, 1e-140)], 1, 1e-150,
                 ([math.sqrt(1.5e-150 * 1e-140) * math.sqrt(1.5e-150 * 1e-150)], [1 / (1.5e-150 * TWO_PI * 1e-150)]),
                 id="tiny edges"),
])
def test_law_cases(rows, n_bins, width, expected):
    users, locations, r, f = (list(c) for c in zip(*rows)) if rows else ([], [], [], [])
    ours = law(pa.array(users, pa.int64()), pa.array(locations, pa.string()), r, f, n_bins, width)
    assert ours[0] == pytest.approx(expected[0], rel=1e-15) and ours[1] == pytest.approx(expected[1], rel=1e-15)


def test_huge_bin_counts_need_no_edge_vector():
    # Each distinct x ends in a bin of its own; the search over edges computed on
    # demand gives what the full edge vector gives wherever that fits in memory.
    users, locations, r, f = random_observations(5, 3_000)
    points = transcribed_points(users, locations, r, f, 1.0)
    ours = law(pa.array(users), pa.array(locations), r, f, 2**64 - 1, 1.0)
    distinct_x = sorted({p[0] for p in points})
    assert len(ours[0]) == len(distinct_x)
    assert ours[0] == pytest.approx(distinct_x, rel=1e-12)
    assert same_bits(law(pa.array(users), pa.array(locations), r, f, 200_000, 1.0),
                     transcribed_bins(points, 200_000))


def rounding_escapee(low_end):
    """An x that log10 then pow moves inward: above itself at the low end, below at the top."""
    for k in range(1, 10_000):
        x = 1.0 + k / 997.0
        y = 2.0 * x * 7.0
        if low_end and math.pow(10.0, math.log10(x)) > x:
            return x, 8 * x
        lmin = math.log10(x)
        if not low_end and math.pow(10.0, lmin + (math.log10(y) - lmin) * 1 / 1) < y:
            return x, y
    raise AssertionError("no such x")


@pytest.mark.parametrize("low_end", [True, False])
def test_extreme_points_stay_in_the_outer_bins(low_end):
    # Unpinned edges would drop the extreme point from every bin, leaving the
    # other point's density alone as the mean.
    xmin, xmax = rounding_escapee(low_end)
    # r 0.2 at width 1 gives r_bin 0.5, so f = 2x gives x exactly; two users at xmin.
    rows = [(1, 0.2, 2 * xmin), (2, 0.2, 2 * xmin), (3, 0.2, 2 * xmax)]
    users, r, f = zip(*rows)
    centres, means = law(pa.array(users), pa.array([0, 0, 0]), r, f, 1, 1.0)
    assert centres == [math.sqrt(xmax * xmin)]
    assert means == [sequential_mean([2 / (0.5 * TWO_PI), 1 / (0.5 * TWO_PI)])]


def call_law(user_ids=pa.array([1]), location_ids=pa.array([1]), r_km=pa.array([1.0]), f=pa.array([1.0]),
             n_bins=3, distance_bin_width_km=1.0):
    return core.bin_visitation_law_arrow(user_ids, location_ids, r_km, f, n_bins, distance_bin_width_km)


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(user_ids=object()), ValueError, NOT_ARROW),
    (dict(f=object(), n_bins="3"), ValueError, NOT_ARROW),
    (dict(n_bins="3", distance_bin_width_km="x"), TypeError, "^argument 'n_bins': "),
    (dict(n_bins=-1), OverflowError, None),
    (dict(n_bins=2**64), OverflowError, None),
    (dict(distance_bin_width_km="x"), TypeError, "^argument 'distance_bin_width_km': "),
    (dict(r_km=pa.array([1], pa.int64()), f=pa.array([1])), ValueError, "^expected float64 Arrow array for r_km$"),
    (dict(r_km=pa.array([None], pa.float64()), f=pa.array([1])), ValueError,
     "^Arrow array for r_km must not contain nulls$"),
    (dict(f=pa.array([None], pa.float64())), ValueError, "^Arrow array for f must not contain nulls$"),
    (dict(location_ids=pa.array(np.array([1.0], np.float16)), n_bins=0, distance_bin_width_km=0.0), ValueError,
     "^unsupported Arrow dtype for factorization: Float16$"),
    (dict(user_ids=pa.array([1], pa.time32("s")), location_ids=pa.array(np.array([1.0], np.float16))), ValueError,
     r"^unsupported Arrow dtype for factorization: Time32\(s\)$"),
    (dict(n_bins=0, distance_bin_width_km=0.0), ValueError, "^distance_bin_width_km must be positive$"),
    (dict(n_bins=0, distance_bin_width_km=NAN), ValueError, "^distance_bin_width_km must be positive$"),
    (dict(distance_bin_width_km=-1.0), ValueError, "^distance_bin_width_km must be positive$"),
    (dict(n_bins=0, user_ids=pa.array([1, 2])), ValueError, "^n_bins must be positive$"),
    (dict(user_ids=pa.array([1, 2])), ValueError, "^all visitation-law columns must have the same length$"),
    (dict(f=pa.array([1.0, 2.0])), ValueError, "^all visitation-law columns must have the same length$"),
])
def test_law_errors_in_order(kwargs, error, message):
    with pytest.raises(error, match=message):
        call_law(**kwargs)


def test_law_docstring():
    assert core.bin_visitation_law_arrow.__doc__ == (
        "Bin visitation-law observations directly from Arrow columns.\n\n"
        "Identifier arrays are factorized inside the extension so callers do not\n"
        "need dataframe-specific categorical conversions. Numeric arrays must be\n"
        "non-null float64 Arrow arrays.")


def test_same_bytes_for_any_thread_count(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib, numpy as np, pyarrow as pa, korvane._core as core
        rng = np.random.default_rng(3)
        n = 200_000
        users = pa.array(np.array([f"u{k}" for k in range(5_000)])[rng.integers(0, 5_000, n)])
        locations = pa.array(rng.integers(0, 300, n))
        r = pa.array(np.round(rng.lognormal(1.0, 1.5, n), 1))
        f = pa.array(rng.integers(1, 9, n).astype(float))
        c, m = core.bin_visitation_law_arrow(users, locations, r, f, 30, 0.5)
        print(len(pa.array(c)), pa.array(c).to_numpy().tobytes().hex(), pa.array(m).to_numpy().tobytes().hex())
        cols = [rng.uniform(-80, 80, n) for _ in range(4)]
        km = np.array(core.visitation_distances(*[pa.array(c) for c in cols]))
        print(hashlib.sha256(km.tobytes()).hexdigest())
    """)


def test_columns_rewritten_while_the_rows_are_sharded():
    # Zero-copy views of NumPy memory that another thread rewrites during the calls: enough rows
    # to shard them, whose passes read r_km and f anew. Each call returns or raises ValueError.
    code = """
    import sys, threading
    import numpy as np, pyarrow as pa
    import korvane._core as core
    sys.setswitchinterval(1e-6)
    n = 300_000
    rng = np.random.default_rng(1)
    r, f = rng.uniform(0.1, 50.0, n), rng.integers(1, 5, n).astype(np.float64)
    ids = pa.array(rng.integers(0, 1000, n))
    view = lambda values: pa.Array.from_buffers(pa.float64(), n, [None, pa.py_buffer(values)])
    stop = threading.Event()
    def flip(values, at):
        good = values[at].copy()
        while not stop.is_set():
            for wild in (np.nan, 1e300, -1.0, 7.5):
                values[at] = wild
                values[at] = good
    at = rng.choice(n, 50, replace=False)
    writers = [threading.Thread(target=flip, args=(values, at)) for values in (r, f)]
    for w in writers:
        w.start()
    outcomes = set()
    try:
        for _ in range(40):
            try:
                core.bin_visitation_law_arrow(ids, ids, view(r), view(f), 10, 1.0)
                outcomes.add("ok")
            except ValueError as error:
                assert str(error) == "r_km and f changed while the call ran", error
                outcomes.add("ValueError")
    finally:
        stop.set()
        for w in writers:
            w.join()
    print(*sorted(outcomes))
    """
    assert set(run_python(code).split()) <= {"ok", "ValueError"}
