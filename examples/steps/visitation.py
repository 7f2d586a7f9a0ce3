"""Visitation cells of the population (who stays where, on how many days) and its mean square displacement."""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core


def run(ctx, resolution=8):
    start = time.perf_counter()
    # A row without a usable point has a null cell; its coordinates keep it out of every cell.
    cells = pa.array(core.latlng_to_h3_arrow(ctx.latitudes, ctx.longitudes, resolution)).fill_null(0)
    user, _, n_staypoints, days, _, _ = core.aggregate_visitation_cells_arrow(
        pa.array(ctx.uid), cells, ctx.timestamps, ctx.latitudes, ctx.longitudes)
    t_cells = time.perf_counter() - start
    n_staypoints = pa.array(n_staypoints).to_numpy()
    days = pa.array(days).to_numpy()
    per_user = np.bincount(pa.array(user).to_numpy(), minlength=ctx.users)
    print(f"{len(days):,} visitation cells (H3 resolution {resolution}) in {t_cells * 1000:.1f} ms: "
          f"median {np.median(per_user):.0f} cells per user, "
          f"{np.mean(days >= 2):.2f} of them visited on two or more days, "
          f"busiest cell of a user holds {n_staypoints.max():,} staypoints")

    start = time.perf_counter()
    hour = core.mean_square_displacement_indexed(ctx.latitudes, ctx.longitudes, ctx.timestamps, ctx.indices,
                                                 ctx.ends, 3600.0)
    day = core.mean_square_displacement_indexed(ctx.latitudes, ctx.longitudes, ctx.timestamps, ctx.indices,
                                                ctx.ends, 86400.0)
    t_msd = time.perf_counter() - start
    print(f"mean square displacement after 1 h: {hour:,.1f} km² (rms {hour ** 0.5:.2f} km), "
          f"after 1 day: {day:,.1f} km² (rms {day ** 0.5:.2f} km), both in {t_msd * 1000:.1f} ms")

