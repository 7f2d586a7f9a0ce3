"""Clustering of 10^6 values or feature rows into 8 clusters against scikit-learn: standardised
two-feature k-means (StandardScaler + KMeans, 4 runs each), single-precision k-means of values
(KMeans on float32, 10 runs each) and the Gaussian mixture (GaussianMixture)."""

import numpy as np
import pyarrow as pa
from sklearn.cluster import KMeans
from sklearn.mixture import GaussianMixture
from sklearn.preprocessing import StandardScaler

import korvane._core as core
from common import best_seconds, report


def main(n=1_000_000, k=8):
    rng = np.random.default_rng(0)
    # Per-user features shaped like a radius of gyration and a median waiting time.
    first, second = rng.lognormal(1.0, 0.8, n), rng.gamma(2.0, 1.5, n)
    a, b = pa.array(first), pa.array(second)
    ours = best_seconds(lambda: core.cluster_standardized_kmeans_arrow(a, b, k, seed=0, n_init=4), repeat=2)

    def peer_standardized():
        z = StandardScaler().fit_transform(np.column_stack([first, second]))
        KMeans(k, n_init=4, random_state=0).fit(z)

    peer = best_seconds(peer_standardized, repeat=1)
    report(f"cluster_standardized_kmeans_arrow, {n:,} rows, k = {k}, 4 runs (target 2x; ours on one thread)",
           "korvane", ours, {"scikit-learn StandardScaler + KMeans": peer})

    values = np.concatenate([rng.lognormal(0.0, 1.0, n // 2), rng.normal(20.0, 3.0, n - n // 2)])
    ours = best_seconds(lambda: core.cluster_kmeans(values, k), repeat=2)
    peer = best_seconds(lambda: KMeans(k, n_init=10, random_state=0).fit(values.astype(np.float32).reshape(-1, 1)),
                        repeat=1)
    report(f"cluster_kmeans, {n:,} values, k = {k}, 10 runs (target 2x)", "korvane", ours,
           {"scikit-learn KMeans on float32": peer})

    ours = best_seconds(lambda: core.cluster_gmm(values, k), repeat=2)
    peer = best_seconds(lambda: GaussianMixture(k, random_state=0).fit(values.reshape(-1, 1)), repeat=1)
    report(f"cluster_gmm, {n:,} values, {k} components (target parity)", "korvane", ours,
           {"scikit-learn GaussianMixture": peer})


if __name__ == "__main__":
    main()
