"""The grouped measures on five 10^7-row table shapes (Zipf users with the top user near a
third of the rows; rows sorted by user and time; the same reversed; one user; 10^6 users of 10
rows), indexed and presorted, against polars' fastest formulation (group_by/agg, window, join;
in memory and streaming) and pandas."""

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa

import korvane._core as core
from common import best_seconds, report

R = 6371.0088


def shape_users(name, n, rng):
    """User codes in row order for one shape (rows of a user need not be contiguous)."""
    if name == "one user":
        return np.zeros(n, np.uint32)
    if name == "10^6 users of 10 rows":
        return rng.permutation(np.repeat(np.arange(n // 10, dtype=np.uint32), 10))
    # Zipf: user k holds a share proportional to 1/k^1.1 over 10^5 users; the top user ~ 1/3.
    weights = 1.0 / np.arange(1, 100_001) ** 1.1
    weights /= weights.sum()
    return rng.choice(100_000, size=n, p=weights).astype(np.uint32)


def make_table(name, n, seed=0):
    rng = np.random.default_rng(seed)
    base = "Zipf" if name in ("sorted", "reversed") else name
    uid = shape_users(base, n, rng)
    ts = rng.integers(1_700_000_000, 1_700_000_000 + 90 * 86_400, n) * 1000
    place = (rng.zipf(1.6, n) % 500).astype(np.uint32)
    lat = 45.0 + (place % 23) * 0.01 + rng.normal(0, 0.001, n)
    lng = 9.0 + (place // 23) * 0.01 + rng.normal(0, 0.001, n)
    if name in ("sorted", "reversed"):
        order = np.lexsort((ts, uid))
        if name == "reversed":
            order = order[::-1]
        uid, ts, lat, lng = uid[order], ts[order], lat[order], lng[order]
    return uid, ts, lat, lng


def polars_frames(uid, ts, lat, lng):
    df = pl.DataFrame({"uid": uid, "ts": ts, "lat": lat, "lng": lng})
    return df


def hav(lat1, lng1, lat2, lng2):
    p1, p2 = lat1.radians(), lat2.radians()
    a = ((p2 - p1) / 2).sin() ** 2 + p1.cos() * p2.cos() * ((lng2.radians() - lng1.radians()) / 2).sin() ** 2
    return 2 * R * a.sqrt().arcsin()


def polars_formulations(measure):
    """name -> function(LazyFrame) -> LazyFrame, for one measure."""
    c = pl.col
    if measure == "radius of gyration":
        def agg(lf):
            return (lf.group_by("uid").agg(c.lat.mean().alias("clat"), c.lng.mean().alias("clng"), c.lat, c.lng)
                    .explode("lat", "lng").with_columns(d=hav(c.lat, c.lng, c.clat, c.clng))
                    .group_by("uid").agg((c.d ** 2).mean().sqrt()))

        def window(lf):
            return (lf.with_columns(d=hav(c.lat, c.lng, c.lat.mean().over("uid"), c.lng.mean().over("uid")))
                    .group_by("uid").agg((c.d ** 2).mean().sqrt()))

        def join(lf):
            centres = lf.group_by("uid").agg(clat=c.lat.mean(), clng=c.lng.mean())
            return (lf.join(centres, on="uid").with_columns(d=hav(c.lat, c.lng, c.clat, c.clng))
                    .group_by("uid").agg((c.d ** 2).mean().sqrt()))
        return {"group_by/agg": agg, "window": window, "join": join}
    if measure in ("jump lengths", "total distance"):
        def steps(lf):
            lf = lf.sort("uid", "ts", maintain_order=True)
            return lf.with_columns(d=hav(c.lat.shift(1).over("uid"), c.lng.shift(1).over("uid"), c.lat, c.lng))

        def agg(lf):
            lf = lf.sort("uid", "ts", maintain_order=True).group_by("uid", maintain_order=True).agg(
                d=hav(c.lat.shift(1), c.lng.shift(1), c.lat, c.lng).slice(1))
            return lf.select(c.d.list.sum()) if measure == "total distance" else lf.explode("d")

        def window(lf):
            lf = steps(lf)
            return lf.group_by("uid").agg(c.d.sum()) if measure == "total distance" else lf.drop_nulls("d")
        return {"group_by/agg": agg, "window": window}
    if measure == "waiting times":
        def agg(lf):
            return lf.sort("uid", "ts", maintain_order=True).group_by("uid", maintain_order=True).agg(
                w=c.ts.diff().slice(1)).explode("w")

        def window(lf):
            return lf.sort("uid", "ts", maintain_order=True).with_columns(w=c.ts.diff().over("uid")).drop_nulls("w")
        return {"group_by/agg": agg, "window": window}
    if measure == "uncorrelated entropy":
        def agg(lf):
            counts = lf.group_by("uid", "lat", "lng").len()
            return counts.group_by("uid").agg(
                (-(c.len / c.len.sum()) * (c.len / c.len.sum()).log(2)).sum())

        def window(lf):
            counts = lf.group_by("uid", "lat", "lng").len()
            p = c.len / c.len.sum().over("uid")
            return counts.with_columns(h=-p * p.log(2)).group_by("uid").agg(c.h.sum())
        return {"group_by/agg": agg, "window": window}
    raise ValueError(measure)


def pandas_formulation(measure, df):
    if measure == "radius of gyration":
        g = df.groupby("uid")
        c = g[["lat", "lng"]].transform("mean")
        p1, p2 = np.radians(df.lat), np.radians(c.lat)
        a = np.sin((p2 - p1) / 2) ** 2 + np.cos(p1) * np.cos(p2) * np.sin(np.radians(c.lng - df.lng) / 2) ** 2
        d = 2 * R * np.arcsin(np.sqrt(a))
        return (d ** 2).groupby(df.uid).mean() ** 0.5
    s = df.sort_values(["uid", "ts"], kind="stable")
    if measure == "waiting times":
        return s.groupby("uid").ts.diff().dropna()
    if measure == "uncorrelated entropy":
        counts = df.groupby(["uid", "lat", "lng"]).size()
        p = counts / counts.groupby(level=0).transform("sum")
        return (-p * np.log2(p)).groupby(level=0).sum()
    prev = s.groupby("uid")[["lat", "lng"]].shift(1)
    p1, p2 = np.radians(prev.lat), np.radians(s.lat)
    a = np.sin((p2 - p1) / 2) ** 2 + np.cos(p1) * np.cos(p2) * np.sin(np.radians(s.lng - prev.lng) / 2) ** 2
    d = (2 * R * np.arcsin(np.sqrt(a))).dropna()
    return d.groupby(s.uid).sum() if measure == "total distance" else d


SHAPES = ("Zipf", "sorted", "reversed", "one user", "10^6 users of 10 rows")
MEASURES = ("radius of gyration", "jump lengths", "total distance", "waiting times", "uncorrelated entropy")


def ours(measure, form, a, grouping):
    indices, ends = grouping
    if measure == "radius of gyration":
        return (lambda: core.radius_of_gyration_indexed(a["lat"], a["lng"], indices, ends)) if form == "indexed" \
            else (lambda: core.radius_of_gyration_presorted(a["plat"], a["plng"], a["pends"]))
    if measure == "jump lengths":
        return (lambda: core.jump_lengths_indexed(a["lat"], a["lng"], indices, ends)) if form == "indexed" \
            else (lambda: core.jump_lengths_presorted(a["plat"], a["plng"], a["pends"]))
    if measure == "total distance":
        return (lambda: core.total_distance_indexed(a["lat"], a["lng"], indices, ends)) if form == "indexed" \
            else (lambda: core.total_distance_presorted(a["plat"], a["plng"], a["pends"]))
    if measure == "waiting times":
        return (lambda: core.waiting_times_indexed(a["ts"], indices, ends)) if form == "indexed" \
            else (lambda: core.waiting_times_presorted(a["pts"], a["pends"]))
    if form == "presorted":
        return None
    return lambda: core.uncorrelated_entropy_indexed(a["lat"], a["lng"], indices, ends, False)


def main(n=10_000_000):
    for shape in SHAPES:
        uid, ts, lat, lng = make_table(shape, n)
        users = int(uid.max()) + 1
        grouping = core.time_ordered_user_indices(pa.array(uid), pa.array(ts, pa.timestamp("ms")), users)
        order = pa.array(grouping[0]).to_numpy()
        a = {"lat": pa.array(lat), "lng": pa.array(lng), "ts": pa.array(ts, pa.int64()),
             "plat": pa.array(lat[order]), "plng": pa.array(lng[order]),
             "pts": pa.array(ts[order], pa.int64()), "pends": grouping[1]}
        df = polars_frames(uid, ts, lat, lng)
        pdf = pd.DataFrame({"uid": uid, "ts": ts, "lat": lat, "lng": lng})
        for measure in MEASURES:
            peers = {}
            for name, build in polars_formulations(measure).items():
                for engine in ("in-memory", "streaming"):
                    query = build(df.lazy())
                    run = (lambda q=query: q.collect()) if engine == "in-memory" \
                        else (lambda q=query: q.collect(engine="streaming"))
                    peers[f"polars {name}, {engine}"] = best_seconds(run, repeat=2)
            best = min(peers.values())
            peers = {"polars fastest": best, "pandas": best_seconds(lambda: pandas_formulation(measure, pdf), repeat=1)}
            for form in ("indexed", "presorted"):
                fn = ours(measure, form, a, grouping)
                if fn is not None:
                    report(f"{measure} {form}, {n:,} rows, {shape}", "korvane", best_seconds(fn, repeat=3), peers)


if __name__ == "__main__":
    import sys
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000)
