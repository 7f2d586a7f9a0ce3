"""Next-location models on 10^7 visits of 10^5 users, order 2, against pandas tables and merges."""

import numpy as np
import pandas as pd
import pyarrow as pa

import korvane._core as core
from common import best_seconds, report


def population(rows, users, seed=0):
    """Users contiguous and in time order; each returns to a Zipf-ranked set of its own places."""
    rng = np.random.default_rng(seed)
    lengths = rng.multinomial(rows - 2 * users, np.full(users, 1.0 / users)) + 2
    ends = np.cumsum(lengths).astype(np.uint64)
    user = np.repeat(np.arange(users, dtype=np.int64), lengths)
    rank = np.minimum(rng.zipf(1.5, rows), 300)
    loc = ((user * 7919 + rank * 104729) % 1_000_003).astype(np.uint32)
    return user, loc, ends


def pandas_fit(user, loc):
    """The count tables of the three context lengths: (user[, prev1[, prev2]], loc) -> count."""
    df = pd.DataFrame({"user": user, "loc": loc.astype(np.int64)})
    by_user = df.groupby("user", sort=False)["loc"]
    df["prev1"] = by_user.shift(1)
    df["prev2"] = by_user.shift(2)
    tables = []
    for keys in (["user"], ["user", "prev1"], ["user", "prev1", "prev2"]):
        counts = df.dropna(subset=keys[1:]).value_counts(subset=keys + ["loc"], sort=False)
        tables.append(counts.rename("count").reset_index())
    return tables


def pandas_predict(tables, context, top_k):
    """The longest known context per user (order 2, then 1, then the user's own counts), its top_k by count."""
    found, pending = [], context
    for keys in (["user", "prev1", "prev2"], ["user", "prev1"], ["user"]):
        hit = pending[keys].merge(tables[len(keys) - 1], on=keys)
        found.append(hit[["user", "loc", "count"]])
        pending = pending[~pending["user"].isin(hit["user"])]
    hits = pd.concat(found)
    hits["prob"] = hits["count"] / hits.groupby("user")["count"].transform("sum")
    hits = hits.sort_values(["user", "count", "loc"], ascending=[True, False, True])
    return hits.groupby("user", sort=False).head(top_k)


def main(rows=10_000_000, users=100_000, top_k=5):
    user, loc, ends = population(rows, users)
    codes, indices, group_ends = pa.array(loc), pa.array(np.arange(rows, dtype=np.uint64)), pa.array(ends)

    models = core.NextLocationModels(codes, indices, group_ends, order=2, backoff=True)
    ours = best_seconds(lambda: core.NextLocationModels(codes, indices, group_ends, order=2, backoff=True), repeat=3)
    tables = pandas_fit(user, loc)
    peer = best_seconds(lambda: pandas_fit(user, loc), repeat=1)
    report(f"NextLocationModels fit, {rows:,} visits / {users:,} users, order 2 (target 10x)", "korvane", ours,
           {"pandas groupby/shift/value_counts": peer})

    # Each user's last two visits as the context.
    last = ends.astype(np.int64) - 1
    context = pd.DataFrame({"user": np.arange(users), "prev1": loc[last].astype(np.int64),
                            "prev2": loc[last - 1].astype(np.int64)})
    context_codes = pa.array(np.stack([loc[last - 1], loc[last]], axis=1).ravel())
    starts = pa.array(np.arange(users, dtype=np.uint64) * 2)
    stops = pa.array(np.arange(users, dtype=np.uint64) * 2 + 2)
    ours_codes = pa.array(models.predict_batch(context_codes, starts, stops, top_k=top_k)[0])
    theirs = pandas_predict(tables, context, top_k)
    assert len(ours_codes) == len(theirs) and np.array_equal(ours_codes.to_numpy(), theirs["loc"].to_numpy())
    ours = best_seconds(lambda: models.predict_batch(context_codes, starts, stops, top_k=top_k))
    peer = best_seconds(lambda: pandas_predict(tables, context, top_k), repeat=3)
    report(f"predict_batch, top_k {top_k}, {users:,} users (target 5x)", "korvane", ours,
           {"pandas merge lookup": peer})


if __name__ == "__main__":
    main()
