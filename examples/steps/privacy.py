"""Privacy: how many walkers a few known visits single out, before the data are shared."""

import time

import numpy as np

import korvane._core as core


def share_at_risk_one(ctx, knowledge_length, resolution):
    """The share of users re-identified for certain (risk 1), and the time taken."""
    start = time.perf_counter()
    result = core.privacy_assess_risk(ctx.latitudes, ctx.longitudes, ctx.ends, np.arange(ctx.users, dtype=np.uint64),
                                      "location", knowledge_length, indices=ctx.indices, h3_resolution=resolution)
    elapsed = time.perf_counter() - start
    return np.mean(result.risks.to_numpy() == 1.0) * len(result.risks) / ctx.users, elapsed


def run(ctx):
    share, elapsed = share_at_risk_one(ctx, 2, 9)
    print(f"location attack, 2 known visits in H3 cells of resolution 9 (~0.1 km²): {share:.1%} of "
          f"{ctx.users:,} users have risk 1, in {elapsed * 1000:.1f} ms")
    share, elapsed = share_at_risk_one(ctx, 1, 4)
    print(f"coarsened to resolution 4 (~1,800 km²) and 1 known visit: {share:.1%} still have risk 1, "
          f"in {elapsed * 1000:.1f} ms")
