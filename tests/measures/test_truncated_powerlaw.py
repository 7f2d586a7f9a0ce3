import functools
import math
import operator

import numpy as np
import pytest

import korvane._core as core

NAN, INF = math.nan, math.inf
LN100 = 4.605170185988091
START = (INF, 1.0, 1.0, 1.5, 100.0)


def sequential_sum(values):
    return functools.reduce(operator.add, values, -0.0)


def transcribed_density(values, n_bins):
    """Kept values, log edges and every value tested against every bin (NumPy broadcast)."""
    v = np.asarray(values, np.float64)
    v = np.sort(v[(v > 0) & (v < INF)])
    n = len(v)
    lo, hi = max(v[0], 1e-9), v[-1]
    nb = max(2, min(n_bins, n))
    l = math.log10(lo)
    span = math.log10(hi) - l
    edges = np.array([math.pow(10.0, (i * span) / nb + l) for i in range(nb + 1)])
    left, right = edges[:-1, None], edges[1:, None]
    inside = (v >= left) & (v < right)
    inside[-1] |= v == edges[-1]
    counts = inside.sum(axis=1)
    width = edges[1:] - edges[:-1]
    occupied = (width > 0) & (counts > 0)
    x = np.sqrt(edges[1:] * edges[:-1])[occupied]
    y = counts[occupied] / (width[occupied] * n)
    return v, x.tolist(), y.tolist()


def transcribed_search(r0s, betas, kappas, x, ln_y):
    """The grid search in visiting order, one candidate at a time."""
    best = START
    m = len(x)
    for r0 in r0s:
        ln_xr = [math.log(xj + r0) for xj in x]
        for beta in betas:
            for kappa in kappas:
                model = [a * (-beta) - xj / kappa for a, xj in zip(ln_xr, x)]
                ln_c = sequential_sum([ly - mj for ly, mj in zip(ln_y, model)]) / m
                sse = sequential_sum([(ly - (ln_c + mj)) ** 2 for ly, mj in zip(ln_y, model)])
                if sse < best[0]:
                    best = (sse, math.exp(ln_c), r0, beta, kappa)
    return best


def transcribed_fit(values, n_bins):
    v, x, y = transcribed_density(values, n_bins)
    ln_y = [math.log(yj) for yj in y]
    big = v[-1]
    a = math.log(max(big, 1.0)) + LN100
    r0s = [math.exp((a * i) / 9 - LN100) for i in range(10)]
    betas = [0.2 + (3.8 * i) / 15 for i in range(16)]
    k = math.log(max(20 * big, 10.0))
    kappas = [math.exp((k * i) / 13 + 0.0) for i in range(14)]
    _, _, r0, beta, kappa = transcribed_search(r0s, betas, kappas, x, ln_y)

    def log_spaced(lo, hi, count):
        la, lb = math.log(lo), math.log(hi)
        return [math.exp(la + ((lb - la) * i) / (count - 1)) for i in range(count)]

    a = max(r0 / 3, 0.001)
    fine_r0s = log_spaced(a, max(3 * r0, 1.01 * a), 12)
    a = max(beta - 0.6, 0.01)
    s = (beta + 0.6) - a
    fine_betas = [a + (s * i) / 13 for i in range(14)]
    a = max(kappa / 3, 0.1)
    fine_kappas = log_spaced(a, max(3 * kappa, 1.01 * a), 12)
    _, c, r0, beta, kappa = transcribed_search(fine_r0s, fine_betas, fine_kappas, x, ln_y)
    return (c, r0, beta, kappa), x, y


def same_bits(a, b):
    return np.array(a, np.float64).tobytes() == np.array(b, np.float64).tobytes()


def assert_same_fit(ours, expected):
    assert same_bits(ours[0], expected[0])
    assert same_bits(ours[1], expected[1]) and same_bits(ours[2], expected[2])


def samples(seed, n):
    rng = np.random.default_rng(seed)
    v = (rng.pareto(1.2, n) + 1.0) * np.exp(-rng.random(n))
    v[::37] = np.resize([0.0, -1.0, NAN, INF, -INF, 1e-12, 5e-324], len(v[::37]))
    return v


@pytest.mark.parametrize("seed,n,n_bins", [(1, 200, 15), (2, 5_000, 30), (3, 100_000, 60), (4, 50, 1_000)])
def test_fit_matches_the_transcription(seed, n, n_bins):
    values = samples(seed, n)
    ours = core.fit_truncated_powerlaw_grid(values, n_bins)
    assert isinstance(ours, tuple) and isinstance(ours[0], tuple) and isinstance(ours[1], list)
    assert_same_fit(ours, transcribed_fit(values, n_bins))


@pytest.mark.parametrize("values,n_bins,x,y", [
    pytest.param([1.0, 100.0], 10, [math.sqrt(10.0), math.sqrt(1000.0)], [1 / (9 * 2), 1 / (90 * 2)],
                 id="two values, ten bins asked"),
    pytest.param([1.0, 100.0, 0.0, -3.0, NAN], 0, [math.sqrt(10.0), math.sqrt(1000.0)],
                 [1 / (9 * 2), 1 / (90 * 2)], id="zero bins asked"),
])
def test_worked_examples(values, n_bins, x, y):
    _, xs, ys = core.fit_truncated_powerlaw_grid(np.array(values), n_bins)
    assert xs == pytest.approx(x, rel=1e-14) and ys == pytest.approx(y, rel=1e-14)


SPREAD = np.logspace(0.0, 4.0, 2_000)  # every bin occupied for up to 41 bins


@pytest.mark.parametrize("values,n_bins,bins", [
    (SPREAD, 0, 2), (SPREAD, 1, 2), (SPREAD, 2, 2), (SPREAD, 5, 5), (SPREAD, 41, 41),
    ([1.0, 10.0, 100.0], 10, 3), ([1.0, 10.0, 100.0], 2**64 - 1, 3),
])
def test_bin_count_is_at_least_two_and_at_most_n(values, n_bins, bins):
    _, x, y = core.fit_truncated_powerlaw_grid(np.array(values), n_bins)
    assert len(x) == len(y) == bins and np.all(np.diff(x) > 0)


def test_largest_value_is_lost_when_the_last_edge_rounds_below_it():
    # The edges stay unpinned: when 10^log10(hi) rounds below hi, hi falls in no
    # bin and the densities still divide by every kept value.
    hi = next(v for v in np.linspace(2.0, 9.0, 5_000) if math.pow(10.0, math.log10(v)) < v)
    e1, e2 = (math.pow(10.0, (i * math.log10(hi)) / 2 + 0.0) for i in (1, 2))
    values = np.array([1.0, 1.0, (e1 + e2) / 2, hi])
    ours = core.fit_truncated_powerlaw_grid(values, 2)
    assert ours[2] == [2 / ((e1 - 1.0) * 4), 1 / ((e2 - e1) * 4)]
    assert_same_fit(ours, transcribed_fit(values, 2))


@pytest.mark.parametrize("scale", [
    pytest.param(1e200, id="centres whose edge product overflows"),
    pytest.param(1e304, id="densities whose width times n overflows"),
])
def test_huge_values_bin_like_their_scaled_down_copy(scale):
    # Edges past about 1.3e154 multiply to +inf and the widths of values near
    # the largest double, times n, overflow too: neither may turn a centre into
    # +inf or a density into 0.
    _, x, y = core.fit_truncated_powerlaw_grid(SPREAD, 40)
    fit, big_x, big_y = core.fit_truncated_powerlaw_grid(SPREAD * scale, 40)
    assert np.all(np.isfinite(big_x)) and np.all(np.diff(big_x) > 0)
    assert np.array(big_x) / scale == pytest.approx(x, rel=1e-9)
    assert np.array(big_y) * scale == pytest.approx(y, rel=1e-9)
    if scale == 1e200:
        # Finite bins give the candidates finite errors: a fit is found rather
        # than the starting record returned untouched. (Near the largest double
        # the kappa grid itself overflows, as its rule has it.)
        assert fit != START[1:]


@pytest.mark.parametrize("values,n_bins,message", [
    ([], 10, "at least two positive finite values are required"),
    ([1.0, 0.0, -2.0, NAN, INF], 10, "at least two positive finite values are required"),
    ([3.0, 3.0, 3.0], 10, "positive values must span a non-zero range"),
    ([1e-10, 1e-9, 5e-324], 10, "positive values must span a non-zero range"),
    ([1e-12, 1e-11, 1.0], 10, "not enough occupied histogram bins to fit"),
])
def test_fit_errors(values, n_bins, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        core.fit_truncated_powerlaw_grid(np.array(values, np.float64), n_bins)


@pytest.mark.parametrize("values,n_bins,message", [
    ([1.0, 2.0], 3, "^argument 'values': "),
    (np.ones((2, 2)), 3, "^argument 'values': "),
    (np.ones(3, np.float32), 3, "^argument 'values': "),
    (np.ones(3, np.float32), "x", "^argument 'values': "),
    (np.arange(8.0)[::2], "x", "^argument 'n_bins': "),
    (np.arange(8.0)[::2], 3, "^The given array is not contiguous or is misaligned.$"),
])
def test_argument_errors_in_order(values, n_bins, message):
    with pytest.raises(TypeError, match=message):
        core.fit_truncated_powerlaw_grid(values, n_bins)


def test_negative_bin_count_is_the_interpreters_overflow():
    with pytest.raises(OverflowError):
        core.fit_truncated_powerlaw_grid(np.array([1.0, 2.0]), -1)


def test_recovers_a_drawn_truncated_power_law_like_the_powerlaw_package():
    import warnings

    import powerlaw

    alpha, lam = 1.7, 0.01  # density ~ x^-1.7 exp(-x / 100) from x = 1
    drawn = np.array(core.model_truncated_power_law_samples(1.0, alpha, lam, 200_000, 11))
    (c, r0, beta, kappa), x, y = core.fit_truncated_powerlaw_grid(drawn, 40)
    assert c > 0 and r0 > 0
    assert beta == pytest.approx(alpha, abs=0.25)
    assert kappa == pytest.approx(1 / lam, rel=0.35)
    # The package's maximum-likelihood fit is slow: it sees the first 2,000 draws.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = powerlaw.Fit(drawn[:2_000], xmin=1.0, verbose=False).truncated_power_law
    assert reference.alpha == pytest.approx(alpha, abs=0.15)
    assert 1 / reference.Lambda == pytest.approx(1 / lam, rel=0.4)
    assert beta == pytest.approx(reference.alpha, abs=0.3)
    assert kappa == pytest.approx(1 / reference.Lambda, rel=0.5)


def test_same_bytes_for_any_thread_count(same_for_thread_counts):
    same_for_thread_counts("""
        import numpy as np, korvane._core as core
        rng = np.random.default_rng(8)
        values = (rng.pareto(1.1, 300_000) + 1.0) * np.exp(-rng.random(300_000))
        fit, x, y = core.fit_truncated_powerlaw_grid(values, 50)
        print(np.array(fit).tobytes().hex(), np.array(x).tobytes().hex(), np.array(y).tobytes().hex())
    """)
