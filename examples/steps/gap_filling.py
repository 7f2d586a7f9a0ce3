"""Gap filling of the smoothed traces: one point on the straight line into every gap of over an hour."""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core


def run(ctx):
    config = core.InterpolationConfig("linear", sampling_rate_s=3600.0)
    start = time.perf_counter()
    lat, _, _, _ = core.interpolate_trajectory_indexed(ctx.smoothed_latitudes, ctx.smoothed_longitudes,
                                                       ctx.timestamps, ctx.indices, ctx.ends, config)
    elapsed = time.perf_counter() - start
    fixes = int(np.isfinite(pa.array(ctx.smoothed_latitudes).to_numpy()).sum())  # the rows smoothed
    inserted = len(lat) - fixes
    print(f"gaps of more than an hour filled linearly in {elapsed * 1000:.1f} ms: {inserted:,} points inserted "
          f"into {fixes:,} fixes, {inserted / ctx.users:.0f} per user")
