"""Brute-force references for the contact-graph functions, written from their definitions."""

from collections import defaultdict

import numpy as np
import pyarrow as pa

DAY_MS = 86_400_000


def contact_columns(users, locations, starts, ends):
    """The four contact-event columns as Arrow arrays of the accepted types."""
    return (pa.array(users, pa.uint32()), pa.array(locations, pa.uint32()),
            pa.array(starts, pa.int64()), pa.array(ends, pa.int64()))


def day_pieces(start, end, min_contact_ms):
    """The parts of [start, end) within each UTC day that last at least min_contact_ms."""
    if start == end:
        return
    for day in range(start // DAY_MS, (end - 1) // DAY_MS + 1):
        piece_start, piece_end = max(start, day * DAY_MS), min(end, (day + 1) * DAY_MS)
        if piece_end - piece_start >= min_contact_ms:
            yield day, piece_start, piece_end


def event_graphs(users, locations, starts, ends, min_contact_ms):
    """Every pair of pieces at one (day, location), users different, overlap >= min_contact_ms:
    (window starts, edge offsets, edge_from, edge_to) as lists."""
    if len(users) == 0:
        return [], [0], [], []
    first = min(starts) // DAY_MS
    last = max((e - 1) // DAY_MS for e in ends)
    window_count = max(last - first + 1, 0)
    windows = defaultdict(set)
    buckets = defaultdict(list)
    for u, loc, s, e in zip(users, locations, starts, ends):
        for day, ps, pe in day_pieces(int(s), int(e), min_contact_ms):
            buckets[day, loc].append((ps, pe, int(u)))
    for (day, _), pieces in buckets.items():
        for i, (s1, e1, u1) in enumerate(pieces):
            for s2, e2, u2 in pieces[i + 1:]:
                if u1 != u2 and min(e1, e2) - max(s1, s2) >= min_contact_ms:
                    windows[day - first].add((min(u1, u2), max(u1, u2)))
    offsets, edge_from, edge_to = [0], [], []
    for k in range(window_count):
        for a, b in sorted(windows.get(k, ())):
            edge_from.append(a)
            edge_to.append(b)
        offsets.append(len(edge_from))
    return [(first + k) * DAY_MS for k in range(window_count)], offsets, edge_from, edge_to


def random_stays(rng, n, users, locations, around_ms=0, days=4):
    """Stays around a time (by default the epoch, so that half fall before 1970): many short,
    some crossing midnight, some of zero length; users repeat at several locations."""
    starts = around_ms + rng.integers(-days * DAY_MS // 2, days * DAY_MS // 2, n)
    # Starts near midnight make crossings common.
    near_midnight = rng.random(n) < 0.3
    starts[near_midnight] = (starts[near_midnight] // DAY_MS + 1) * DAY_MS - rng.integers(0, 3_600_000, near_midnight.sum())
    lengths = rng.choice([0, 1, 60_000, 900_000, 3_600_000, 30 * 3_600_000], n, p=[0.1, 0.05, 0.3, 0.3, 0.2, 0.05])
    lengths = (lengths * rng.random(n) * 2).astype(np.int64)
    return (rng.integers(0, users, n).astype(np.uint32), rng.integers(0, locations, n).astype(np.uint32),
            starts.astype(np.int64), (starts + lengths).astype(np.int64))
