"""haversine_m_batch against a vectorised NumPy haversine at 10^7 pairs."""

import numpy as np

import korvane._core as core
from common import best_seconds, report
from peers import numpy_haversine_m


def main(n=10_000_000):
    rng = np.random.default_rng(0)
    a = [rng.uniform(-90, 90, n), rng.uniform(-180, 180, n), rng.uniform(-90, 90, n), rng.uniform(-180, 180, n)]
    ours = best_seconds(lambda: core.haversine_m_batch(*a))
    numpy_s = best_seconds(lambda: numpy_haversine_m(*a))
    report(f"haversine_m_batch, {n:,} pairs", "korvane", ours, {"numpy": numpy_s})


if __name__ == "__main__":
    main()
