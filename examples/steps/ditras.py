"""A diary chain fitted from the population drives DITRAS agents: the hourly at-home share, observed vs simulated."""

import time
from types import SimpleNamespace

import numpy as np

import korvane._core as core

DAY = 86_400


def run(ctx, resolution=6, places=2_000, agents=1_000, days=30):
    # Places: H3 cells as dense codes; a user's base is the cell that holds most of their records.
    cells = core.latlng_to_h3_numpy(ctx.lat, ctx.lng, resolution)
    cell_ids, codes = np.unique(cells, return_inverse=True)
    uid = ctx.uid.astype(np.int64)
    start = time.perf_counter()
    chain = core.markov_diary_fit_from_arrays(uid, ctx.ts_ms.astype(np.int64) * 1_000_000, codes.astype(np.int64),
                                              ctx.users)
    fitted = time.perf_counter() - start

    # Each user's most visited cell: (user, cell) pairs counted, the largest count last per user.
    pair, count = np.unique(uid * len(cell_ids) + codes, return_counts=True)
    by_count = np.lexsort((count, pair // len(cell_ids)))
    last = np.r_[pair[by_count][1:] // len(cell_ids) != pair[by_count][:-1] // len(cell_ids), True]
    home = np.zeros(ctx.users, dtype=np.int64)
    home[pair[by_count][last] // len(cell_ids)] = pair[by_count][last] % len(cell_ids)
    hour = (ctx.ts_ms // 3_600_000) % 24
    observed = np.bincount(hour, weights=codes == home[uid], minlength=24) / np.bincount(hour, minlength=24)

    # Diaries from midnight, then DITRAS over the busiest cells, each agent starting at its user's base.
    t0 = int(ctx.ts_ms.min() // 1000 // DAY * DAY)
    start = time.perf_counter()
    ts, locs, starts, ends = core.markov_diary_batch_generate(chain, days * 24, t0, agents, 7)
    busiest = np.argsort(np.bincount(codes))[::-1][:places]
    records = np.bincount(codes)
    lat = (np.bincount(codes, weights=ctx.lat) / records)[busiest]
    lng = (np.bincount(codes, weights=ctx.lng) / records)[busiest]
    place_of_cell = np.full(len(cell_ids), -1)
    place_of_cell[busiest] = np.arange(places)
    starting = np.maximum(place_of_cell[home[:agents]], 0)
    ids, a_lat, a_lng, arrival = core.model_ditras_simulate_agents(
        lat, lng, records[busiest].astype(np.float64), ts, locs, np.asarray(starts), np.asarray(ends),
        "power_law", -2.0, 1.0, 1.0, 0.6, 0.21, t0, t0 + days * DAY, agents, master_seed=7,
        starting_locs=starting.astype(np.int64))
    simulated_s = time.perf_counter() - start
    ctx.diary_run = SimpleNamespace(lat=lat, lng=lng, relevance=records[busiest].astype(np.float64), ts=ts, locs=locs,
                                    starts=starts, ends=ends, starting=starting.astype(np.int64), t0=t0, days=days)

    # Where each agent is at every hour: its last row at or before that hour.
    grid = t0 + 3600 * np.arange(days * 24)
    at_home = np.zeros(24)
    first = np.searchsorted(ids, np.arange(1, agents + 1))
    last = np.r_[first[1:], len(ids)]
    for i in range(agents):
        rows = slice(first[i], last[i])
        row = np.searchsorted(arrival[rows], grid, side="right") - 1
        home_row = (a_lat[rows] == a_lat[first[i]]) & (a_lng[rows] == a_lng[first[i]])
        at_home += np.bincount(np.arange(days * 24) % 24, weights=home_row[row], minlength=24)
    simulated = at_home / (agents * days)

    print(f"chain fitted from {len(uid):,} records of {ctx.users:,} users in {fitted:.2f} s; "
          f"{agents:,} diaries x {days} days and DITRAS over {places:,} places: {len(ids):,} rows in "
          f"{simulated_s:.2f} s")
    print("hour       " + " ".join(f"{h:4d}" for h in range(0, 24, 3)))
    print("observed   " + " ".join(f"{observed[h]:4.2f}" for h in range(0, 24, 3)))
    print("simulated  " + " ".join(f"{simulated[h]:4.2f}" for h in range(0, 24, 3)))
