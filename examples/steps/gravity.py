"""Gravity flows between the population's busiest places, and the distances between them."""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core


def run(ctx, places=300, resolution=3):
    # Places: the H3 cells that hold the most records; relevance and outflow = their records.
    cells, counts = np.unique(core.latlng_to_h3_numpy(ctx.lat, ctx.lng, resolution), return_counts=True)
    top = np.argsort(counts)[::-1][:places]
    cells, counts = cells[top], counts[top].astype(np.float64)
    lat, lng = (pa.array(c).to_numpy() for c in core.h3_to_latlng_arrow(pa.array(cells)))

    start = time.perf_counter()
    origins, destinations, flows = (pa.array(a).to_numpy() for a in core.model_gravity_flows_arrow(
        pa.array(lat), pa.array(lng), pa.array(counts), pa.array(counts),
        "power_law", -2.0, 1.0, 1.0, "production constrained", "flows"))
    distances = core.model_distance_matrix_numpy(lat, lng)
    elapsed = time.perf_counter() - start
    print(f"{len(cells)} places (H3 resolution {resolution}), {len(flows):,} positive flows "
          f"and the distance matrix in {elapsed * 1000:.1f} ms")
    print("top gravity flows (records leaving the origin towards the destination):")
    for k in np.argsort(flows)[::-1][:5]:
        o, d = origins[k], destinations[k]
        print(f"  ({lat[o]:6.2f}, {lng[o]:6.2f}) -> ({lat[d]:6.2f}, {lng[d]:6.2f})  "
              f"{flows[k]:10.1f}  over {distances[o * len(cells) + d]:7.1f} km")
