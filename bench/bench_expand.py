"""5-minute expansion of 10^6 stays of 10^4 users, plain and with imputation, against the
pandas pipelines a user would otherwise write (explode, drop_duplicates, shift/cumsum)."""

import numpy as np
import pandas as pd
import pyarrow as pa

import korvane._core as core
from common import best_seconds, report

SLOT_MS, HOUR_MS = 300_000, 3_600_000
CLASS_OF_HOUR = np.full(24, np.nan)
CLASS_OF_HOUR[[2, 3, 4, 5]] = 0
CLASS_OF_HOUR[10] = 1
CLASS_OF_HOUR[[14, 15, 16]] = 2
PEER_USERS = 1_000  # the imputation peer is timed on these users and scaled up


def stays(n, users, seed=0):
    """Each user's stays in time order: lognormal durations around an hour and gaps around
    ninety minutes (one in twenty overlaps the previous stay); nights at home, mornings
    and afternoons mostly at work, the rest at one of eight other places."""
    rng = np.random.default_rng(seed)
    per_user = n // users
    duration = np.clip(rng.lognormal(np.log(3_600_000), 1.0, (users, per_user)), 60_000, 12 * HOUR_MS)
    gap = rng.lognormal(np.log(5_400_000), 1.0, (users, per_user))
    gap = np.where(rng.random((users, per_user)) < 0.05, -duration / 2, gap)
    begin = 1_700_000_000_000 + rng.integers(0, 86_400_000, users)[:, None]
    starts = (begin + np.cumsum(np.concatenate([np.zeros((users, 1)), (duration + gap)[:, :-1]], axis=1), axis=1))
    starts = starts.astype(np.int64)
    ends = starts + duration.astype(np.int64)
    hour = (starts // HOUR_MS) % 24
    place = np.where(hour < 7, 0, np.where(rng.random((users, per_user)) < 0.6, 1, rng.integers(2, 10,
                                                                                                 (users, per_user))))
    locations = (np.arange(users)[:, None] * 10 + place).astype(np.uint32)
    return starts.ravel(), ends.ravel(), locations.ravel(), np.arange(1, users + 1, dtype=np.uint64) * per_user


def pandas_slots(frame):
    """One row per (user, slot): each stay's grid instants, exploded, first row wins."""
    first = -(-frame["start"] // SLOT_MS) * SLOT_MS
    last = frame["end"] // SLOT_MS * SLOT_MS
    slots = frame.assign(slot=[range(f, l + 1, SLOT_MS) for f, l in zip(first.tolist(), last.tolist())])
    slots = slots.explode("slot").dropna(subset=["slot"]).astype({"slot": np.int64})
    return slots.drop_duplicates(["user", "slot"])


def pandas_imputed_runs(frame):
    """Observed slots, per-class anchors by tally and first slot, the filled grid, then runs
    cut where the location or its new/seen status changes."""
    observed = pandas_slots(frame)[["user", "slot", "location"]].sort_values(["user", "slot"])
    observed["cls"] = CLASS_OF_HOUR[(observed["slot"] // HOUR_MS) % 24]
    tally = observed.dropna(subset=["cls"]).groupby(["user", "cls", "location"]).agg(
        n=("slot", "size"), first=("slot", "min")).reset_index()
    anchors = tally.sort_values(["user", "cls", "n", "first"], ascending=[True, True, False, True]).drop_duplicates(
        ["user", "cls"])[["user", "cls", "location"]].rename(columns={"location": "anchor"})
    span = observed.groupby("user")["slot"].agg(["min", "max"])
    grid = pd.DataFrame({"user": span.index, "slot": [range(a, b + 1, SLOT_MS) for a, b in
                                                      zip(span["min"].tolist(), span["max"].tolist())]})
    grid = grid.explode("slot").astype({"slot": np.int64})
    grid["cls"] = CLASS_OF_HOUR[(grid["slot"] // HOUR_MS) % 24]
    grid = grid.merge(observed[["user", "slot", "location"]], on=["user", "slot"], how="left")
    grid = grid.merge(anchors, on=["user", "cls"], how="left")
    grid["location"] = grid["location"].fillna(grid["anchor"])
    grid = grid.dropna(subset=["location"])
    new = ~grid.duplicated(["user", "location"])
    cut = ((grid["user"] != grid["user"].shift()) | (grid["location"] != grid["location"].shift())
           | (new != new.shift()) | new)
    runs = grid.assign(run=cut.cumsum()).groupby("run").agg(
        user=("user", "first"), start=("slot", "first"), location=("location", "first"), length=("slot", "size"))
    return runs.reset_index(drop=True)


def as_numpy(column):
    return column if isinstance(column, np.ndarray) else pa.array(column).to_numpy(zero_copy_only=False)


def main(n=1_000_000, users=10_000):
    starts, ends, locations, group_ends = stays(n, users)
    # Rows shuffled, as from a table; each group lists its rows in time order.
    perm = np.random.default_rng(1).permutation(n)
    sh_starts, sh_ends, sh_locations = np.empty_like(starts), np.empty_like(ends), np.empty_like(locations)
    sh_starts[perm], sh_ends[perm], sh_locations[perm] = starts, ends, locations
    S, E, L = pa.array(sh_starts), pa.array(sh_ends), pa.array(sh_locations)
    I, G = pa.array(perm.astype(np.uint64)), pa.array(group_ends)
    frame = pd.DataFrame({"user": np.repeat(np.arange(users), n // users), "start": starts, "end": ends,
                          "location": locations, "row": perm})

    # The peers agree with the module before they are timed.
    users_of, slots, rows = (as_numpy(c) for c in core.expand_5min_trajectory_batch_indexed(S, E, I, G))
    theirs = pandas_slots(frame)
    np.testing.assert_array_equal(users_of, theirs["user"].to_numpy())
    np.testing.assert_array_equal(slots, theirs["slot"].to_numpy())
    np.testing.assert_array_equal(rows, theirs["row"].to_numpy())
    peer_rows = int(group_ends[PEER_USERS - 1])
    runs = [as_numpy(c) for c in core.expand_5min_trajectory_with_imputation_batch_indexed(
        pa.array(starts[:peer_rows]), pa.array(ends[:peer_rows]), pa.array(locations[:peer_rows]),
        pa.array(np.arange(peer_rows, dtype=np.uint64)), pa.array(group_ends[:PEER_USERS]))]
    theirs = pandas_imputed_runs(frame.iloc[:peer_rows])
    for ours, column in zip(runs, ["user", "start", "location", "length"]):
        np.testing.assert_array_equal(ours, theirs[column].to_numpy().astype(ours.dtype))

    report(f"expand_5min_trajectory_batch_indexed, {n:,} stays / {users:,} users ({len(slots):,} slices)",
           "korvane", best_seconds(lambda: core.expand_5min_trajectory_batch_indexed(S, E, I, G), repeat=5),
           {"pandas explode + drop_duplicates": best_seconds(lambda: pandas_slots(frame), repeat=1)})
    total = len(core.expand_5min_trajectory_with_imputation_batch_indexed(S, E, L, I, G)[0])
    peer_s = best_seconds(lambda: pandas_imputed_runs(frame.iloc[:peer_rows]), repeat=1) * users / PEER_USERS
    report(f"expand_5min_trajectory_with_imputation_batch_indexed, {n:,} stays / {users:,} users ({total:,} runs)",
           "korvane", best_seconds(lambda: core.expand_5min_trajectory_with_imputation_batch_indexed(S, E, L, I, G),
                                   repeat=5),
           {f"pandas pipeline (timed on {PEER_USERS:,} users, scaled)": peer_s})


if __name__ == "__main__":
    main()
