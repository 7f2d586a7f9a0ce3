"""Cleaning: the population's records gain GPS spikes, which outlier removal (smart_greedy) takes out before measuring.

After one record in fifty comes a bad fix 30 seconds later, 100 to 1,000 km off; the walkers
themselves jump at most 1,000 km between records at least ten minutes apart. Outlier removal
keeps the longest chain of records reachable from each other at airliner speed. Radius of
gyration is compared on the clean, the spiky and the cleaned records.
"""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core

SPIKE_SHARE = 0.02
MAX_SPEED_KMH = 1200.0


def median_rog_km(lat, lng, indices, ends, usable=None):
    lat_col = pa.array(lat, mask=None if usable is None else ~usable)
    values, _ = core.radius_of_gyration_indexed(lat_col, pa.array(lng), indices, ends)
    return float(np.nanmedian(pa.array(values).to_numpy(zero_copy_only=False)))


def run(ctx):
    rng = np.random.default_rng(11)
    after = np.flatnonzero(rng.random(len(ctx.lat)) < SPIKE_SHARE)
    distance_deg = rng.uniform(100, 1000, len(after)) / 111.195
    angle = rng.uniform(0, 2 * np.pi, len(after))
    lat = np.concatenate([ctx.lat, np.clip(ctx.lat[after] + distance_deg * np.cos(angle), -89.0, 89.0)])
    lng = np.concatenate([ctx.lng, ctx.lng[after] + distance_deg * np.sin(angle)])
    ts_ms = np.concatenate([ctx.ts_ms, ctx.ts_ms[after] + 30_000])
    uid = np.concatenate([ctx.uid, ctx.uid[after]])
    spike = np.arange(len(lat)) >= len(ctx.lat)
    indices, ends = core.time_ordered_user_indices(pa.array(uid), pa.array(ts_ms, pa.timestamp("ms")), ctx.users)

    config = core.OutlierConfig("smart_greedy", max_speed_kmh=MAX_SPEED_KMH)
    start = time.perf_counter()
    keep = pa.array(core.outlier_trajectory_indexed(pa.array(lat), pa.array(lng), pa.array(ts_ms), indices, ends,
                                                    config)).to_numpy(zero_copy_only=False)
    elapsed = time.perf_counter() - start
    removed = ~keep
    print(f"{spike.sum():,} spikes among {len(lat):,} records; smart_greedy removed {removed.sum():,} in "
          f"{elapsed * 1000:.1f} ms: {np.count_nonzero(removed & spike):,} spikes, "
          f"{np.count_nonzero(removed & ~spike):,} genuine records (jumps faster than {MAX_SPEED_KMH:g} km/h)")
    print(f"median radius of gyration: clean {median_rog_km(ctx.lat, ctx.lng, ctx.indices, ctx.ends):.1f} km, "
          f"with spikes {median_rog_km(lat, lng, indices, ends):.1f} km, "
          f"cleaned {median_rog_km(lat, lng, indices, ends, usable=keep):.1f} km")
