"""Gravity and distance matrices over 5,000 places against NumPy broadcasting and
scikit-learn; 10^6 truncated power-law samples against the powerlaw package."""

import numpy as np
import powerlaw
from sklearn.metrics.pairwise import haversine_distances

import korvane._core as core
from common import best_seconds, report
from peers import numpy_gravity_matrix


def main(n=5_000, samples=1_000_000):
    rng = np.random.default_rng(0)
    lat, lng = rng.uniform(35, 60, n), rng.uniform(-10, 30, n)
    rel, out = rng.uniform(1, 1000, n), rng.uniform(1, 1000, n)
    ours = best_seconds(lambda: core.model_gravity_matrix_numpy(lat, lng, rel, out, "power_law", -2.0, 1.0, 1.0,
                                                                "production constrained", "flows"), repeat=3)
    peer = best_seconds(lambda: numpy_gravity_matrix(lat, lng, rel, out, -2.0), repeat=3)
    report(f"model_gravity_matrix_numpy, {n:,} places (target 5x)", "korvane", ours, {"numpy broadcasting": peer})

    ours = best_seconds(lambda: core.model_distance_matrix_numpy(lat, lng), repeat=3)
    radians = np.radians(np.column_stack([lat, lng]))
    peer = best_seconds(lambda: haversine_distances(radians) * 6371.0088, repeat=3)
    report(f"model_distance_matrix_numpy, {n:,} places (target 5x)", "korvane", ours,
           {"scikit-learn haversine_distances": peer})

    ours = best_seconds(lambda: core.model_truncated_power_law_samples(1.0, 1.8, 0.05, samples, 7), repeat=3)
    # The peer draws about 6,000 values a second: timed on a tenth of the values, scaled up.
    law = powerlaw.Truncated_Power_Law(xmin=1.0, parameters=[1.8, 0.05], discrete=False)
    peer = best_seconds(lambda: law.generate_random(samples // 10), repeat=1) * 10
    report(f"model_truncated_power_law_samples, {samples:,} values (target 10x)", "korvane", ours,
           {"powerlaw generate_random (x10 of a tenth)": peer})


if __name__ == "__main__":
    main()
