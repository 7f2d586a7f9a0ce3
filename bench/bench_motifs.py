"""Daily motifs and purpose encoding against the ways a user would do it without the module.

- encode_motif_purposes over 10^7 strings against pandas.factorize (nulls kept as their own code,
  first-appearance order, the same contract) on the same column.
- daily_motifs_presorted against the plain-Python transcription of the rules that the tests use
  as their oracle (a per-user loop, as a groupby-apply would run it), on 2 x 10^5 stays.
"""

import pathlib
import sys

import numpy as np
import pandas as pd
import pyarrow as pa

import korvane._core as core
from common import best_seconds, report

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from measures.motif_reference import HOUR_US, daily_motifs  # noqa: E402


def stays(n, users, seed=1):
    rng = np.random.default_rng(seed)
    user = np.sort(rng.integers(0, users, n))
    ends = np.searchsorted(user, np.arange(users), side="right").astype(np.uint64)
    starts = np.cumsum(rng.integers(1, 5, n) * HOUR_US).astype(np.int64)
    locations = rng.integers(0, 50, n).astype(np.uint32)
    purposes = rng.choice(np.array([0, 0, 1, 2, 3], np.uint16), n)
    durations = rng.random(n)
    return locations, purposes, starts, durations, ends


def bench_encode(n=10_000_000):
    rng = np.random.default_rng(2)
    words = np.array(["HOME", "WORK", "SHOP", "LEISURE", None] + [f"purpose {i}" for i in range(40)], dtype=object)
    rows = words[rng.integers(0, len(words), n)]
    column = pa.chunked_array([pa.array(part.tolist(), pa.string()) for part in np.array_split(rows, 10)])
    ours = best_seconds(lambda: core.encode_motif_purposes(column), repeat=3)
    as_objects = column.to_numpy(zero_copy_only=False)
    pandas_s = best_seconds(lambda: pd.factorize(as_objects, use_na_sentinel=False), repeat=3)
    report(f"encode_motif_purposes, {n:,} strings", "korvane", ours, {"pandas.factorize": pandas_s})


def bench_motifs(n=200_000, users=5_000):
    locations, purposes, starts, durations, ends = stays(n, users)
    args = (pa.array(locations), pa.array(purposes), pa.array(starts, pa.timestamp("us")),
            pa.array(starts, pa.timestamp("us")), pa.array(durations), pa.array(ends))
    ours = best_seconds(lambda: core.daily_motifs_presorted(*args, 0))
    bounds = np.concatenate([[0], ends]).astype(np.int64)
    groups = [list(range(bounds[g], bounds[g + 1])) for g in range(users)]
    loc_list, pur_list, start_list, dur_list = locations.tolist(), purposes.tolist(), starts.tolist(), durations.tolist()
    python_s = best_seconds(
        lambda: daily_motifs(loc_list, start_list, dur_list, groups, 0, lambda g, r: pur_list[r]), repeat=1)
    report(f"daily_motifs_presorted, {n:,} stays of {users:,} users", "korvane", ours,
           {"python per-user loop": python_s})


def main():
    bench_encode()
    bench_motifs()


if __name__ == "__main__":
    main()
