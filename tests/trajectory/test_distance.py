"""trajectory_distance: a transcription with the math module (bit for bit), tslearn's DTW
and LCSS paths over a precomputed haversine matrix, and scikit-learn's haversine distances for
the symmetric Hausdorff distance."""
import math

import numpy as np
import pyarrow as pa
import pytest
from support import RADIUS_M, reference_km

import korvane._core as core

METHODS = ["dtw", "lcss", "frechet", "hausdorff"]


def f64(values):
    return pa.array(values, type=pa.float64())


def distance(a, b, method, epsilon_km=0.1):
    return core.trajectory_distance(
        f64(a[0]), f64(a[1]), f64(b[0]), f64(b[1]), core.DistanceConfig(method, epsilon_km)
    )


def nan_min(x, y):
    return y if math.isnan(x) else x if math.isnan(y) else min(x, y)


def nan_max(x, y):
    return y if math.isnan(x) else x if math.isnan(y) else max(x, y)


def reference(a, b, method, epsilon_km=0.1):
    """The four measures over full tables, as a reader of the definitions would write them."""
    n, m = len(a[0]), len(b[0])

    def d(i, j):
        return reference_km(a[0][i], a[1][i], b[0][j], b[1][j])

    if method == "dtw":
        t = [[math.inf] * (m + 1) for _ in range(n + 1)]
        t[0][0] = 0.0
        for i in range(1, n + 1):
            for j in range(1, m + 1):
                t[i][j] = d(i - 1, j - 1) + nan_min(nan_min(t[i - 1][j], t[i][j - 1]), t[i - 1][j - 1])
        return t[n][m]
    if method == "lcss":
        t = [[0] * (m + 1) for _ in range(n + 1)]
        for i in range(1, n + 1):
            for j in range(1, m + 1):
                t[i][j] = t[i - 1][j - 1] + 1 if epsilon_km >= d(i - 1, j - 1) else max(t[i - 1][j], t[i][j - 1])
        return t[n][m] / min(n, m)
    if method == "frechet":
        t = [[0.0] * m for _ in range(n)]
        for i in range(n):
            for j in range(m):
                e = d(i, j)
                if i == 0 and j == 0:
                    t[i][j] = e
                elif j == 0:
                    t[i][j] = nan_max(t[i - 1][0], e)
                elif i == 0:
                    t[i][j] = nan_max(t[0][j - 1], e)
                else:
                    t[i][j] = nan_max(nan_min(nan_min(t[i - 1][j], t[i - 1][j - 1]), t[i][j - 1]), e)
        return t[n - 1][m - 1]
    directed = []
    for p, q, dist in ((range(n), range(m), d), (range(m), range(n), lambda i, j: d(j, i))):
        worst = 0.0
        for i in p:
            nearest = math.inf
            for j in q:
                nearest = nan_min(nearest, dist(i, j))
            worst = nan_max(worst, nearest)
        directed.append(worst)
    return nan_max(*directed)


def random_pair(seed, n, m):
    rng = np.random.default_rng(seed)
    a = (list(45 + rng.normal(0, 0.05, n)), list(7 + rng.normal(0, 0.05, n)))
    b = (list(45 + rng.normal(0, 0.05, m)), list(7 + rng.normal(0, 0.05, m)))
    return a, b


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("n,m", [(1, 1), (1, 7), (9, 1), (23, 31), (40, 12)])
def test_bit_equal_to_transcription(method, n, m):
    a, b = random_pair(n * 100 + m, n, m)
    for eps in (0.0, 2.0, 5.0) if method == "lcss" else (0.1,):
        assert distance(a, b, method, eps) == reference(a, b, method, eps)


P0, P1, P2, P3 = (0.0, 0.0), (0.0, 0.01), (0.01, 0.01), (1.0, 1.0)
D01 = reference_km(*P0, *P1)
D_THREE = [reference_km(*p, *P3) for p in (P0, P1, P2)]


def traj(*points):
    return [p[0] for p in points], [p[1] for p in points]


# (A, B, method, epsilon_km, expected)
CASES = [
    (traj(P0, P1, P2), traj(P0, P1, P2), "dtw", 0.1, 0.0),
    (traj(P0, P1, P2), traj(P0, P1, P2), "frechet", 0.1, 0.0),
    (traj(P0, P1, P2), traj(P0, P1, P2), "hausdorff", 0.1, 0.0),
    (traj(P0, P1, P2), traj(P0, P1, P2), "lcss", 0.0, 1.0),
    (traj(P0), traj(P1), "dtw", 0.1, D01),
    (traj(P0), traj(P1), "frechet", 0.1, D01),
    (traj(P0), traj(P1), "hausdorff", 0.1, D01),
    (traj(P0), traj(P1), "lcss", D01, 1.0),
    (traj(P0), traj(P1), "lcss", math.nextafter(D01, 0), 0.0),
    (traj(P0, P1, P2), traj(P3), "dtw", 0.1, sum(D_THREE)),
    (traj(P0, P1, P2), traj(P3), "frechet", 0.1, max(D_THREE)),
    (traj(P0, P1, P2), traj(P3), "hausdorff", 0.1, max(D_THREE)),
    # epsilon 0 matches only distances that are exactly zero
    (traj(P0, P1), traj(P0, P2), "lcss", 0.0, 0.5),
    (traj(P0, P1), traj(P0, P1), "lcss", math.nan, 0.0),
    (traj(P0, (math.nan, 0.0)), traj(P0, P1), "hausdorff", 0.1, math.inf),
    (traj(P0, P1), traj(P0, (0.0, math.nan)), "hausdorff", 0.1, math.inf),
    (traj(P0, P1, (math.nan, 0.0)), traj(P0, P1), "dtw", 0.1, math.nan),
    # nearly antipodal points: the clamp keeps the distance at half the circumference
    (traj((0.0, 0.0)), traj((0.0, 180.0)), "dtw", 0.1, (math.pi * RADIUS_M) / 1000.0),
]


@pytest.mark.parametrize("a,b,method,eps,expected", CASES)
def test_cases(a, b, method, eps, expected):
    got = distance(a, b, method, eps)
    if math.isnan(expected):
        assert math.isnan(got)
    else:
        assert got == pytest.approx(expected, rel=1e-15, abs=0)


def haversine_matrix(a, b):
    return np.array([[reference_km(la, lo, lb, mb) for lb, mb in zip(*b)] for la, lo in zip(*a)])


def test_dtw_and_lcss_match_tslearn():
    from tslearn.metrics import dtw_path_from_metric, lcss_path_from_metric

    a, b = random_pair(7, 30, 45)
    matrix = haversine_matrix(a, b)
    _, dtw_cost = dtw_path_from_metric(matrix, metric="precomputed")
    assert distance(a, b, "dtw") == pytest.approx(dtw_cost, rel=1e-12)
    for eps in (1.0, 3.0, 6.0):
        _, similarity = lcss_path_from_metric(matrix, eps=eps, metric="precomputed")
        assert distance(a, b, "lcss", eps) == pytest.approx(similarity, rel=1e-12)


def test_hausdorff_matches_scikit_learn():
    from sklearn.metrics.pairwise import haversine_distances

    a, b = random_pair(11, 700, 400)
    pts_a = np.radians(np.column_stack(a))
    pts_b = np.radians(np.column_stack(b))
    km = haversine_distances(pts_a, pts_b) * RADIUS_M / 1000.0
    expected = max(km.min(axis=1).max(), km.min(axis=0).max())
    assert distance(a, b, "hausdorff") == pytest.approx(expected, rel=1e-9)


def test_hausdorff_same_for_any_thread_count():
    from support import run_python

    code = (
        "import numpy as np, pyarrow as pa, korvane._core as core\n"
        "rng = np.random.default_rng(3)\n"
        "a = [pa.array(rng.normal(0, 1, 5000)) for _ in range(2)]\n"
        "b = [pa.array(rng.normal(0, 1, 3000)) for _ in range(2)]\n"
        "print(core.trajectory_distance(a[0], a[1], b[0], b[1], core.DistanceConfig('hausdorff')).hex())\n"
    )
    assert run_python(code, threads=1) == run_python(code, threads=8)


NOT_ARROW = "Expected object with __arrow_c_array__ method"
GOOD = f64([0.0, 1.0])


def call(lat_a=GOOD, lng_a=GOOD, lat_b=GOOD, lng_b=GOOD, config=None):
    return core.trajectory_distance(lat_a, lng_a, lat_b, lng_b, config or core.DistanceConfig())


# In the order the checks run: each case also breaks every later check.
ERRORS = [
    (lambda: call(lng_b=object(), config=core.DistanceConfig("DTW")), ValueError, NOT_ARROW),
    (lambda: call(config=core.InterpolationConfig()), TypeError, "argument 'config': "),
    (lambda: call(lat_a=pa.array([1], pa.int64()), config=core.DistanceConfig("DTW")), ValueError,
     'unknown distance method: "DTW"'),
    (lambda: call(config=core.DistanceConfig("")), ValueError, 'unknown distance method: ""'),
    (lambda: call(lat_a=pa.array([1], pa.int64()), lng_a=f64([0.0])), ValueError,
     "expected float64 Arrow array for latitudes_a"),
    (lambda: call(lng_b=f64([0.0, None]), lat_a=f64([0.0])), ValueError,
     "Arrow array for longitudes_b must not contain nulls"),
    (lambda: call(lat_a=f64([0.0, 1.0, 2.0]), lat_b=f64([])), ValueError,
     "latitudes and longitudes must have the same length"),
    (lambda: call(lat_a=f64([]), lng_a=f64([]), config=core.DistanceConfig("lcss", -0.1)), ValueError,
     "both sequences must contain at least one point"),
    (lambda: call(lat_b=f64([]), lng_b=f64([])), ValueError, "both sequences must contain at least one point"),
    (lambda: call(config=core.DistanceConfig("lcss", -0.1)), ValueError, "epsilon_km must be non-negative"),
]


@pytest.mark.parametrize("thunk,kind,message", ERRORS)
def test_errors_in_order(thunk, kind, message):
    with pytest.raises(kind) as info:
        thunk()
    assert str(info.value).startswith(message)


def test_signature():
    assert core.trajectory_distance.__text_signature__ == (
        "(latitudes_a, longitudes_a, latitudes_b, longitudes_b, config)"
    )
