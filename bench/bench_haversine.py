"""haversine_m_batch against a vectorised NumPy haversine at 10^7 pairs."""

import numpy as np

import korvane._core as core
from common import best_seconds, report

R_M = 6371008.8


def numpy_haversine_m(lat1, lng1, lat2, lng2):
    p1, p2 = np.radians(lat1), np.radians(lat2)
    dphi, dlmb = np.radians(lat2 - lat1), np.radians(lng2 - lng1)
    h = np.sin(dphi / 2) ** 2 + np.cos(p1) * np.cos(p2) * np.sin(dlmb / 2) ** 2
    return 2 * R_M * np.arcsin(np.sqrt(np.minimum(h, 1.0)))


def main(n=10_000_000):
    rng = np.random.default_rng(0)
    a = [rng.uniform(-90, 90, n), rng.uniform(-180, 180, n), rng.uniform(-90, 90, n), rng.uniform(-180, 180, n)]
    ours = best_seconds(lambda: core.haversine_m_batch(*a))
    numpy_s = best_seconds(lambda: numpy_haversine_m(*a))
    report(f"haversine_m_batch, {n:,} pairs", "korvane", ours, {"numpy": numpy_s})


if __name__ == "__main__":
    main()
