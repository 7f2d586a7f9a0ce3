"""Next-location prediction: Markov models fitted on each user's first 80% of visits, tested on the rest.

Places are H3 cells (resolution 6, about 36 km²) coded densely by factorize_arrow. One NextLocationModels
object per order is fitted once, then asked for every held-out visit, one predict_batch
call per step into the test period.
"""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core


def accuracy(models, sequence, starts, train_ends, ends):
    """Top-1 and top-5 accuracy over every held-out visit, the context being all visits before it."""
    users = len(starts)
    top1 = top5 = tested = 0
    seq = pa.array(sequence)
    for step in range(int((ends - train_ends).max())):
        at = train_ends + step
        active = at < ends
        ctx_starts = np.where(active, starts, 0).astype(np.uint64)
        ctx_ends = np.where(active, at, 0).astype(np.uint64)
        codes, _, out_starts, out_ends = (pa.array(a).to_numpy() for a in models.predict_batch(
            seq, pa.array(ctx_starts), pa.array(ctx_ends), top_k=5))
        truth = sequence[np.where(active, at, 0)]
        owner = np.repeat(np.arange(users), (out_ends - out_starts).astype(np.int64))
        hit = codes == truth[owner]
        found = np.bincount(owner[hit], minlength=users) > 0
        has = out_ends > out_starts
        first = np.zeros(users, bool)
        first[has] = codes[out_starts[has].astype(np.int64)] == truth[has]
        top1 += int(np.sum(first & active))
        top5 += int(np.sum(found & active))
        tested += int(active.sum())
    return top1 / tested, top5 / tested, tested


def run(ctx, resolution=6):
    cells = core.latlng_to_h3_arrow(ctx.latitudes, ctx.longitudes, resolution)
    codes = pa.array(core.factorize_arrow(cells)[0]).to_numpy()
    indices = pa.array(ctx.indices).to_numpy()
    ends = pa.array(ctx.ends).to_numpy().astype(np.int64)
    starts = np.r_[0, ends[:-1]]
    train_ends = starts + (ends - starts) * 8 // 10

    # The training grouping: each user's first 80% of positions in the time order.
    lengths = train_ends - starts
    offset = np.arange(lengths.sum()) - np.repeat(np.cumsum(lengths) - lengths, lengths)
    train_indices = indices[np.repeat(starts, lengths) + offset]
    train = (pa.array(codes), pa.array(train_indices), pa.array(np.cumsum(lengths).astype(np.uint64)))
    sequence = codes[indices]  # every user's places in time order
    print(f"{codes.max() + 1:,} distinct cells; {lengths.sum():,} training and {(ends - train_ends).sum():,} "
          "held-out visits")

    for order, label in ((0, "order 0 (most visited places)"), (1, "order 1"), (2, "order 2 with backoff")):
        start = time.perf_counter()
        models = core.NextLocationModels(*train, order=order, backoff=True)
        t_fit = time.perf_counter() - start
        start = time.perf_counter()
        top1, top5, tested = accuracy(models, sequence, starts, train_ends, ends)
        t_predict = time.perf_counter() - start
        print(f"{label:<32} top-1 {top1:6.1%}  top-5 {top5:6.1%}   "
              f"(fit {t_fit * 1000:6.1f} ms, {tested:,} predictions in {t_predict * 1000:6.1f} ms)")
