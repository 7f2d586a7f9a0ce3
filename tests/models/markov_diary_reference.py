"""Python transcriptions of the Markov diary chain, its walk and its fit (core/src/models/markov_diary.*).

The walk keeps the whole list of states and the unmerged entries, then cuts and merges, as the
definition reads; the native walk streams into the merged diary. The fit lays every user's time line
out slot by slot with pandas. Both must agree with the native code bit for bit.
"""

import numpy as np
import pandas as pd

from models.agent_reference import sample_index_from_cdf
from reference_random import GOLDEN_GAMMA, MASK, Xoshiro256pp, splitmix64_finalize

DIARY_STREAM = 0x7EB08EDA39C9CB72


def update_chain_counts(values, shift, counts, spd):
    """Adds the transitions of one slot sequence to the list `counts` in place."""
    s = 2 * spd
    n = len(values)
    i = 0
    while i + 1 < n:
        slot = (shift + i) % spd
        next_slot = (slot + 1) % spd
        r = 2 * slot + (1 if values[i] == 1 else 0)
        if values[i + 1] == 1:
            counts[r * s + 2 * next_slot + 1] += 1.0
            i += 1
        else:
            length = 1
            while i + 1 + length < n and values[i + 1 + length] == values[i + 1]:
                length += 1
            counts[r * s + 2 * ((slot + length) % spd)] += 1.0
            i += length


def rows_of(matrix, spd):
    s = 2 * spd
    return [matrix[k:k + s] for k in range(0, len(matrix), s)]


def normalize(matrix, spd):
    out = []
    for row in rows_of(list(matrix), spd):
        total = -0.0
        for x in row:
            total += x
        out.extend([x / total for x in row] if total > 0.0 else row)
    return out


def build_cdf(matrix, spd):
    # numpy.cumsum adds strictly left to right from the first entry, as the running sum from +0.0 does.
    return [x for row in rows_of(list(matrix), spd) for x in np.cumsum(np.asarray(row, dtype=np.float64)).tolist()]


def generate(cdf, diary_length, start_ts, seed, spd, draws=None):
    """(timestamps, abstract locations); `draws`, a list, receives one entry per row draw."""
    g = Xoshiro256pp(seed)
    if diary_length == 0:
        return [], []
    s = 2 * spd
    step = 86400 // spd
    states = [(0, 1)]
    elapsed = 0
    while True:
        slot, flag = states[-1]
        r = 2 * slot + flag
        row = list(cdf[r * s:(r + 1) * s])
        assert len(row) == s, "the walk left the matrix"
        total = row[-1]
        if total > 0.0 and np.isfinite(total):
            nxt = sample_index_from_cdf(g, row)
            if draws is not None:
                draws.append(r)
        else:
            nxt = 2 * ((slot + 1) % spd) + flag
        ns, nf = nxt // 2, nxt % 2
        states.append((ns, nf))
        elapsed += ns - slot if ns > slot else ns - slot + spd
        if elapsed >= diary_length:
            break
    entries = [(start_ts, 0)]
    t, a = start_ts, 1
    wrap = lambda v: ((v + (1 << 63)) & MASK) - (1 << 63)  # noqa: E731
    for (ps, _), (ns, nf) in zip(states, states[1:]):
        if nf == 1:
            t = wrap(t + step)
            entries.append((t, 0))
            a = 1
        else:
            m = ns - ps + (spd if ns <= ps else 0)
            for _ in range(m):
                t = wrap(t + step)
                entries.append((t, a))
            a += 1
    kept = []
    for t, a in entries[:diary_length]:
        if not kept or kept[-1][1] != a:
            kept.append((t, a))
    return [t for t, _ in kept], [a for _, a in kept]


def diary_agent_seed(master_seed, i):
    key = (((i + 1) * GOLDEN_GAMMA) & MASK) ^ master_seed
    return splitmix64_finalize(key ^ DIARY_STREAM)


def fit(uids, timestamps_ns, loc_codes, n_individuals, spd=24):
    """The cumulative chain of the visits, user by user with pandas."""
    s = 2 * spd
    counts = [0.0] * (s * s)
    slot_ns = (86400 // spd) * 1_000_000_000
    frame = pd.DataFrame({"uid": np.asarray(uids, dtype=np.int64), "ts": np.asarray(timestamps_ns, dtype=np.int64),
                          "loc": np.asarray(loc_codes, dtype=np.int64)})
    frame["pos"] = np.arange(len(frame))
    frame = frame[frame.uid < n_individuals].copy()
    frame["slot"] = frame.ts // slot_ns  # floor division, also below zero
    for _, rows in frame.groupby("uid", sort=True):
        rows = rows.sort_values("pos")
        stats = rows.groupby("loc").agg(count=("pos", "size"), first_seen=("pos", "min")).reset_index()
        stats = stats.sort_values(["count", "first_seen", "loc"], ascending=[False, True, True])
        rank = {loc: r + 1 for r, loc in enumerate(stats["loc"].tolist())}
        total = dict(zip(stats["loc"], stats["count"]))
        first_seen = dict(zip(stats["loc"], stats["first_seen"]))
        per_slot = {}
        for slot, group in rows.groupby("slot"):
            in_slot = group["loc"].value_counts()
            per_slot[slot] = min(in_slot.index, key=lambda loc: (-in_slot[loc], -total[loc], first_seen[loc], loc))
        first, last = min(per_slot), max(per_slot)
        line = pd.Series(per_slot).reindex(range(first, last + 1)).ffill().astype(np.int64)
        values = [rank[loc] for loc in line.tolist()]
        update_chain_counts(values, first % spd, counts, spd)
    return build_cdf(normalize(counts, spd), spd)
