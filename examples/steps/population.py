"""A synthetic population of random walkers, its rows ordered by user and time.

Leaves on ctx: users, uid, lat, lng, ts_ms (NumPy, shuffled as from a table), the Arrow
columns latitudes, longitudes, timestamps, and the grouping indices, ends.
"""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core


def synthetic_population(users=3_000, records=1_000_000, seed=7):
    """Random walks in km around each user's home: heavy-tailed jumps (Pareto, exponent
    1.75, 100 m to 1000 km) in random directions, heavy-tailed pauses (a truncated power law,
    exponent 1.8, from ten minutes, cut off over hours, drawn by the module's own sampler), and
    with probability 0.4 a return to a place visited before. Rows come back shuffled, as from
    a table."""
    rng = np.random.default_rng(seed)
    steps = records // users
    home_lat = rng.uniform(35.0, 60.0, users)
    home_lng = rng.uniform(-10.0, 30.0, users)
    step_index = np.broadcast_to(np.arange(steps), (users, steps))
    back = rng.random((users, steps)) < 0.4
    back[:, 0] = False
    jump_km = np.where(back, 0.0, np.minimum((rng.pareto(0.75, (users, steps)) + 1.0) * 0.1, 1000.0))
    angle = rng.uniform(0.0, 2.0 * np.pi, (users, steps))
    north_km = np.cumsum(jump_km * np.cos(angle), axis=1)
    east_km = np.cumsum(jump_km * np.sin(angle), axis=1)
    # A return goes to the place of a random earlier exploration step.
    explored_upto = np.maximum.accumulate(np.where(back, 0, step_index), axis=1)
    pick = (rng.random((users, steps)) * (explored_upto + 1)).astype(np.int64)
    source = np.where(back, np.take_along_axis(explored_upto, pick, axis=1), step_index)
    north_km = np.take_along_axis(north_km, source, axis=1)
    east_km = np.take_along_axis(east_km, source, axis=1)
    lat = home_lat[:, None] + north_km / 111.195
    lng = home_lng[:, None] + east_km / (111.195 * np.cos(np.radians(lat)))
    # Pauses in units of ten minutes: density ~ x^-1.8 exp(-0.05 x) for x >= 1.
    pauses = core.model_truncated_power_law_samples(1.0, 1.8, 0.05, users * steps, seed)
    pause_ms = (np.array(pauses).reshape(users, steps) * 600_000).astype(np.int64)
    start = rng.integers(1_700_000_000_000, 1_700_000_000_000 + 86_400_000, users)
    ts_ms = start[:, None] + np.cumsum(np.minimum(pause_ms, 30 * 86_400_000), axis=1)
    uid = np.repeat(np.arange(users, dtype=np.uint32), steps)
    shuffle = rng.permutation(users * steps)
    return uid[shuffle], lat.ravel()[shuffle], lng.ravel()[shuffle], ts_ms.ravel()[shuffle]


def run(ctx, users=3_000, records=1_000_000):
    ctx.users = users
    ctx.uid, ctx.lat, ctx.lng, ctx.ts_ms = synthetic_population(users, records)
    start = time.perf_counter()
    ctx.indices, ctx.ends = core.time_ordered_user_indices(
        pa.array(ctx.uid), pa.array(ctx.ts_ms, pa.timestamp("ms")), users)
    t_order = time.perf_counter() - start
    ctx.latitudes, ctx.longitudes, ctx.timestamps = pa.array(ctx.lat), pa.array(ctx.lng), pa.array(ctx.ts_ms)
    print(f"{users:,} users, {len(ctx.uid):,} records, ordered by user and time in {t_order * 1000:.1f} ms")
