"""Real entropy and frequency rank on 10^6 visits of 10^4 users against pandas and NumPy, and
the growth of real entropy and substring diversity for one user of 10^5 to 10^7 visits against
the n log n bound."""

import math

import numpy as np
import pandas as pd
import pyarrow as pa

import korvane._core as core
from common import best_seconds, report


def population(rows, users, seed=0):
    """Visits to Zipf-distributed places, users contiguous; place codes and coordinates."""
    rng = np.random.default_rng(seed)
    lengths = rng.multinomial(rows - users, np.full(users, 1.0 / users)) + 1
    ends = np.cumsum(lengths).astype(np.uint64)
    user = np.repeat(np.arange(users), lengths)
    place = (rng.zipf(1.6, rows) % 200).astype(np.uint32)
    ids = (user.astype(np.uint64) * 1000 + place) % (2**32)
    lat = 45.0 + (ids % 977) * 1e-3
    lng = 9.0 + (ids // 977 % 991) * 1e-3
    return user, ids.astype(np.uint32), lat, lng, ends


def numpy_lz_entropy(v):
    """The Lempel-Ziv estimate with one vectorised pass per earlier position."""
    n = len(v)
    if n < 2:
        return 0.0
    longest = np.ones(n, np.int64)
    previous = np.ones(n, np.int64)
    for a in range(n - 2):
        current = np.ones(n, np.int64)
        current[a + 2:] = np.where(v[a + 1:n - 1] == v[a], previous[a + 1:n - 1] + 1, 1)
        np.maximum(longest, current, out=longest)
        previous = current
    return (n / longest.sum()) * math.log2(n)


def pandas_real_entropy(user, ids):
    return pd.Series(ids).groupby(user, sort=False).apply(lambda s: numpy_lz_entropy(s.to_numpy())).tolist()


def pandas_frequency_rank(user, lat, lng):
    df = pd.DataFrame({"user": user, "lat": lat, "lng": lng})
    counts = df.groupby(["user", "lat", "lng"], sort=False).size().reset_index(name="count")
    counts = counts.sort_values(["user", "count", "lat", "lng"], ascending=[True, False, True, True], kind="stable")
    counts["rank"] = counts.groupby("user").cumcount() + 1
    return counts


def numpy_frequency_rank(user, lat, lng):
    keys = np.stack([user.astype(np.float64), lat, lng], axis=1)
    uniq, counts = np.unique(keys, axis=0, return_counts=True)
    order = np.lexsort((uniq[:, 2], uniq[:, 1], -counts, uniq[:, 0]))
    u = uniq[order, 0]
    starts = np.r_[0, np.flatnonzero(np.diff(u)) + 1]
    rank = np.arange(len(u)) - np.repeat(starts, np.diff(np.r_[starts, len(u)])) + 1
    return uniq[order, 1], uniq[order, 2], rank


def main(rows=1_000_000, users=10_000):
    user, ids, lat, lng, ends = population(rows, users)
    a_ids, a_ends = pa.array(ids), pa.array(ends)
    a_lat, a_lng = pa.array(lat), pa.array(lng)

    ours = best_seconds(lambda: core.real_entropy_users(a_ids, a_ends, False))
    pandas_s = best_seconds(lambda: pandas_real_entropy(user, ids), repeat=1)
    report(f"real_entropy_users, {rows:,} visits / {users:,} users", "korvane", ours, {"pandas + numpy": pandas_s})

    ours = best_seconds(lambda: core.frequency_rank_presorted(a_lat, a_lng, a_ends))
    pandas_s = best_seconds(lambda: pandas_frequency_rank(user, lat, lng), repeat=3)
    numpy_s = best_seconds(lambda: numpy_frequency_rank(user, lat, lng), repeat=3)
    report(f"frequency_rank_presorted, {rows:,} visits / {users:,} users", "korvane", ours,
           {"pandas groupby": pandas_s, "numpy unique + lexsort": numpy_s})

    # One user: the time may grow no faster than n log n from the smallest length
    # to the largest.
    rng = np.random.default_rng(1)
    lengths = (10**5, 10**6, 10**7)
    bound = lengths[-1] * math.log(lengths[-1]) / (lengths[0] * math.log(lengths[0]))
    for label, make in (("random places", lambda n: (rng.zipf(1.6, n) % 200).astype(np.uint32)),
                        ("weekly routine", lambda n: (np.arange(n) % 168 // 8).astype(np.uint32))):
        print(f"\none user, {label}: seconds (and microseconds per visit)")
        seconds = {}
        for n in lengths:
            seq, one_end = pa.array(make(n)), pa.array(np.array([n], np.uint64))
            for name, fn in (("real_entropy_users", lambda: core.real_entropy_users(seq, one_end, False)),
                             ("diversity_users", lambda: core.diversity_users(seq, one_end))):
                s = best_seconds(fn, repeat=5 if n < lengths[-1] else 2)
                seconds[name, n] = s
                print(f"  {name:<20} n={n:>10,}  {s:8.3f} s  ({s / n * 1e6:6.3f} us/visit)")
        for name in ("real_entropy_users", "diversity_users"):
            growth = seconds[name, lengths[-1]] / seconds[name, lengths[0]]
            verdict = "met" if growth <= bound else "not met"
            print(f"  {name:<20} growth {lengths[0]:,} -> {lengths[-1]:,}: {growth:6.1f}x, "
                  f"n log n allows {bound:.0f}x: {verdict}")

if __name__ == "__main__":
    main()
