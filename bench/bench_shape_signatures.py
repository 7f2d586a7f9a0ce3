"""Shape signatures of 10^5 trajectories of 200 points (depth 5) against a per-trajectory NumPy
loop, and DBSCAN of 10^5 depth-4 signatures against scikit-learn."""

import numpy as np
from sklearn.cluster import DBSCAN
from threadpoolctl import threadpool_limits

import korvane._core as core
from common import best_seconds, report
from peers import numpy_shape_signature


def commute_like_trajectories(count, points, seed=0):
    """Three shapes around random starts: near-straight trips, loops back home and meandering
    errands, each with GPS noise and pauses (repeated fixes)."""
    rng = np.random.default_rng(seed)
    kind = rng.integers(0, 3, count)
    t = np.linspace(0.0, 1.0, points)
    out = []
    for k in kind:
        start = rng.uniform([35, -10], [60, 30])
        span = rng.uniform(0.02, 0.3)
        if k == 0:
            angle = rng.uniform(0, 2 * np.pi)
            path = np.outer(t, [np.cos(angle), np.sin(angle)]) * span
        elif k == 1:
            path = np.column_stack([np.sin(2 * np.pi * t), 1 - np.cos(2 * np.pi * t)]) * span / 2
        else:
            path = np.cumsum(rng.normal(0, span / 10, (points, 2)), axis=0)
        path += rng.normal(0, span / 200, (points, 2))
        pause = rng.random(points) < 0.1
        pause[0] = False
        path[pause] = path[np.flatnonzero(pause) - 1]
        track = start + path
        out.append((np.ascontiguousarray(track[:, 0]), np.ascontiguousarray(track[:, 1])))
    return out


def main(count=100_000, points=200, clustered=100_000):
    trajectories = commute_like_trajectories(count, points)
    ours = best_seconds(lambda: core.trajectory_shape_signatures(trajectories, 5), repeat=3)
    # The peer takes minutes on the whole list: timed on a tenth, scaled up.
    tenth = trajectories[: count // 10]
    peer = best_seconds(lambda: [numpy_shape_signature(la, ln, 5) for la, ln in tenth], repeat=1) * 10
    report(f"trajectory_shape_signatures, {count:,} x {points} points, depth 5 (target 20x)", "korvane", ours,
           {"per-trajectory NumPy (x10 of a tenth)": peer})

    flat = core.trajectory_shape_signatures(trajectories[:clustered], 4)
    epsilon, min_size = 0.02, 10
    labels = core.cluster_trajectory_shape_signatures(flat, 10, epsilon, min_size)
    ours = best_seconds(lambda: core.cluster_trajectory_shape_signatures(flat, 10, epsilon, min_size), repeat=3)
    rows = flat.reshape(-1, 10)
    with threadpool_limits(1):
        peer = best_seconds(lambda: DBSCAN(eps=epsilon, min_samples=min_size).fit(rows), repeat=1)
    noise = (labels == -1).mean()
    report(f"cluster_trajectory_shape_signatures, {clustered:,} depth-4 signatures, eps {epsilon}, "
           f"{labels.max() + 1} clusters, {noise:.0%} noise (target 2x)", "korvane", ours,
           {"scikit-learn DBSCAN": peer})


if __name__ == "__main__":
    main()
