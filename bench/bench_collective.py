"""Visitation cells, the interest network, the common part of commuters and the Wasserstein
distance against the pandas and SciPy code a user would otherwise write."""

import numpy as np
import pandas as pd
import pyarrow as pa
from scipy import stats

import korvane._core as core
from common import best_seconds, report

DAY_MS = 86_400_000


def staypoints(rows, users, seed=0):
    """Users' staypoints contiguous and in time order over a year, each user at a
    Zipf-weighted handful of their own cells."""
    rng = np.random.default_rng(seed)
    lengths = rng.multinomial(rows - users, np.full(users, 1.0 / users)) + 1
    user = np.repeat(np.arange(users, dtype=np.uint32), lengths)
    favourite = (rng.zipf(1.8, rows) - 1) % 30
    cell = (0x8A1F_0000_0000_0000 + user.astype(np.uint64) * 64 + favourite.astype(np.uint64)).astype(np.uint64)
    start = 1_700_000_000_000 + rng.integers(0, 365 * DAY_MS, users)
    ts = np.repeat(start, lengths) + np.cumsum(rng.integers(0, DAY_MS // 2, rows))
    lat = 45.0 + (favourite * 0.01) + rng.normal(0, 1e-4, rows)
    lng = 9.0 + (user % 100) * 0.01 + rng.normal(0, 1e-4, rows)
    return user, cell, ts.astype(np.int64), lat, lng


def pandas_cells(user, cell, ts, lat, lng):
    df = pd.DataFrame({"user": user, "cell": cell, "day": ts // DAY_MS, "lat": lat, "lng": lng})
    df = df[np.isfinite(df["lat"]) & np.isfinite(df["lng"])]
    return df.groupby(["user", "cell"], sort=True).agg(
        n=("day", "size"), f=("day", "nunique"), lat=("lat", "first"), lng=("lng", "first"))


def pandas_interest_network(user, rank):
    visits = pd.DataFrame({"user": user, "rank": rank}).drop_duplicates()
    pairs = visits.merge(visits, on="user")
    pairs = pairs[pairs["rank_x"] < pairs["rank_y"]]
    return pairs.groupby(["rank_x", "rank_y"]).size()


def pandas_cpc(a, b):
    sums = [pd.DataFrame({"o": o, "d": d, "w": w}).query("o != d and w != 0").groupby(["o", "d"])["w"].sum()
            for o, d, w in (a, b)]
    both = pd.merge(sums[0], sums[1], left_index=True, right_index=True)
    return 2 * np.minimum(both["w_x"], both["w_y"]).sum() / (sums[0].sum() + sums[1].sum())


def trips(rows, zones, rng):
    """Trip records: origins by zone popularity (Zipf), destinations a heavy-tailed hop away."""
    origin = (rng.zipf(1.3, rows) - 1) % zones
    destination = (origin + rng.zipf(1.6, rows) * rng.choice([-1, 1], rows)) % zones
    return origin.astype(np.uint32), destination.astype(np.uint32), rng.gamma(1.5, 10.0, rows)


def main(rows=10_000_000, users=100_000):
    columns = staypoints(rows, users)
    arrays = [pa.array(c) for c in columns]
    ours = best_seconds(lambda: core.aggregate_visitation_cells_arrow(*arrays), repeat=3)
    pandas_s = best_seconds(lambda: pandas_cells(*columns), repeat=1)
    report(f"aggregate_visitation_cells_arrow, {rows:,} staypoints / {users:,} users (pool threads)", "korvane",
           ours, {"pandas groupby (size, nunique, first)": pandas_s})

    rng = np.random.default_rng(1)
    visits = 1_000_000
    user = rng.integers(0, 20_000, visits).astype(np.uint32)
    rank = (rng.zipf(1.5, visits) % 2_000).astype(np.uint32)
    a_user, a_rank = pa.array(user), pa.array(rank)
    ours = best_seconds(lambda: core.interest_network(a_user, a_rank), repeat=3)
    pandas_s = best_seconds(lambda: pandas_interest_network(user, rank), repeat=1)
    report(f"interest_network, {visits:,} visits / 20,000 users (sequential)", "korvane", ours,
           {"pandas drop_duplicates + self-merge + groupby": pandas_s})

    n_flows = 10_000_000
    a, b = trips(n_flows, 3_000, rng), trips(n_flows, 3_000, rng)
    arrow_a, arrow_b = [pa.array(c) for c in a], [pa.array(c) for c in b]
    ours = best_seconds(lambda: core.common_part_of_commuters(*arrow_a, *arrow_b), repeat=3)
    pandas_s = best_seconds(lambda: pandas_cpc(a, b), repeat=1)
    report(f"common_part_of_commuters, 2 x {n_flows:,} trips between 3,000 zones (sequential)", "korvane", ours,
           {"pandas groupby-sum + merge": pandas_s})

    n_values = 10_000_000
    u, v = rng.normal(0, 1, n_values), rng.gamma(2.0, 1.0, n_values + 7)
    arrow_u, arrow_v = pa.array(u), pa.array(v)
    ours = best_seconds(lambda: core.wasserstein(arrow_u, arrow_v), repeat=3)
    scipy_s = best_seconds(lambda: stats.wasserstein_distance(u, v), repeat=1)
    report(f"wasserstein, {n_values:,} and {n_values + 7:,} values (sequential)", "korvane", ours,
           {"scipy.stats.wasserstein_distance": scipy_s})


if __name__ == "__main__":
    main()
