"""Trajectory cleaning on 10^7 rows of 10^5 users: the speed filter, hampel outlier removal and
observation-gap segmentation against the pandas groupby code a user would otherwise write."""

import numpy as np
import pandas as pd
import pyarrow as pa

import korvane._core as core
from common import best_seconds, report

KM_PER_DEG = 6371.0088 * np.pi / 180.0


def tracks(n, users, seed=0):
    """Walks of 100 m to 2 km every 1 to 10 minutes with 1% GPS spikes; rows contiguous per user
    and in time order. Returns lat, lng, seconds, user, ends."""
    rng = np.random.default_rng(seed)
    per_user = n // users
    step = rng.normal(0.0, 0.5 / KM_PER_DEG, (users, per_user, 2))
    point = np.cumsum(step, axis=1) + np.stack([rng.uniform(35, 60, users), rng.uniform(-10, 30, users)], 1)[:, None]
    spikes = rng.random((users, per_user)) < 0.01
    point[spikes] += rng.normal(0.0, 0.3, (spikes.sum(), 2))
    seconds = 1_600_000_000 + np.cumsum(rng.integers(60, 600, (users, per_user)), axis=1).astype(np.float64)
    user = np.repeat(np.arange(users), per_user)
    ends = np.arange(1, users + 1, dtype=np.uint64) * per_user
    return point[..., 0].ravel(), point[..., 1].ravel(), seconds.ravel(), user, ends


def step_speeds_kmh(frame):
    prev_lat, prev_lng = frame.groupby("user").lat.shift(), frame.groupby("user").lng.shift()
    p1, p2 = np.radians(prev_lat), np.radians(frame.lat)
    h = (np.sin((p2 - p1) / 2) ** 2
         + np.cos(p1) * np.cos(p2) * np.sin(np.radians(frame.lng - prev_lng) / 2) ** 2)
    km = 2 * 6371.0088 * np.arcsin(np.sqrt(np.minimum(h, 1.0)))
    return (km / frame.groupby("user").t.diff() * 3600.0).fillna(0.0)


def pandas_speed_filter(frame, max_speed_kmh):
    return (step_speeds_kmh(frame) <= max_speed_kmh).to_numpy()


def pandas_hampel(frame, window, n_sigma):
    speeds = step_speeds_kmh(frame)
    by_user = speeds.groupby(frame.user)
    median = by_user.rolling(window, center=True).median().reset_index(level=0, drop=True)
    deviation = (speeds - median).abs()
    mad = deviation.groupby(frame.user).rolling(window, center=True).median().reset_index(level=0, drop=True)
    return ~(deviation > n_sigma * 1.4826 * mad).to_numpy()


def pandas_observation_gap(frame, gap_s):
    gaps = frame.groupby("user").t.diff() > gap_s
    return gaps.groupby(frame.user).cumsum().to_numpy()


def main(n=10_000_000, users=100_000):
    lat, lng, seconds, user, ends = tracks(n, users)
    starts = np.concatenate([[0], ends[:-1]]).astype(np.int64)
    ranges = list(zip(starts.tolist(), ends.tolist()))
    L, G, S = pa.array(lat), pa.array(lng), pa.array(seconds)
    frame = pd.DataFrame({"user": user, "lat": lat, "lng": lng, "t": seconds})
    perm = np.random.default_rng(1).permutation(n)
    sh_lat, sh_lng, sh_ms = np.empty_like(lat), np.empty_like(lng), np.empty(n, np.int64)
    sh_lat[perm], sh_lng[perm], sh_ms[perm] = lat, lng, (seconds * 1000).astype(np.int64)
    indexed = (pa.array(sh_lat), pa.array(sh_lng), pa.array(sh_ms), pa.array(perm.astype(np.uint64)), pa.array(ends))

    config = core.FilterConfig(max_speed_kmh=200.0)
    dropped = n - int(np.count_nonzero(pa.array(core.filter_trajectory_presorted(L, G, S, ranges, config)).to_numpy(zero_copy_only=False)))
    peers = {"pandas groupby/shift speed filter": best_seconds(lambda: pandas_speed_filter(frame, 200.0), repeat=3)}
    report(f"filter_trajectory_presorted, {n:,} rows / {users:,} users ({dropped:,} dropped)", "korvane",
           best_seconds(lambda: core.filter_trajectory_presorted(L, G, S, ranges, config)), peers)
    report(f"filter_trajectory_indexed, {n:,} rows / {users:,} users (rows unsorted)", "korvane",
           best_seconds(lambda: core.filter_trajectory_indexed(*indexed, config)), peers)

    config = core.OutlierConfig("hampel", window_size=5, n_sigma=3.0)
    peers = {"pandas groupby rolling median/MAD": best_seconds(lambda: pandas_hampel(frame, 5, 3.0), repeat=1)}
    report(f"outlier_trajectory_presorted (hampel), {n:,} rows / {users:,} users", "korvane",
           best_seconds(lambda: core.outlier_trajectory_presorted(L, G, S, ranges, config)), peers)
    report(f"outlier_trajectory_indexed (hampel), {n:,} rows / {users:,} users (rows unsorted)", "korvane",
           best_seconds(lambda: core.outlier_trajectory_indexed(*indexed, config)), peers)

    config = core.SegmentConfig("observation_gap", gap_s=540.0)
    ours = pa.array(core.segment_trajectory_presorted(L, G, S, ranges, config)).to_numpy()
    np.testing.assert_array_equal(ours, pandas_observation_gap(frame, 540.0))
    peers = {"pandas groupby diff/cumsum": best_seconds(lambda: pandas_observation_gap(frame, 540.0), repeat=3)}
    report(f"segment_trajectory_presorted (observation_gap), {n:,} rows / {users:,} users", "korvane",
           best_seconds(lambda: core.segment_trajectory_presorted(L, G, S, ranges, config)), peers)
    report(f"segment_trajectory_indexed (observation_gap), {n:,} rows / {users:,} users (rows unsorted)",
           "korvane", best_seconds(lambda: core.segment_trajectory_indexed(*indexed, config)), peers)


if __name__ == "__main__":
    main()
