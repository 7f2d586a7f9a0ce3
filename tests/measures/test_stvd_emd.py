import math

import numpy as np
import ot
import pyarrow as pa
import pytest

import korvane._core as core
from measures.stvd_reference import cost, cycle_angle

NAN, INF = math.nan, math.inf
# The normalised mass of a lone point: 1 / (1 + 1e-7) in float32.
LONE_MASS = float(np.float32(1.0) / (np.float32(1.0) + np.float32(1e-7)))


def arr(values):
    return pa.array(np.asarray(values, dtype=np.float64))


def emd(a, b, **kwargs):
    """a and b are (lats, lngs, times, weights)."""
    return core.stvd_emd(*map(arr, a), *map(arr, b), **kwargs)


def cloud(seed, n, lat=48.85, lng=2.35, spread=0.01):
    rng = np.random.default_rng(seed)
    return (lat + rng.normal(0, spread, n), lng + rng.normal(0, spread, n), rng.uniform(0, 1440, n),
            rng.uniform(0.5, 2.0, n))


def lone_cost(pa_, pb, alpha=10.0, period=1440.0):
    s = (pa_[0], pa_[1], cycle_angle(pa_[2], period))
    p = (pb[0], pb[1], cycle_angle(pb[2], period))
    return float(cost(s, p, (alpha * period) / (2.0 * math.pi)))


# One point per side: the plan's single entry becomes the mass of B, so the
# result is about that mass times the pair's cost.
LONE_POINTS = [
    # (lat, lng, time) of A, of B, alpha, cyclical_period, the cost in metres roughly
    ("1,000 km apart", (48.0, 2.0, 0.0), (57.0, 2.0, 0.0), 10.0, 1440.0, 1_000_755.6),
    ("coinciding", (48.0, 2.0, 100.0), (48.0, 2.0, 100.0), 10.0, 1440.0, 0.0),
    ("20 minutes across midnight", (48.0, 2.0, 10.0), (48.0, 2.0, 1430.0), 10.0, 1440.0, 199.9365),
    ("0 and 1440 are one time", (48.0, 2.0, 0.0), (48.0, 2.0, 1440.0), 10.0, 1440.0, 0.0),
    ("negative time", (48.0, 2.0, -30.0), (48.0, 2.0, 1410.0), 10.0, 1440.0, 0.0),
    ("negative time, whole cycles back", (48.0, 2.0, -2890.0), (48.0, 2.0, 1430.0), 10.0, 1440.0, 0.0),
    ("alpha 0 is space only", (48.0, 2.0, 0.0), (48.001, 2.0, 720.0), 0.0, 1440.0, 111.195),
    ("half a cycle apart", (48.0, 2.0, 0.0), (48.0, 2.0, 84.0), 3.0, 168.0, 3.0 * 168.0 / math.pi),
]


@pytest.mark.parametrize("a, b, alpha, period, metres", [c[1:] for c in LONE_POINTS], ids=[c[0] for c in LONE_POINTS])
def test_lone_points(a, b, alpha, period, metres):
    c = lone_cost(a, b, alpha, period)
    assert c == pytest.approx(metres, rel=1e-5, abs=1e-3)
    got = emd(([a[0]], [a[1]], [a[2]], [2.0]), ([b[0]], [b[1]], [b[2]], [5.0]), alpha=alpha, cyclical_period=period)
    assert got == pytest.approx(LONE_MASS * c, rel=1e-6)
    if metres == 0.0:
        assert got == 0.0


def test_negative_alpha_gives_the_bits_of_its_absolute_value():
    a, b = cloud(1, 40), cloud(2, 30)
    assert emd(a, b, alpha=-7.5, reg=5.0) == emd(a, b, alpha=7.5, reg=5.0)


def test_scaling_weights_changes_only_the_normaliser():
    a, b = cloud(3, 40), cloud(4, 30)
    base = emd(a, b, reg=20.0, max_iter=100)
    for factor in (1e-3, 1000.0):
        scaled = (*a[:3], a[3] * factor)
        assert emd(scaled, b, reg=20.0, max_iter=100) == pytest.approx(base, rel=1e-4)


def test_zero_weights():
    a, b = cloud(5, 30), cloud(6, 30)
    wa = a[3].copy()
    wa[::3] = 0.0
    assert math.isfinite(emd((*a[:3], wa), b, reg=20.0))
    # The first point of A reaches only a zero-weight point of B: no mass can
    # leave it, its potential becomes infinite and the result NaN, without an error.
    a = ([48.0, 57.0], [2.0, 2.0], [0.0, 0.0], [1.0, 1.0])
    b = ([48.0, 57.0], [2.0, 2.0], [0.0, 0.0], [0.0, 1.0])
    assert math.isnan(emd(a, b))


def marginal(weights):
    w = np.asarray(weights, dtype=np.float32)
    s = np.float32(-0.0)
    for x in w:
        s = np.float32(s + x)
    return (w / np.float32(s + np.float32(1e-7))).astype(np.float64)


@pytest.mark.parametrize("seed", range(6))
def test_complete_graphs_against_pot(seed):
    rng = np.random.default_rng(seed)
    n_a, n_b = rng.integers(2, 9, 2)
    # Integer weights with equal totals, so that the marginals balance.
    wa = rng.integers(1, 6, n_a).astype(float)
    wb = np.full(n_b, 1.0)
    wb[: int(wa.sum()) % n_b] += 1.0
    wb += (wa.sum() - wb.sum()) // n_b
    a = (48.85 + rng.uniform(-0.02, 0.02, n_a), 2.35 + rng.uniform(-0.02, 0.02, n_a), rng.uniform(0, 1440, n_a), wa)
    b = (48.85 + rng.uniform(-0.02, 0.02, n_b), 2.35 + rng.uniform(-0.02, 0.02, n_b), rng.uniform(0, 1440, n_b), wb)
    assert wa.sum() == wb.sum()
    costs = np.array([[float(np.float32(lone_cost((a[0][i], a[1][i], a[2][i]), (b[0][j], b[1][j], b[2][j]))))
                       for j in range(n_b)] for i in range(n_a)])
    reg = float(np.float32(0.05 * costs.mean()))
    expected = ot.sinkhorn2(marginal(wa), marginal(wb), costs, reg, method="sinkhorn_log", numItermax=20_000,
                            stopThr=1e-7)
    got = emd(a, b, reg=reg, max_iter=100_000, tol=1e-6)
    assert got == pytest.approx(float(expected), rel=1e-4)


def test_tol_is_first_read_after_iteration_ten():
    a, b = cloud(7, 30), cloud(8, 25)
    kw = dict(reg=20.0)
    ten = emd(a, b, max_iter=10, **kw)
    assert ten != emd(a, b, max_iter=11, **kw) and ten != emd(a, b, max_iter=9, **kw)
    assert emd(a, b, max_iter=200, tol=1e30, **kw) == ten
    # Fewer than ten iterations: read after the last one.
    assert emd(a, b, max_iter=7, tol=1e30, **kw) == emd(a, b, max_iter=7, **kw)
    with pytest.raises(ValueError, match=r"^Sinkhorn did not converge in 1 iterations$"):
        emd(a, b, max_iter=1, tol=1e-30, **kw)


def test_metre_costs_with_the_default_reg_converge():
    # f / reg is about 1e8 here: its exponential alone overflows.
    a, b = ([48.0], [2.0], [0.0], [1.0]), ([57.0], [2.0], [0.0], [1.0])
    assert emd(a, b, tol=1e-3) == pytest.approx(LONE_MASS * 1_000_755.6, rel=1e-6)


def base_arguments():
    return dict(lats_a=[48.0, 48.01], lngs_a=[2.0, 2.0], times_a=[0.0, 10.0], weights_a=[1.0, 1.0],
                lats_b=[48.0], lngs_b=[2.01], times_b=[5.0], weights_b=[1.0])


ARRAY_NAMES = list(base_arguments())

ERRORS = [
    # (changes, message); arrays as lists, options as they are passed
    ({"lats_a": [], "lngs_a": [1.0, 2.0, 3.0], "weights_b": []}, "distributions must be non-empty"),
    ({"lats_b": [], "reg": -1.0}, "distributions must be non-empty"),
    ({"times_a": [0.0]}, "all arrays for distribution A must have the same length"),
    ({"weights_a": [1.0, 1.0, 1.0], "lngs_b": []}, "all arrays for distribution A must have the same length"),
    ({"weights_b": [1.0, 2.0]}, "all arrays for distribution B must have the same length"),
    ({"cyclical_period": 0.0, "alpha": NAN}, "cyclical_period must be positive"),
    ({"cyclical_period": -INF}, "cyclical_period must be positive"),
    ({"cyclical_period": NAN}, "alpha and cyclical_period must be finite"),
    ({"cyclical_period": INF}, "alpha and cyclical_period must be finite"),
    ({"alpha": -INF, "lats_a": [NAN, 0.0]}, "alpha and cyclical_period must be finite"),
    ({"times_b": [INF], "weights_a": [-1.0, 1.0]}, "coordinates and times must be finite"),
    ({"lngs_a": [2.0, NAN]}, "coordinates and times must be finite"),
    ({"weights_a": [NAN, 1.0], "reg": 0.0}, "weights must be finite and non-negative"),
    ({"weights_b": [-1e-300]}, "weights must be finite and non-negative"),
    ({"weights_b": [INF]}, "weights must be finite and non-negative"),
    ({"weights_a": [1e300, 1.0]}, "weights must be finite and non-negative"),  # infinite in single precision
    ({"reg": 0.0, "max_iter": 0}, "sinkhorn reg must be positive and finite"),
    ({"reg": NAN}, "sinkhorn reg must be positive and finite"),
    ({"reg": INF}, "sinkhorn reg must be positive and finite"),
    ({"reg": 1e-50}, "sinkhorn reg must be positive and finite"),  # 0 in single precision
    ({"reg": 1e300}, "sinkhorn reg must be positive and finite"),  # infinite in single precision
    ({"max_iter": 0, "tol": 0.0}, "sinkhorn max_iter must be positive"),
    ({"tol": 0.0, "weights_b": [0.0]}, "sinkhorn tol must be positive and finite"),
    ({"tol": -1.0}, "sinkhorn tol must be positive and finite"),
    ({"tol": NAN}, "sinkhorn tol must be positive and finite"),
    ({"tol": 1e-60}, "sinkhorn tol must be positive and finite"),
    ({"tol": 1e60}, "sinkhorn tol must be positive and finite"),
    ({"weights_b": [0.0]}, "weights must sum to a positive value"),
    ({"weights_a": [-0.0, -0.0]}, "weights must sum to a positive value"),
    ({"weights_a": [1e-46, 1e-46]}, "weights must sum to a positive value"),  # 0 in single precision
    ({"weights_a": [3e38, 3e38]}, "weights must sum to a finite value in single precision"),
]


def call(changes):
    kwargs = base_arguments() | changes
    arrays = [arr(kwargs.pop(name)) for name in ARRAY_NAMES]
    return core.stvd_emd(*arrays, **kwargs)


@pytest.mark.parametrize("changes, message", ERRORS)
def test_checks_in_order(changes, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        call(changes)


def test_valid_edges_of_the_checks():
    # Negative zero weights, negative and zero alpha, unchecked latitude range.
    for changes in ({"weights_a": [-0.0, 1.0]}, {"alpha": -3.0}, {"alpha": 0.0}, {"lats_a": [95.0, -200.0]}):
        assert math.isfinite(call(changes))


CONVERSIONS = [
    ("alpha", "x", TypeError, r"^argument 'alpha': must be real number, not str$"),
    ("reg", None, TypeError, r"^argument 'reg': must be real number, not NoneType$"),
    ("max_iter", -1, OverflowError, None),
    ("max_iter", 1.5, TypeError, r"^argument 'max_iter': "),
    ("tol", "1e-3", TypeError, r"^argument 'tol': must be real number, not str$"),
]


@pytest.mark.parametrize("name, value, error, message", CONVERSIONS)
def test_option_conversions(name, value, error, message):
    with pytest.raises(error, match=message):
        call({name: value})


def test_options_accept_ints_and_none_tol():
    assert call({"alpha": 10, "cyclical_period": 1440, "reg": 1, "max_iter": 3, "tol": None}) == \
        call({"reg": 1.0, "max_iter": 3})


def test_array_conversions():
    kwargs = {name: arr(v) for name, v in base_arguments().items()}
    with pytest.raises(ValueError, match=r"^expected float64 Arrow array for times_b$"):
        core.stvd_emd(**(kwargs | {"times_b": pa.array([5], pa.int64()), "weights_b": pa.array([1], pa.int64())}))
    with pytest.raises(ValueError, match=r"^Arrow array for weights_a must not contain nulls$"):
        core.stvd_emd(**(kwargs | {"weights_a": pa.array([1.0, None])}))
    with pytest.raises(ValueError, match=r"^Expected object with __arrow_c_array__ method or implementing buffer "
                                         r"protocol\.$"):
        core.stvd_emd(**(kwargs | {"lngs_b": object(), "lats_a": pa.array([1], pa.int64())}))
    # NumPy arrays come in through the buffer protocol.
    numpy_kwargs = {name: np.asarray(v, dtype=np.float64) for name, v in base_arguments().items()}
    assert core.stvd_emd(**numpy_kwargs) == core.stvd_emd(**kwargs)


def test_signature():
    assert core.stvd_emd.__text_signature__ == (
        "(lats_a, lngs_a, times_a, weights_a, lats_b, lngs_b, times_b, weights_b, alpha=10.0, "
        "cyclical_period=1440.0, reg=0.01, max_iter=200, tol=None)")
    assert core.stvd_emd.__doc__ is None


def test_same_bits_for_any_thread_count(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib
        import numpy as np
        import pyarrow as pa
        import korvane._core as core
        import korvane._testhooks as hooks
        rng = np.random.default_rng(11)
        def side(n):
            return [48.85 + rng.normal(0, 0.05, n), 2.35 + rng.normal(0, 0.05, n), rng.uniform(0, 1440, n),
                    rng.uniform(0, 1, n)]
        a, b = side(4000), side(3000)
        print(core.stvd_emd(*map(pa.array, a), *map(pa.array, b), reg=50.0, max_iter=30).hex())
        for alpha in (10.0, 1e308):
            graph = hooks.stvd_candidate_graph(*map(list, a[:3]), *map(list, b[:3]), alpha, 1440.0)
            print(hashlib.sha256(repr(graph).encode()).hexdigest())
    """)
