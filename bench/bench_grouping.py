"""time_ordered_user_indices against lexsort/sort_indices/arg_sort (and, on rows already in
order or reversed, NumPy's stable argsort of a packed key), and value_run_boundaries against a
NumPy diff, at 10^7 rows and 10^5 users."""

import numpy as np
import polars as pl
import pyarrow as pa
import pyarrow.compute as pc

import korvane._core as core
from common import best_seconds, report


def numpy_run_boundaries(values):
    b = np.flatnonzero(values[1:] != values[:-1]) + 1
    return np.concatenate(([0], b)), np.concatenate((b, [len(values)]))


def main(n=10_000_000, users=100_000):
    rng = np.random.default_rng(0)
    uids = rng.integers(0, users, n).astype(np.uint32)
    # A month of millisecond timestamps, a few of them null.
    stamps = rng.integers(1_700_000_000_000, 1_700_000_000_000 + 30 * 86_400_000, n)
    valid = rng.random(n) >= 0.001
    uid_array = pa.array(uids)
    ts_array = pa.array(stamps, pa.timestamp("ms"), mask=~valid)
    table = pa.table({"uid": uid_array, "ts": ts_array})
    frame = pl.from_arrow(table)
    keyed = np.where(valid, stamps, np.iinfo(np.int64).min)

    ours = best_seconds(lambda: core.time_ordered_user_indices(uid_array, ts_array, users))
    peers = {
        "numpy.lexsort": best_seconds(lambda: np.lexsort((keyed, uids)), repeat=2),
        "pyarrow.compute.sort_indices": best_seconds(
            lambda: pc.sort_indices(table, sort_keys=[("uid", "ascending", "at_start"),
                                                      ("ts", "ascending", "at_start")]), repeat=2),
        "polars arg_sort": best_seconds(
            lambda: frame.select(pl.arg_sort_by(["uid", "ts"], nulls_last=False, maintain_order=True)), repeat=3),
    }
    report(f"time_ordered_user_indices, {n:,} rows, {users:,} users", "korvane", ours, peers)

    # Rows already in (user, time) order, then exactly reversed. The peer sorts a
    # prebuilt packed key (user above a 32-bit time rank), which is its best case.
    order = np.lexsort((keyed, uids))
    for label, rows in (("sorted", order), ("reversed", order[::-1])):
        u = pa.array(uids[rows])
        t = pa.array(stamps[rows], pa.timestamp("ms"), mask=~valid[rows])
        time_rank = np.searchsorted(np.unique(keyed), keyed[rows]).astype(np.uint64)
        packed = (uids[rows].astype(np.uint64) << np.uint64(32)) | time_rank
        ours = best_seconds(lambda: core.time_ordered_user_indices(u, t, users))
        report(f"time_ordered_user_indices, {n:,} rows already {label}", "korvane", ours,
               {"numpy argsort(kind='stable') of a packed key": best_seconds(
                   lambda: np.argsort(packed, kind="stable"), repeat=3)})

    sorted_uids = np.sort(uids)
    sorted_array = pa.array(sorted_uids)
    ours = best_seconds(lambda: core.value_run_boundaries(sorted_array))
    report(f"value_run_boundaries, {n:,} uint32 rows, {users:,} runs", "korvane", ours,
           {"numpy diff": best_seconds(lambda: numpy_run_boundaries(sorted_uids))})


if __name__ == "__main__":
    main()
