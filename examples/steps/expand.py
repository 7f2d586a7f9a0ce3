"""Stays on the 5-minute grid: the slices every walker's stays cover, then the gaps filled.

Each stay becomes the 5-minute instants it covers. The imputing variant also fills the
hours between a walker's stays that belong to an anchor class (nights 02-06, 10-11 and
14-17 UTC) with the walker's most frequent place in those hours (its H3 cell), and returns
runs of slices at one place instead of one row per slice.
"""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core


def run(ctx):
    starts, ends, group, cells = ctx.stays
    # Stays come in user order; their per-user ends make the grouping.
    indices = pa.array(np.arange(len(group), dtype=np.uint64))
    stay_ends = pa.array(np.cumsum(np.bincount(group, minlength=ctx.users)).astype(np.uint64))
    start = time.perf_counter()
    _, slots, _ = core.expand_5min_trajectory_batch_indexed(starts, ends, indices, stay_ends)
    seconds = time.perf_counter() - start
    print(f"{len(slots):,} slices of 5 minutes from {len(group):,} stays in {seconds * 1000:.1f} ms")

    codes, _ = core.factorize_arrow(pa.array(cells))
    start = time.perf_counter()
    users, _, _, lengths = core.expand_5min_trajectory_with_imputation_batch_indexed(
        starts, ends, pa.array(pa.array(codes).to_numpy().astype(np.uint32)), indices, stay_ends)
    seconds = time.perf_counter() - start
    filled = int(pa.array(lengths).to_numpy().sum(dtype=np.uint64)) - len(slots)
    print(f"with anchor places filled in: {len(users):,} runs of {len(np.unique(users)):,} users, "
          f"{filled:,} imputed slices ({filled / 12:,.0f} hours) in {seconds * 1000:.1f} ms")
