"""Contacts: the population's stays at shared H3 cells become daily contact graphs, their weights and clustering.

Leaves on ctx: contacts (the stays as Arrow columns users, locations, starts_ms, ends_ms) and
min_contact_ms.
"""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core

RESOLUTION = 4          # cells of about 1,800 km²: walkers from homes all over Europe meet at county scale
MAX_STAY_MS = 8 * 3_600_000
MIN_CONTACT_MS = 15 * 60_000


def run(ctx):
    # Each record is a stay from its time to the user's next record (at most 8 h).
    order = pa.array(ctx.indices).to_numpy()
    ends = pa.array(ctx.ends).to_numpy()
    uid, ts = ctx.uid[order], ctx.ts_ms[order]
    has_next = np.ones(len(order), dtype=bool)
    has_next[ends[ends > 0] - 1] = False
    cells = core.latlng_to_h3_numpy(ctx.lat[order], ctx.lng[order], RESOLUTION)
    codes, _ = core.factorize_arrow(pa.array(cells))
    locations = pa.array(codes).to_numpy()
    keep = np.flatnonzero(has_next)
    starts = ts[keep]
    stay_ends = np.minimum(ts[keep + 1], starts + MAX_STAY_MS)

    ctx.contacts = (pa.array(uid[keep]), pa.array(locations[keep]), pa.array(starts), pa.array(stay_ends))
    ctx.min_contact_ms = MIN_CONTACT_MS
    start = time.perf_counter()
    window_starts, offsets, edge_from, edge_to = core.recast_event_graphs(*ctx.contacts, MIN_CONTACT_MS)
    pair_from, pair_to, weight = core.recast_aggregate_event_graphs(offsets, edge_from, edge_to)
    pair_from, pair_to = pa.array(pair_from).to_numpy(), pa.array(pair_to).to_numpy()
    clustering = core.recast_local_clustering_coefficients(ctx.users, pair_from, pair_to)
    elapsed = time.perf_counter() - start

    per_day = np.diff(pa.array(offsets).to_numpy())
    days = len(per_day)
    weight = pa.array(weight).to_numpy()
    print(f"{len(keep):,} stays at {len(np.unique(locations)):,} cells -> {days} daily contact graphs, "
          f"{len(weight):,} contact pairs, clustering, in {elapsed * 1000:.1f} ms")
    busiest = np.argsort(per_day)[::-1][:3]
    day_names = np.array(pa.array(window_starts).to_numpy(), dtype="datetime64[ms]").astype("datetime64[D]")
    print(f"contact pairs per day: median {np.median(per_day):.0f}, "
          f"busiest {', '.join(f'{day_names[d]} ({per_day[d]:,})' for d in busiest)}")
    met_days = np.rint(weight * days).astype(np.int64)
    shares = [(k, np.mean(met_days == k)) for k in (1, 2, 3)]
    print("weight (share of days a pair met): "
          + ", ".join(f"{k} day{'s' if k > 1 else ''} {share:.1%}" for k, share in shares)
          + f", more {np.mean(met_days > 3):.1%}; largest weight {weight.max():.3f}")
    print(f"mean local clustering coefficient {clustering.mean():.3f} over {ctx.users:,} users "
          f"({np.mean(clustering > 0):.1%} of them in a closed triangle)")
