"""Friends shape where people go: STS-EPR on the DITRAS step's diaries over a friendship graph."""

import time

import numpy as np

import korvane._core as core

DAY = 86_400


def run(ctx, radius=0.05, days=14):
    d = ctx.diary_run
    agents = len(d.starts)
    starts, neighbors = (np.asarray(c, dtype=np.int64) for c in
                         core.model_social_graph_random_geometric(agents, radius, 11))
    print(f"friendship graph of {agents:,} agents (random geometric, radius {radius}): "
          f"{len(neighbors) // 2:,} friendships, {len(neighbors) / agents:.1f} friends each")
    for alpha in (0.0, 0.8):
        start = time.perf_counter()
        ids, lat, lng, _ = core.model_sts_epr_simulate_agents(
            d.lat, d.lng, d.relevance, np.zeros(0), starts, neighbors, d.ts, d.locs, np.asarray(d.starts),
            np.asarray(d.ends), 0.6, 0.21, alpha, d.t0, d.t0 + days * DAY, 3_600, 6 * 3_600, agents,
            master_seed=7, starting_locs=d.starting)
        elapsed = time.perf_counter() - start
        _, place = np.unique(lat + 1j * lng, return_inverse=True)
        distinct = np.unique(ids * (place.max() + 1) + place).size / agents
        print(f"alpha {alpha}: {len(ids):,} rows over {days} days in {elapsed:.2f} s, "
              f"{distinct:.1f} distinct places per agent")
