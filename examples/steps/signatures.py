"""Daily trajectories grouped by shape: depth-4 signatures, then DBSCAN over them.

Each user's records of one calendar day (UTC), in time order, form one trajectory when the
day holds at least two fixes. Their shape signatures (distances between points resampled
evenly along the travelled length, over that length) do not depend on the number of fixes,
so days of any length cluster together by shape.
"""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core

DAY_MS = 86_400_000


def daily_trajectories(ctx):
    order = pa.array(ctx.indices).to_numpy().astype(np.int64)
    uid, lat, lng = ctx.uid[order], ctx.lat[order], ctx.lng[order]
    day = ctx.ts_ms[order] // DAY_MS
    starts = np.flatnonzero(np.r_[True, (uid[1:] != uid[:-1]) | (day[1:] != day[:-1])])
    ends = np.r_[starts[1:], len(order)]
    keep = ends - starts >= 2
    return [(lat[s:e], lng[s:e]) for s, e in zip(starts[keep], ends[keep])]


def run(ctx, depth=4, epsilon=0.03, min_cluster_size=20):
    trajectories = daily_trajectories(ctx)
    start = time.perf_counter()
    flat = core.trajectory_shape_signatures(trajectories, depth)
    t_signatures = time.perf_counter() - start
    start = time.perf_counter()
    labels = core.cluster_trajectory_shape_signatures(flat, depth * (depth + 1) // 2, epsilon, min_cluster_size)
    t_cluster = time.perf_counter() - start
    sizes = np.bincount(labels[labels >= 0])
    print(f"{len(trajectories):,} daily trajectories: signatures in {t_signatures * 1000:.1f} ms, "
          f"DBSCAN (eps {epsilon}, min {min_cluster_size}) in {t_cluster * 1000:.1f} ms")
    print(f"{len(sizes)} clusters, largest: {', '.join(f'{s:,}' for s in np.sort(sizes)[::-1][:8])}; "
          f"noise {np.mean(labels == -1):.1%}")
    level1 = flat.reshape(-1, depth * (depth + 1) // 2)[:, 0]
    for c in np.argsort(sizes)[::-1][:3]:
        print(f"  cluster {c}: mean straightness (level 1) {level1[labels == c].mean():.2f}")
    ctx.shape_labels = labels
