"""The population as EPR agents over its busiest places: how the number of distinct places grows."""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core

DAY = 86_400


def run(ctx, places=2_000, resolution=5, days=30):
    # Places: the H3 cells that hold the most records, relevance = their records.
    cell_of_record = core.latlng_to_h3_numpy(ctx.lat, ctx.lng, resolution)
    cells, counts = np.unique(cell_of_record, return_counts=True)
    top = np.argsort(counts)[::-1][:places]
    cells, relevance = cells[top], counts[top].astype(np.float64)
    lat, lng = (pa.array(c).to_numpy() for c in core.h3_to_latlng_arrow(pa.array(cells)))

    # Each user starts at the place that holds most of their records (the busiest place if none).
    order = np.argsort(cells)
    at = np.searchsorted(cells, cell_of_record, sorter=order).clip(0, len(cells) - 1)
    place = order[at]
    inside = cells[place] == cell_of_record
    pairs = np.zeros((ctx.users, len(cells)), dtype=np.int32)
    np.add.at(pairs, (ctx.uid[inside], place[inside]), 1)
    home = np.where(pairs.max(axis=1) > 0, pairs.argmax(axis=1), 0).astype(np.int64)

    start = time.perf_counter()
    ids, a_lat, a_lng, arrival = core.model_epr_simulate_agents(
        lat, lng, relevance, 0.6, 0.21, 0.8, 17.0, 1.0, 0, days * DAY, "power_law", -2.0, 1.0, 1.0, ctx.users,
        random_state=7, starting_locs=home)
    elapsed = time.perf_counter() - start
    print(f"{ctx.users:,} EPR agents over {len(cells):,} places (H3 resolution {resolution}), {days} days: "
          f"{len(ids):,} stops in {elapsed:.2f} s")

    # Distinct places of each agent by day t: its first visits up to t.
    _, location = np.unique(a_lat + 1j * a_lng, return_inverse=True)
    _, first = np.unique(ids * len(cells) + location, return_index=True)
    horizons = np.array([1, 2, 4, 8, 16, 30])
    distinct = np.array([(arrival[first] < t * DAY).sum() / ctx.users for t in horizons])
    slope = np.polyfit(np.log(horizons), np.log(distinct), 1)[0]
    print("mean distinct places per agent by day: "
          + ", ".join(f"{t}: {s:.1f}" for t, s in zip(horizons, distinct))
          + f"  (grows like t^{slope:.2f})")
