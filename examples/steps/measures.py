"""Individual measures: radius of gyration, jump lengths and waiting times, and their distributions."""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core
from steps.common import log_histogram, tail_exponent


def run(ctx):
    start = time.perf_counter()
    rog, valid = core.radius_of_gyration_indexed(ctx.latitudes, ctx.longitudes, ctx.indices, ctx.ends)
    _, _, jumps = core.jump_lengths_indexed(ctx.latitudes, ctx.longitudes, ctx.indices, ctx.ends)
    _, _, waits = core.waiting_times_indexed(ctx.timestamps, ctx.indices, ctx.ends)
    t_measures = time.perf_counter() - start
    rog = pa.array(rog).to_numpy()[valid]
    jumps = pa.array(jumps).to_numpy()
    waits_h = pa.array(waits).to_numpy() / 3600.0
    ctx.rog, ctx.jumps_km, ctx.waits_h = rog, jumps, waits_h

    print(f"radius of gyration + jump lengths + waiting times in {t_measures * 1000:.1f} ms")
    print(f"radius of gyration: median {np.median(rog):.1f} km, 90th percentile {np.percentile(rog, 90):.1f} km")
    print(f"jump lengths: median {np.median(jumps):.2f} km, P(jump > 10 km) = {np.mean(jumps > 10):.3f}, "
          f"tail exponent above 1 km {tail_exponent(jumps, 1.0):.2f} "
          "(exploration drawn with 1.75; returns to far places flatten the tail)")
    print(f"waiting times: median {np.median(waits_h) * 60:.1f} min, "
          f"tail exponent above 1 h {tail_exponent(waits_h, 1.0):.2f} "
          "(pauses drawn with 1.8; the exponential cut-off over hours steepens the tail)")

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 3, figsize=(13, 4))
    log_histogram(axes[0], rog, "r_g", "km")
    log_histogram(axes[1], jumps, "Δr", "km")
    log_histogram(axes[2], waits_h, "Δt", "h")
    fig.suptitle(f"Synthetic population: {ctx.users:,} users, {len(ctx.uid):,} records")
    fig.tight_layout()
    out = ctx.output / "mobility_distributions.png"
    fig.savefig(out, dpi=110)
    print(f"distributions written to {out}")
