"""Kalman smoothing of the population's fixes before measuring: the median correction in metres.

Leaves on ctx: smoothed_latitudes, smoothed_longitudes (Arrow, one value per row, NaN where a
row was not smoothed).
"""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core


def run(ctx):
    start = time.perf_counter()
    lat, lng = core.smooth_trajectory_indexed(ctx.latitudes, ctx.longitudes, ctx.timestamps, ctx.indices,
                                              ctx.ends, core.SmoothConfig(process_noise_std_km=1e-4,
                                                                          measurement_noise_std_km=0.1))
    elapsed = time.perf_counter() - start
    ctx.smoothed_latitudes, ctx.smoothed_longitudes = lat, lng
    new_lat, new_lng = pa.array(lat).to_numpy(), pa.array(lng).to_numpy()
    moved_m = np.asarray(core.haversine_m_batch(ctx.lat, ctx.lng, new_lat, new_lng))
    print(f"{len(new_lat):,} fixes smoothed (constant-velocity Kalman, per user) in {elapsed * 1000:.1f} ms; "
          f"median correction {np.nanmedian(moved_m):.1f} m, 90th percentile {np.nanpercentile(moved_m, 90):.1f} m")
