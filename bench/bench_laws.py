"""Population laws against what a user would otherwise write: the daily distinct-location
histogram (10^7 rows, string identifiers), the area volume (10^6 stays) and the visitation law
(10^7 rows) against pandas, and the truncated power-law grid fit (10^6 values) against a NumPy
broadcast over the same grids."""

import math

import numpy as np
import pandas as pd
import pyarrow as pa

import korvane._core as core
from common import best_seconds, report

DAY_US = 86_400_000_000
SLOT_US = 600_000_000
TWO_PI = 6.283185307179586


def pandas_daily_histogram(frame):
    k = frame.groupby(["user", "day"], sort=False).location.nunique()
    h = k.value_counts().sort_index()
    return h.index.to_numpy(), h.to_numpy()


def bench_daily_histogram(n):
    rng = np.random.default_rng(1)
    user_names = pa.array([f"user-{k:06d}" for k in range(100_000)])
    place_names = pa.array([f"place-{k:05d}" for k in range(20_000)])
    # take() gives one contiguous string array (a NumPy string column would arrive chunked)
    U = user_names.take(pa.array(rng.integers(0, len(user_names), n)))
    L = place_names.take(pa.array(rng.integers(0, len(place_names), n)))
    ts = rng.integers(1_700_000_000_000_000, 1_700_000_000_000_000 + 30 * DAY_US, n)
    T = pa.array(ts, pa.timestamp("us"))
    frame = pd.DataFrame({"user": U.to_pandas(), "location": L.to_pandas(), "day": ts // DAY_US})

    k, f = core.daily_unique_location_histogram_arrow(U, L, T)
    pk, pf = pandas_daily_histogram(frame)
    assert pa.array(k).to_numpy().tolist() == pk.tolist() and pa.array(f).to_numpy().tolist() == pf.tolist()
    report(f"daily_unique_location_histogram_arrow, {n:,} rows, string ids", "korvane",
           best_seconds(lambda: core.daily_unique_location_histogram_arrow(U, L, T), repeat=5),
           {"pandas groupby nunique": best_seconds(lambda: pandas_daily_histogram(frame), repeat=2)})


def pandas_area_volume(area, user, start, end):
    first, last = start // SLOT_US, end // SLOT_US
    keep = last >= first
    area, user, first, last = area[keep], user[keep], first[keep], last[keep]
    count = last - first + 1
    slot = np.repeat(first, count) + (np.arange(count.sum()) - np.repeat(np.cumsum(count) - count, count))
    df = pd.DataFrame({"area": np.repeat(area, count), "day": slot // 144, "slot": slot % 144,
                       "user": np.repeat(user, count)}).drop_duplicates()
    per_slot = df.groupby(["area", "day", "slot"]).size().rename("users").reset_index()
    per_slot["weekday"] = (per_slot.day % 7 + 3) % 7
    days = per_slot.groupby(["area", "weekday"]).day.nunique().rename("days")
    sums = per_slot.groupby(["area", "weekday", "slot"]).users.sum().astype(float).reset_index()
    sums = sums.join(days, on=["area", "weekday"])
    sums["mean"] = sums.users / sums.days
    volume = sums.groupby(["area", "slot"])["mean"].sum() / 7.0
    return volume.index.get_level_values(0).to_numpy(), volume.index.get_level_values(1).to_numpy() * 10, \
        volume.to_numpy()


def bench_area_volume(n):
    rng = np.random.default_rng(2)
    area = rng.integers(0, 2_000, n).astype(np.uint32)
    user = rng.integers(0, 100_000, n).astype(np.uint32)
    start = rng.integers(1_700_000_000_000_000, 1_700_000_000_000_000 + 60 * DAY_US, n)
    end = start + (rng.exponential(1.5, n) * 3_600_000_000).astype(np.int64)
    A, U = pa.array(area), pa.array(user)
    S, E = pa.array(start, pa.timestamp("us")), pa.array(end, pa.timestamp("us"))

    ours = [pa.array(c).to_numpy() for c in core.mean_area_volume_arrow(A, U, S, E)]
    theirs = pandas_area_volume(area, user, start, end)
    assert np.array_equal(ours[0], theirs[0]) and np.array_equal(ours[1], theirs[1])
    np.testing.assert_allclose(ours[2], theirs[2], rtol=1e-12)
    report(f"mean_area_volume_arrow, {n:,} stays", "korvane",
           best_seconds(lambda: core.mean_area_volume_arrow(A, U, S, E), repeat=5),
           {"pandas expand + groupby": best_seconds(lambda: pandas_area_volume(area, user, start, end), repeat=2)})


def pandas_visitation_law(users, locations, r, f, n_bins, width):
    keep = np.isfinite(r) & (r > 0) & np.isfinite(f) & (f > 0)
    r_bin = width * np.floor(r[keep] / width) + width * 0.5
    df = pd.DataFrame({"loc": locations[keep], "r_bin": r_bin, "f": f[keep], "user": users[keep]})
    g = df.groupby(["loc", "r_bin", "f"], sort=False).user.nunique()
    r_bin, f = g.index.get_level_values(1).to_numpy(), g.index.get_level_values(2).to_numpy()
    x, rho = r_bin * f, g.to_numpy() / ((r_bin * TWO_PI) * width)
    order = np.lexsort((rho, x))
    x, rho = x[order], rho[order]
    lmin = math.log10(x[0])
    edges = 10.0 ** (lmin + ((math.log10(x[-1]) - lmin) * np.arange(n_bins + 1)) / n_bins)
    edges[0], edges[-1] = x[0], x[-1]
    k = np.minimum(np.searchsorted(edges[:-1], x, side="right") - 1, n_bins - 1)
    occupied = np.unique(k)
    means = np.bincount(k, rho, n_bins)[occupied] / np.bincount(k, minlength=n_bins)[occupied]
    return np.sqrt(edges[occupied + 1] * edges[occupied]), means


def bench_visitation_law(n):
    rng = np.random.default_rng(3)
    users = rng.integers(0, 200_000, n)
    locations = rng.integers(0, 5_000, n)
    r = np.round(rng.lognormal(1.5, 1.2, n), 2)
    f = rng.integers(1, 30, n).astype(np.float64)
    args = (pa.array(users), pa.array(locations), pa.array(r), pa.array(f), 30, 1.0)

    centres, means = (pa.array(a).to_numpy() for a in core.bin_visitation_law_arrow(*args))
    p_centres, p_means = pandas_visitation_law(users, locations, r, f, 30, 1.0)
    np.testing.assert_allclose(centres, p_centres, rtol=1e-12)
    np.testing.assert_allclose(means, p_means, rtol=1e-9)
    report(f"bin_visitation_law_arrow, {n:,} rows", "korvane",
           best_seconds(lambda: core.bin_visitation_law_arrow(*args), repeat=5),
           {"pandas groupby nunique + NumPy bins": best_seconds(
               lambda: pandas_visitation_law(users, locations, r, f, 30, 1.0), repeat=2)})


def numpy_grid_search(r0s, betas, kappas, x, ln_y):
    model = np.log(x + r0s[:, None, None, None]) * -betas[None, :, None, None] - x / kappas[None, None, :, None]
    residual = ln_y - model
    ln_c = residual.mean(axis=-1, keepdims=True)
    sse = ((residual - ln_c) ** 2).sum(axis=-1)
    i, j, k = np.unravel_index(np.argmin(sse), sse.shape)
    return math.exp(ln_c[i, j, k, 0]), r0s[i], betas[j], kappas[k]


def numpy_truncated_powerlaw_fit(values, n_bins):
    v = np.sort(values[(values > 0) & (values < np.inf)])
    n = len(v)
    lo, hi = max(v[0], 1e-9), v[-1]
    nb = max(2, min(n_bins, n))
    l = math.log10(lo)
    edges = 10.0 ** ((np.arange(nb + 1) * (math.log10(hi) - l)) / nb + l)
    below = np.searchsorted(v, edges, side="left")
    counts = np.diff(below)
    counts[-1] = np.searchsorted(v, edges[-1], side="right") - below[-2]
    width = np.diff(edges)
    occupied = (width > 0) & (counts > 0)
    x = np.sqrt(edges[1:] * edges[:-1])[occupied]
    ln_y = np.log(counts[occupied] / (width[occupied] * n))
    big = v[-1]
    a = math.log(max(big, 1.0)) + math.log(100.0)
    r0s = np.exp((a * np.arange(10)) / 9 - math.log(100.0))
    betas = 0.2 + (3.8 * np.arange(16)) / 15
    kappas = np.exp((math.log(max(20 * big, 10.0)) * np.arange(14)) / 13)
    _, r0, beta, kappa = numpy_grid_search(r0s, betas, kappas, x, ln_y)
    a = max(r0 / 3, 0.001)
    r0s = np.exp(np.linspace(math.log(a), math.log(max(3 * r0, 1.01 * a)), 12))
    a = max(beta - 0.6, 0.01)
    betas = a + ((beta + 0.6 - a) * np.arange(14)) / 13
    a = max(kappa / 3, 0.1)
    kappas = np.exp(np.linspace(math.log(a), math.log(max(3 * kappa, 1.01 * a)), 12))
    return numpy_grid_search(r0s, betas, kappas, x, ln_y)


def bench_truncated_powerlaw(n):
    values = np.array(core.model_truncated_power_law_samples(1.0, 1.7, 0.01, n, 4))
    (c, r0, beta, kappa), _, _ = core.fit_truncated_powerlaw_grid(values, 60)
    np.testing.assert_allclose((c, r0, beta, kappa), numpy_truncated_powerlaw_fit(values, 60), rtol=1e-9)
    report(f"fit_truncated_powerlaw_grid, {n:,} values, 60 bins", "korvane",
           best_seconds(lambda: core.fit_truncated_powerlaw_grid(values, 60), repeat=10),
           {"numpy broadcast over the grids": best_seconds(lambda: numpy_truncated_powerlaw_fit(values, 60),
                                                           repeat=5)})


def main():
    bench_daily_histogram(10_000_000)
    bench_area_volume(1_000_000)
    bench_visitation_law(10_000_000)
    bench_truncated_powerlaw(1_000_000)


if __name__ == "__main__":
    main()
