"""Random multi-user GPS tracks for the stay and compression tests: users dwell at places
with a little jitter, travel between them, and their records hold the faults of real
data (repeated fixes, equal times, gaps, NaN, nulls)."""

from dataclasses import dataclass

import numpy as np
import pyarrow as pa

KM_PER_DEG = 6371.0088 * np.pi / 180.0


@dataclass
class Tracks:
    lat: np.ndarray
    lng: np.ndarray
    ts_ms: np.ndarray
    ends: np.ndarray  # presorted: rows of each user contiguous and in time order

    def ranges(self):
        starts = np.concatenate([[0], self.ends[:-1]])
        return [(int(s), int(e)) for s, e in zip(starts, self.ends)]

    def seconds(self):
        return self.ts_ms / 1000.0


def make_tracks(seed, n_users=40, max_rows=120, faults=True):
    rng = np.random.default_rng(seed)
    lat, lng, ts, ends = [], [], [], []
    for _ in range(n_users):
        n = int(rng.integers(0, max_rows))
        base_lat, base_lng = rng.uniform(-50, 50), rng.uniform(-170, 170)
        t = int(rng.integers(1_600_000_000_000, 1_700_000_000_000))
        here = np.array([base_lat, base_lng])
        dwelling = True
        for _ in range(n):
            if rng.random() < 0.15:
                dwelling = not dwelling
            if dwelling:  # jitter of tens of metres around the place
                p = here + rng.normal(0, 0.05 / KM_PER_DEG, 2)
                t += int(rng.integers(0, 10)) * 60_000 + int(rng.integers(0, 1000))
            else:  # moving on by about a kilometre a step
                here = here + rng.normal(0, 1.0 / KM_PER_DEG, 2)
                p = here.copy()
                t += int(rng.integers(1, 5)) * 60_000
            if faults and rng.random() < 0.04:
                t += 3 * 3_600_000  # a gap in the data
            row = [p[0], p[1], t]
            if faults and rng.random() < 0.08 and lat:
                row = [lat[-1], lng[-1], ts[-1]]  # the same fix twice
            lat.append(row[0])
            lng.append(row[1])
            ts.append(row[2])
        ends.append(len(lat))
    lat, lng, ts = np.array(lat, float), np.array(lng, float), np.array(ts, np.int64)
    if faults and len(lat):
        lat[rng.random(len(lat)) < 0.01] = np.nan
        lng[rng.random(len(lat)) < 0.01] = np.nan
    return Tracks(lat, lng, ts, np.array(ends, np.uint64))


def shuffled(tracks, seed, null_fraction=0.03):
    """The rows in random order with nulls, and the indexed grouping that restores them:
    (latitudes, longitudes, timestamps_ms as Arrow, sorted_indices, ends, rows usable)."""
    rng = np.random.default_rng(seed)
    n = len(tracks.lat)
    perm = rng.permutation(n)  # new position of each presorted row
    lat, lng, ts = (np.empty_like(c) for c in (tracks.lat, tracks.lng, tracks.ts_ms))
    lat[perm], lng[perm], ts[perm] = tracks.lat, tracks.lng, tracks.ts_ms
    nulls = [rng.random(n) < null_fraction for _ in range(3)]
    arrays = [pa.array(c, mask=m if m.any() else None) for c, m in zip((lat, lng, ts), nulls)]
    sorted_indices = perm.astype(np.uint64)
    usable = ~(nulls[0] | nulls[1] | nulls[2]) & np.isfinite(lat) & np.isfinite(lng)
    return (*arrays, pa.array(sorted_indices), pa.array(tracks.ends)), usable[perm]
