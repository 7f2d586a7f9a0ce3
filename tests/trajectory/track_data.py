"""Users' tracks as the grouped trajectory functions take them: shuffled rows with an indexed
grouping, and the same rows made contiguous with a presorted grouping."""
import pathlib
from dataclasses import dataclass

import numpy as np
import pyarrow as pa

# The import of random_tracks for scripts run in a fresh interpreter.
IMPORT_IN_SCRIPT = (f"import sys; sys.path.insert(0, {str(pathlib.Path(__file__).parents[1])!r})\n"
                    "from trajectory.track_data import random_tracks\n")


def u64(values):
    return pa.array(np.asarray(values, dtype=np.uint64), type=pa.uint64())


@dataclass
class Tracks:
    users: list  # per user: (lat, lng, ts_ms) numpy arrays in time order
    order: np.ndarray  # the shuffled table: row r holds the point order[r] of the concatenation

    def concatenated(self):
        return [np.concatenate([u[c] for u in self.users]) for c in range(3)]

    def ends(self):
        return np.cumsum([len(u[0]) for u in self.users]).astype(np.uint64)

    def presorted(self):
        lat, lng, ts = self.concatenated()
        return pa.array(lat), pa.array(lng), pa.array(ts, type=pa.int64()), u64(self.ends())

    def indexed(self):
        lat, lng, ts = self.concatenated()
        table = np.empty_like(self.order)
        table[self.order] = np.arange(len(self.order))  # position of each point in the table
        shuffled = [np.empty_like(c) for c in (lat, lng, ts)]
        for c, col in zip(shuffled, (lat, lng, ts)):
            c[table] = col
        return (pa.array(shuffled[0]), pa.array(shuffled[1]), pa.array(shuffled[2], type=pa.int64()),
                u64(table), u64(self.ends()))


def random_tracks(seed, users=6, max_points=40, step_ms=(1_000, 600_000)):
    """Users with 0..max_points points at increasing, distinct millisecond times."""
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(users):
        n = int(rng.integers(0, max_points + 1))
        ts = 1_700_000_000_000 + np.cumsum(rng.integers(step_ms[0], step_ms[1], n))
        lat = 45 + np.cumsum(rng.normal(0, 0.01, n))
        lng = 7 + np.cumsum(rng.normal(0, 0.01, n))
        out.append((lat, lng, ts.astype(np.int64)))
    total = sum(len(u[0]) for u in out)
    return Tracks(out, rng.permutation(total))


def one_user(lat, lng, ts_ms):
    return Tracks([(np.asarray(lat, float), np.asarray(lng, float), np.asarray(ts_ms, np.int64))],
                  np.arange(len(lat)))
