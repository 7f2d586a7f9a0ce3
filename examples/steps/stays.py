"""Stays and flows: where each walker stayed, the stays as H3 cells, the busiest flows between cells.

A stay is a run of a user's records within 1 km of its first record lasting at least 30
minutes (a pause of more than 12 hours in the data ends a run without a stay). Each stay is
mapped to its resolution-6 cell (about 36 km²); consecutive stays of a user in different
cells are a flow.
"""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core

RADIUS_KM, MINUTES, NO_DATA_MINUTES = 1.0, 30.0, 12 * 60.0
RESOLUTION = 6


def run(ctx):
    start = time.perf_counter()
    lat, lng, starts, ends, group = core.detect_stay_locations_batch_indexed(
        ctx.latitudes, ctx.longitudes, ctx.timestamps, ctx.indices, ctx.ends,
        RADIUS_KM, MINUTES, NO_DATA_MINUTES, float("inf"), False)
    t_stays = time.perf_counter() - start
    lat, lng = pa.array(lat).to_numpy(), pa.array(lng).to_numpy()
    hours = (pa.array(ends).to_numpy() - pa.array(starts).to_numpy()) / 3_600_000
    print(f"{len(lat):,} stays of {len(np.unique(group)):,} users in {t_stays * 1000:.1f} ms; "
          f"duration median {np.median(hours):.1f} h, 90th percentile {np.percentile(hours, 90):.1f} h")

    start = time.perf_counter()
    rows, _, _ = core.compress_trajectory_representatives_indexed(
        ctx.latitudes, ctx.longitudes, ctx.indices, ctx.ends, RADIUS_KM)
    print(f"traces compressed to {len(rows):,} places within {RADIUS_KM:g} km "
          f"({len(ctx.uid) / len(rows):.1f} records each) in {(time.perf_counter() - start) * 1000:.1f} ms")

    # Stays come in user order, so their per-user ends group the cells for the flow count.
    cells = np.asarray(core.latlng_to_h3_numpy(lat, lng, RESOLUTION), dtype=np.uint64)
    ctx.stays = (starts, ends, group, cells)
    stay_ends = np.cumsum(np.bincount(group, minlength=ctx.users)).astype(np.uint64)
    start = time.perf_counter()
    origins, destinations, counts = core.od_edge_counts_presorted(pa.array(cells), pa.array(stay_ends), True)
    t_od = time.perf_counter() - start
    origins, destinations = pa.array(origins).to_numpy(), pa.array(destinations).to_numpy()
    counts = pa.array(counts).to_numpy()
    print(f"{len(np.unique(cells)):,} cells, {counts.sum():,} flows over {len(counts):,} distinct edges "
          f"in {t_od * 1000:.2f} ms")
    busiest = np.argsort(-counts.astype(np.int64), kind="stable")[:5]
    o_lat, o_lng = (pa.array(c).to_numpy() for c in core.h3_to_latlng_arrow(pa.array(origins[busiest])))
    d_lat, d_lng = (pa.array(c).to_numpy() for c in core.h3_to_latlng_arrow(pa.array(destinations[busiest])))
    km = np.asarray(core.haversine_m_batch(o_lat, o_lng, d_lat, d_lng)) / 1000
    for k, e in enumerate(busiest):
        print(f"  {origins[e]:x} -> {destinations[e]:x}: {counts[e]} flows, {km[k]:.1f} km")
