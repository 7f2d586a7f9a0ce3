"""Simplification: every walker's trace thinned by Douglas-Peucker to the points that carry its shape within 10 m.

Each user's records, in time order, are projected on a plane tangent at the user's mean
latitude; a point stays when dropping it would move the trace by more than the tolerance.
A return to a place seen before is a corner of the trace, so most records of these walkers
carry shape; a coarse tolerance of 1 km shows how much is left of the longer excursions.
"""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core


def share_kept(ctx, epsilon_km):
    config = core.SimplifyConfig("douglas_peucker", epsilon_km=epsilon_km)
    start = time.perf_counter()
    keep = core.simplify_trajectory_indexed(ctx.latitudes, ctx.longitudes, ctx.timestamps, ctx.indices, ctx.ends,
                                            config)
    elapsed = time.perf_counter() - start
    return np.count_nonzero(pa.array(keep).to_numpy(zero_copy_only=False)) / len(ctx.lat), elapsed


def run(ctx):
    for epsilon_km in (0.01, 1.0):
        share, elapsed = share_kept(ctx, epsilon_km)
        print(f"douglas_peucker within {epsilon_km * 1000:g} m keeps {share:.1%} of {len(ctx.lat):,} records "
              f"({elapsed * 1000:.1f} ms)")
