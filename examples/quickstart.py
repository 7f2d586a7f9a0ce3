"""Quickstart: great-circle distances, then the individual mobility measures of a
synthetic population.

1. Times korvane's parallel haversine against the vectorised NumPy formula a user would
   otherwise write, and checks that both agree.
2. Builds a population of a few thousand users with a million records of random walks
   (heavy-tailed jumps and pauses, returns to places already visited), orders the rows by
   user and time, computes radius of gyration, jump lengths and waiting times, prints a
   summary and writes their distributions on log-log axes to
   examples/output/mobility_distributions.png.
"""

import pathlib
import sys
import time

import numpy as np
import pyarrow as pa

import korvane._core as core

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "bench"))
from peers import numpy_haversine_m  # noqa: E402  (the NumPy formula a user would write)


def best_of(fn, repeat=3):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def haversine_timing(n=4_000_000):
    rng = np.random.default_rng(42)
    # Trips around a city centre: a realistic mix of short and long distances.
    lat1 = 45.46 + rng.normal(0, 0.2, n)
    lng1 = 9.19 + rng.normal(0, 0.3, n)
    lat2 = lat1 + rng.standard_cauchy(n).clip(-5, 5) * 0.01
    lng2 = lng1 + rng.standard_cauchy(n).clip(-5, 5) * 0.01

    t_core, ours = best_of(lambda: core.haversine_m_batch(lat1, lng1, lat2, lng2))
    t_numpy, theirs = best_of(lambda: numpy_haversine_m(lat1, lng1, lat2, lng2))
    assert np.allclose(ours, theirs, rtol=1e-12, atol=1e-6)

    print(f"{n:,} point pairs, median trip {np.median(ours) / 1000:.2f} km, "
          f"90th percentile {np.percentile(ours, 90) / 1000:.2f} km")
    print(f"korvane haversine_m_batch: {t_core * 1000:8.1f} ms")
    print(f"NumPy vectorised haversine: {t_numpy * 1000:8.1f} ms")
    print(f"speed-up: {t_numpy / t_core:.1f}x")


def synthetic_population(users=3_000, records=1_000_000, seed=7):
    """Random walks in km around each user's home: heavy-tailed jumps (Pareto, exponent
    1.75, 100 m to 1000 km) in random directions, heavy-tailed pauses (Pareto, exponent
    1.8, from ten minutes), and with probability 0.4 a return to a place visited before.
    Rows come back shuffled, as from a table."""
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
    pause_ms = ((rng.pareto(0.8, (users, steps)) + 1.0) * 600_000).astype(np.int64)
    start = rng.integers(1_700_000_000_000, 1_700_000_000_000 + 86_400_000, users)
    ts_ms = start[:, None] + np.cumsum(np.minimum(pause_ms, 30 * 86_400_000), axis=1)
    uid = np.repeat(np.arange(users, dtype=np.uint32), steps)
    shuffle = rng.permutation(users * steps)
    return uid[shuffle], lat.ravel()[shuffle], lng.ravel()[shuffle], ts_ms.ravel()[shuffle]


def tail_exponent(values, xmin):
    """Maximum-likelihood exponent of a power-law tail above xmin."""
    tail = values[values >= xmin]
    return 1.0 + len(tail) / np.log(tail / xmin).sum()


def log_histogram(ax, values, label, unit):
    values = values[values > 0]
    bins = np.logspace(np.log10(values.min()), np.log10(values.max()), 40)
    density, edges = np.histogram(values, bins=bins, density=True)
    centres = np.sqrt(edges[:-1] * edges[1:])
    ax.loglog(centres[density > 0], density[density > 0], "o", markersize=3)
    ax.set_xlabel(f"{label} ({unit})")
    ax.set_ylabel("probability density")
    ax.set_title(f"P({label})")


def mobility_measures(users=3_000, records=1_000_000):
    uid, lat, lng, ts_ms = synthetic_population(users, records)
    start = time.perf_counter()
    indices, ends = core.time_ordered_user_indices(pa.array(uid), pa.array(ts_ms, pa.timestamp("ms")), users)
    t_order = time.perf_counter() - start
    latitudes, longitudes, timestamps = pa.array(lat), pa.array(lng), pa.array(ts_ms)

    start = time.perf_counter()
    rog, valid = core.radius_of_gyration_indexed(latitudes, longitudes, indices, ends)
    _, _, jumps = core.jump_lengths_indexed(latitudes, longitudes, indices, ends)
    _, _, waits = core.waiting_times_indexed(timestamps, indices, ends)
    t_measures = time.perf_counter() - start
    rog = pa.array(rog).to_numpy()[valid]
    jumps = pa.array(jumps).to_numpy()
    waits_h = pa.array(waits).to_numpy() / 3600.0

    print(f"\n{users:,} users, {len(uid):,} records: ordered in {t_order * 1000:.1f} ms, "
          f"radius of gyration + jump lengths + waiting times in {t_measures * 1000:.1f} ms")
    print(f"radius of gyration: median {np.median(rog):.1f} km, 90th percentile {np.percentile(rog, 90):.1f} km")
    print(f"jump lengths: median {np.median(jumps):.2f} km, P(jump > 10 km) = {np.mean(jumps > 10):.3f}, "
          f"tail exponent above 1 km {tail_exponent(jumps, 1.0):.2f} "
          "(exploration drawn with 1.75; returns to far places flatten the tail)")
    print(f"waiting times: median {np.median(waits_h) * 60:.1f} min, "
          f"tail exponent above 1 h {tail_exponent(waits_h, 1.0):.2f} (pauses drawn with 1.8)")

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 3, figsize=(13, 4))
    log_histogram(axes[0], rog, "r_g", "km")
    log_histogram(axes[1], jumps, "Δr", "km")
    log_histogram(axes[2], waits_h, "Δt", "h")
    fig.suptitle(f"Synthetic population: {users:,} users, {len(uid):,} records")
    fig.tight_layout()
    out = pathlib.Path(__file__).resolve().parent / "output" / "mobility_distributions.png"
    out.parent.mkdir(exist_ok=True)
    fig.savefig(out, dpi=110)
    print(f"distributions written to {out}")


def main():
    haversine_timing()
    mobility_measures()


if __name__ == "__main__":
    main()
