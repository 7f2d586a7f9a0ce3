"""stvd_emd against a dense NumPy cost matrix and POT's log-domain Sinkhorn: 5,000 points
per side in a city, 50 iterations."""

import numpy as np
import ot
import pyarrow as pa

import korvane._core as core
from common import best_seconds, report
from peers import numpy_haversine_m


def city(rng, n):
    return [48.85 + rng.normal(0, 0.04, n), 2.35 + rng.normal(0, 0.06, n), rng.uniform(0, 1440, n),
            rng.uniform(0.5, 2.0, n)]


def dense_cost(a, b, alpha, period):
    """The same space-time cost as a full matrix: great-circle metres and the time chord."""
    d = numpy_haversine_m(a[0][:, None], a[1][:, None], b[0][None, :], b[1][None, :])
    theta_a, theta_b = (np.mod(t, period) / period * 2 * np.pi for t in (a[2], b[2]))
    gap = np.abs(theta_a[:, None] - theta_b[None, :])
    gap = np.minimum(gap, 2 * np.pi - gap)
    chord = np.sin(gap * 0.5) * (2 * alpha * period / (2 * np.pi))
    return np.sqrt(d * d + chord * chord)


def main(n=5_000, iterations=50, reg=50.0):
    rng = np.random.default_rng(0)
    a, b = city(rng, n), city(rng, n)
    arrays = [pa.array(c) for c in a + b]
    ours = best_seconds(lambda: core.stvd_emd(*arrays, reg=reg, max_iter=iterations), repeat=3)

    def pot():
        m = dense_cost(a, b, 10.0, 1440.0)
        return ot.sinkhorn2(a[3] / a[3].sum(), b[3] / b[3].sum(), m, reg, method="sinkhorn_log",
                            numItermax=iterations, stopThr=0.0)

    pot_s = best_seconds(pot, repeat=1)
    report(f"stvd_emd, {n:,} points per side, {iterations} iterations", "korvane", ours,
           {"numpy cost matrix + POT sinkhorn_log": pot_s})


if __name__ == "__main__":
    main()
