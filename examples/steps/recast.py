"""RECAST: every contact pair is classified by its weight and overlap against null replicas of the days."""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core

REPLICAS = 20
P_RND = 0.05
CLASSES = ("weight and overlap above", "weight above only", "overlap above only", "neither above (as by chance)")


def run(ctx):
    start = time.perf_counter()
    edge_from, _, weight, overlap, classes, weight_threshold, overlap_threshold, days = core.recast_classify(
        ctx.users, *ctx.contacts, ctx.min_contact_ms, P_RND, REPLICAS, 2024)
    elapsed = time.perf_counter() - start
    classes = pa.array(classes).to_numpy()
    print(f"{len(classes):,} contact pairs over {days} days against {REPLICAS} null replicas in "
          f"{elapsed * 1000:.0f} ms")
    print(f"thresholds at the {1 - P_RND:.0%} quantile of the null model: weight {weight_threshold:.4f} "
          f"({weight_threshold * days:.1f} of {days} days), overlap {overlap_threshold:.4f}")
    shares = np.bincount(classes, minlength=4) / max(len(classes), 1)
    for k, (name, share) in enumerate(zip(CLASSES, shares)):
        print(f"  class {k} {name:<36} {share:7.2%}")
