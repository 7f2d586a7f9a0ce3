"""Grouped trajectory functions on 10^6 rows of 10^4 users (Kalman smoothing against filterpy per
user, positions at shared times against a numpy.interp loop, linear gap filling against a pandas
groupby resample) and DTW of two 2,000-point trajectories against scikit-learn + tslearn."""

import pathlib
import sys

import numpy as np
import pandas as pd
import pyarrow as pa

import korvane._core as core
from common import best_seconds, report

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from trajectory.filterpy_smoother import filterpy_axis  # noqa: E402


def users_table(users=10_000, rows=1_000_000, seed=0):
    """Per user a random walk with fixes every 1 to 120 minutes, as contiguous columns."""
    rng = np.random.default_rng(seed)
    per = rows // users
    lat = (rng.uniform(35, 60, users)[:, None] + np.cumsum(rng.normal(0, 0.002, (users, per)), axis=1)).ravel()
    lng = (rng.uniform(-10, 30, users)[:, None] + np.cumsum(rng.normal(0, 0.002, (users, per)), axis=1)).ravel()
    steps = rng.integers(60_000, 7_200_000, (users, per))
    ts = (1_700_000_000_000 + np.cumsum(steps, axis=1)).ravel().astype(np.int64)
    ends = np.arange(1, users + 1, dtype=np.uint64) * per
    return lat, lng, ts, ends


def filterpy_smooth(lat, lng, t, q, r):
    """One user smoothed on both axes with filterpy, projected as the module projects."""
    c = np.cos(np.radians(lat.mean()))
    return [filterpy_axis(z, t, q, r) for z in (c * np.radians(lng) * 6371.0088, np.radians(lat) * 6371.0088)]


def main():
    lat, lng, ts, ends = users_table()
    users, per = len(ends), len(lat) // len(ends)
    arrays = (pa.array(lat), pa.array(lng), pa.array(ts), pa.array(ends))
    t_s = ts / 1000.0

    config = core.SmoothConfig()
    ours = best_seconds(lambda: core.smooth_trajectory_presorted(*arrays, config), repeat=3)
    sample = 50  # filterpy takes minutes on every user: timed on 50 users, scaled up
    peer = best_seconds(lambda: [filterpy_smooth(lat[g * per:(g + 1) * per], lng[g * per:(g + 1) * per],
                                                 t_s[g * per:(g + 1) * per], 0.05**2, 0.1**2)
                                 for g in range(sample)], repeat=1) * (users / sample)
    report(f"smooth_trajectory_presorted, {len(lat):,} rows / {users:,} users (target 50x)", "korvane", ours,
           {f"filterpy KalmanFilter + rts_smoother per user (x{users // sample} of {sample})": peer})

    queries = np.linspace(t_s.min(), t_s.max(), 24)
    ours = best_seconds(lambda: core.interpolate_at_presorted(*arrays, queries, "linear"), repeat=3)

    def numpy_loop():
        out = np.empty((users, len(queries)))
        for g in range(users):
            s = slice(g * per, (g + 1) * per)
            out[g] = np.interp(queries, t_s[s], lat[s], left=np.nan, right=np.nan)
            np.interp(queries, t_s[s], lng[s], left=np.nan, right=np.nan)
        return out

    peer = best_seconds(numpy_loop, repeat=3)
    report(f"interpolate_at_presorted, {users:,} users x {len(queries)} times (target 5x)", "korvane", ours,
           {"numpy.interp per user": peer})

    config = core.InterpolationConfig("linear", 3600.0)
    ours = best_seconds(lambda: core.interpolate_trajectory_presorted(*arrays, config), repeat=3)
    frame = pd.DataFrame({"uid": np.repeat(np.arange(users), per), "lat": lat, "lng": lng,
                          "ts": pd.to_datetime(ts, unit="ms")}).set_index("ts")

    def pandas_resample():
        return frame.groupby("uid")[["lat", "lng"]].resample("3600s").mean().interpolate()

    peer = best_seconds(pandas_resample, repeat=1)
    report(f"interpolate_trajectory_presorted linear, {len(lat):,} rows (target 10x)", "korvane", ours,
           {"pandas groupby resample + interpolate": peer})

    from sklearn.metrics.pairwise import haversine_distances
    from tslearn.metrics import dtw_path_from_metric

    rng = np.random.default_rng(1)
    a = 45 + np.cumsum(rng.normal(0, 0.001, (2000, 2)), axis=0)
    b = 45 + np.cumsum(rng.normal(0, 0.001, (2000, 2)), axis=0)
    pa_a = [pa.array(np.ascontiguousarray(a[:, i])) for i in range(2)]
    pa_b = [pa.array(np.ascontiguousarray(b[:, i])) for i in range(2)]
    dtw = core.DistanceConfig("dtw")
    ours = best_seconds(lambda: core.trajectory_distance(*pa_a, *pa_b, dtw), repeat=3)

    def peer_dtw():
        matrix = haversine_distances(np.radians(a), np.radians(b)) * 6371.0088
        return dtw_path_from_metric(matrix, metric="precomputed")

    peer_dtw()  # tslearn compiles on first use
    peer = best_seconds(peer_dtw, repeat=3)
    report("trajectory_distance dtw, 2,000 x 2,000 points (target 2x)", "korvane", ours,
           {"haversine_distances + tslearn dtw_path_from_metric": peer})


if __name__ == "__main__":
    main()
