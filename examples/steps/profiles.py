"""Mobility profiles: users sorted into four types by radius of gyration and median waiting time."""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core


def run(ctx, profiles=4):
    rog, valid = core.radius_of_gyration_indexed(ctx.latitudes, ctx.longitudes, ctx.indices, ctx.ends)
    starts, ends, waits = core.waiting_times_indexed(ctx.timestamps, ctx.indices, ctx.ends)
    rog = pa.array(rog).to_numpy()
    valid = pa.array(valid).to_numpy(zero_copy_only=False)
    starts, ends = pa.array(starts).to_numpy().astype(np.int64), pa.array(ends).to_numpy().astype(np.int64)
    waits_h = pa.array(waits).to_numpy() / 3600.0

    # Median waiting time per user: the users' segments lie back to back, so one sort by
    # (user, value) orders every segment in place.
    lengths = ends - starts
    owner = np.repeat(np.arange(len(lengths)), lengths)
    ranked = waits_h[np.lexsort((waits_h, owner))]
    users = np.flatnonzero(valid & (lengths > 0) & (rog > 0))
    s, m = starts[users], lengths[users]
    median_wait = np.full(len(lengths), np.nan)
    median_wait[users] = (ranked[s + (m - 1) // 2] + ranked[s + m // 2]) / 2
    users = users[median_wait[users] > 0]  # logarithms below

    # Both features are heavy-tailed: cluster their logarithms.
    start = time.perf_counter()
    labels = pa.array(core.cluster_standardized_kmeans_arrow(
        pa.array(np.log10(rog[users])), pa.array(np.log10(median_wait[users])), profiles, seed=0, n_init=4)).to_numpy()
    elapsed = time.perf_counter() - start
    print(f"{len(users):,} users in {profiles} profiles by (log radius of gyration, log median waiting time) "
          f"in {elapsed * 1000:.1f} ms:")
    # Listed from the most local profile to the most far-ranging one.
    for rank, p in enumerate(sorted(range(profiles), key=lambda p: np.median(rog[users][labels == p])), 1):
        members = labels == p
        print(f"  profile {rank}: {members.sum():6,} users, radius of gyration {np.median(rog[users][members]):7.1f} km, "
              f"median waiting time {np.median(median_wait[users][members]) * 60:6.1f} min")
    ctx.profiles = labels
