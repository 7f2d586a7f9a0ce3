"""trips_from_timeline, tours_from_trips and tripleg_lengths_attributed against the pandas code a
user would write (a Python loop for tours), at 10^7 rows and 10^5 users. All four are single
threaded."""

import time

import numpy as np
import pandas as pd
import pyarrow as pa

import korvane._core as core
from common import best_seconds, report

MISSING = -(2**63)


def timeline(n, users, rng):
    """Users of n / users rows each: staypoints (70 % of them activities), each followed by one
    tripleg or, for a change of mode, two."""
    uid = np.repeat(np.arange(users, dtype=np.uint32), n // users)
    n = len(uid)
    block = 1 + rng.choice([1, 2], n, p=[0.8, 0.2])  # a staypoint and its triplegs
    kind = np.ones(block.sum(), np.uint8)
    kind[np.r_[0, np.cumsum(block)[:-1]]] = 0
    kind = kind[:n]
    return {"uid": uid, "kind": kind, "activity": rng.random(n) < 0.7, "staypoint": np.arange(n, dtype=np.int64),
            "tripleg": np.arange(n, dtype=np.int64), "start": np.arange(n, dtype=np.int64) * 60_000_000,
            "finish": np.arange(n, dtype=np.int64) * 60_000_000 + 30_000_000}


def pandas_trips(t):
    df = pd.DataFrame(t)
    is_activity = (df.kind == 0) & df.activity
    activity_ids = df.staypoint.where(is_activity)
    by_user = activity_ids.groupby(df.uid)
    origin, destination = by_user.ffill(), by_user.bfill()
    segment = is_activity.groupby(df.uid).cumsum()
    legs = df.kind == 1
    trip = pd.DataFrame({"uid": df.uid[legs], "segment": segment[legs]}).groupby(
        ["uid", "segment"], sort=False).ngroup().to_numpy()
    table = pd.DataFrame({"trip": trip, "uid": df.uid[legs].to_numpy(), "start": df.start[legs].to_numpy(),
                          "finish": df.finish[legs].to_numpy(), "origin": origin[legs].to_numpy(),
                          "destination": destination[legs].to_numpy()}).groupby("trip").agg(
        uid=("uid", "first"), start=("start", "min"), finish=("finish", "max"), origin=("origin", "first"),
        destination=("destination", "first"))
    ids = df.tripleg[legs].to_numpy()[np.argsort(trip, kind="stable")]
    offsets = np.concatenate(([0], np.cumsum(np.bincount(trip))))
    return table, offsets, ids


def trip_rows(n, users, rng):
    """Trips among a handful of places per user, returning home now and then."""
    uid = np.repeat(np.arange(users, dtype=np.uint32), n // users)
    n = len(uid)
    place = rng.integers(0, 6, n).astype(np.int64) + uid.astype(np.int64) * 8
    home = rng.random(n) < 0.3
    place[home] = uid[home].astype(np.int64) * 8
    first = np.r_[True, uid[1:] != uid[:-1]]
    origin = np.where(first, uid.astype(np.int64) * 8, np.roll(place, 1))
    origin[rng.random(n) < 0.01] = MISSING
    return {"uid": uid, "trip": np.arange(n, dtype=np.int64), "start": np.arange(n, dtype=np.int64),
            "finish": np.arange(n, dtype=np.int64) + 1, "origin": origin, "destination": place}


def loop_tours(t):
    """The tour rule as a user writes it: a loop over each user's trips."""
    df = pd.DataFrame(t)
    tours, trip_ids = [], []
    for uid, trips in df.groupby("uid", sort=False):
        origin, destination = trips.origin.tolist(), trips.destination.tolist()
        ids, start, finish = trips.trip.tolist(), trips.start.tolist(), trips.finish.tolist()
        a, m = 0, len(origin)
        while a < m:
            if origin[a] == MISSING:
                a += 1
                continue
            try:
                b = destination.index(origin[a], a)
            except ValueError:
                a += 1
                continue
            tours.append((uid, start[a], finish[b], origin[a]))
            trip_ids.append(ids[a:b + 1])
            a = b + 1
    return tours, trip_ids


def track(n, users, rng):
    """Points of triplegs and stops: segments of 1 to 20 points, a third of them stops."""
    uid = np.repeat(np.arange(users, dtype=np.uint32), n // users)
    n = len(uid)
    segment = np.cumsum(rng.random(n) < 0.1).astype(np.int64)
    is_stop = (segment % 3 == 0)
    lat = 45.0 + np.cumsum(rng.normal(0, 1e-3, n))
    lng = 9.0 + np.cumsum(rng.normal(0, 1e-3, n))
    return {"uid": uid, "segment": segment, "is_stop": is_stop, "lat": lat, "lng": lng}


def pandas_lengths(t):
    df = pd.DataFrame(t)
    same_user = df.uid.eq(df.uid.shift())
    previous = df.shift()
    seg = np.where(df.segment.ne(previous.segment) & df.is_stop, previous.segment, df.segment)
    rad = np.pi / 180.0
    a = (np.sin((df.lat - previous.lat) * rad / 2) ** 2
         + np.cos(df.lat * rad) * np.cos(previous.lat * rad) * np.sin((df.lng - previous.lng) * rad / 2) ** 2)
    km = 2 * 6371.0088 * np.arcsin(np.sqrt(a))
    steps = pd.DataFrame({"uid": df.uid, "segment": seg, "km": km})[same_user]
    return steps.groupby(["uid", "segment"]).km.sum()


def main(n=10_000_000, users=100_000):
    rng = np.random.default_rng(0)

    t = timeline(n, users, rng)
    args = [pa.array(t[k]) for k in ("uid", "kind", "activity", "staypoint", "tripleg", "start", "finish")]
    ours = best_seconds(lambda: core.trips_from_timeline(*args), repeat=3)
    trips = core.trips_from_timeline(*args)
    table, offsets, ids = pandas_trips(t)
    assert np.array_equal(trips[5], offsets) and np.array_equal(pa.array(trips[6]).to_numpy(), ids)
    report(f"trips_from_timeline, {n:,} rows, {users:,} users, {len(table):,} trips", "korvane", ours,
           {"pandas groupby": best_seconds(lambda: pandas_trips(t), repeat=1)})

    t = trip_rows(n, users, rng)
    args = [pa.array(t[k]) for k in ("uid", "trip", "start", "finish", "origin", "destination")]
    ours = best_seconds(lambda: core.tours_from_trips(*args), repeat=3)
    tours = core.tours_from_trips(*args)
    start = time.perf_counter()
    looped, _ = loop_tours(t)
    loop_seconds = time.perf_counter() - start
    assert len(looped) == len(tours[0])
    report(f"tours_from_trips, {n:,} trips, {users:,} users, {len(looped):,} tours", "korvane", ours,
           {"pandas groupby + Python loop": loop_seconds})

    t = track(n, users, rng)
    args = [pa.array(t[k]) for k in ("uid", "segment", "is_stop", "lat", "lng")]
    ours = best_seconds(lambda: core.tripleg_lengths_attributed(*args), repeat=3)
    sums = pandas_lengths(t)
    assert len(sums) == len(core.tripleg_lengths_attributed(*args)[0])
    report(f"tripleg_lengths_attributed, {n:,} points, {users:,} users, {len(sums):,} segments", "korvane", ours,
           {"pandas shift + NumPy haversine + groupby": best_seconds(lambda: pandas_lengths(t), repeat=1)})


if __name__ == "__main__":
    main()
