"""Great-circle distances: korvane's parallel haversine against the NumPy formula a user would write."""

import numpy as np

import korvane._core as core
from peers import numpy_haversine_m
from steps.common import best_of


def run(ctx, n=4_000_000):
    rng = np.random.default_rng(42)
    # Trips around a city centre: a realistic mix of short and long distances.
    lat1 = 45.46 + rng.normal(0, 0.2, n)
    lng1 = 9.19 + rng.normal(0, 0.3, n)
    lat2 = lat1 + rng.standard_cauchy(n).clip(-5, 5) * 0.01
    lng2 = lng1 + rng.standard_cauchy(n).clip(-5, 5) * 0.01

    t_core, ours = best_of(lambda: core.haversine_m_batch(lat1, lng1, lat2, lng2))
    t_numpy, theirs = best_of(lambda: numpy_haversine_m(lat1, lng1, lat2, lng2))
    assert np.allclose(ours, theirs, rtol=1e-12, atol=1e-6)

    print(f"{n:,} point pairs, median trip {np.median(ours) / 1000:.2f} km, "
          f"90th percentile {np.percentile(ours, 90) / 1000:.2f} km")
    print(f"korvane haversine_m_batch: {t_core * 1000:8.1f} ms")
    print(f"NumPy vectorised haversine: {t_numpy * 1000:8.1f} ms")
    print(f"speed-up: {t_numpy / t_core:.1f}x")
