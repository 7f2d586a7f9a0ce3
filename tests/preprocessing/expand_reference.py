"""Plain-Python transcriptions of the 5-minute expansions, one instant at a time:
the oracle for the native kernels, which work on spans of instants."""

SLOT_MS = 300_000
HOUR_MS = 3_600_000
MARKER = -(2**63)
CLASS_OF_HOUR = {2: 0, 3: 0, 4: 0, 5: 0, 10: 1, 14: 2, 15: 2, 16: 2}


def expand_group(starts, ends, rows):
    """[(instant, row)] of one group: each row's grid instants in order, each instant once."""
    emitted, out = set(), []
    for r in rows:
        s, e = starts[r], ends[r]
        if s == MARKER or e == MARKER:
            continue
        rem = s % SLOT_MS  # Python's % of a positive divisor is the Euclidean remainder
        t = s if rem == 0 else s - rem + SLOT_MS
        last = (e // SLOT_MS) * SLOT_MS
        while t <= last:
            if t not in emitted:
                emitted.add(t)
                out.append((t, r))
            t += SLOT_MS
    return out


def groups(indices, ends):
    begin = 0
    for end in ends:
        yield indices[begin:end]
        begin = end


def expand_batch(starts, ends_ms, indices, ends):
    users, slots, rows = [], [], []
    for g, group_rows in enumerate(groups(indices, ends)):
        for t, r in expand_group(starts, ends_ms, group_rows):
            users.append(g)
            slots.append(t)
            rows.append(r)
    return users, slots, rows


def anchor_class(t):
    return CLASS_OF_HOUR.get((t // HOUR_MS) % 24)


def impute_group(starts, ends, locations, rows):
    """[(run_start_ms, location, run_length)] of one group."""
    observed = {t: locations[r] for t, r in expand_group(starts, ends, rows)}
    if not observed:
        return []
    times = sorted(observed)
    tallies, class_slices = [{}, {}, {}], [0, 0, 0]
    for t in times:
        c = anchor_class(t)
        if c is None:
            continue
        tally = tallies[c].setdefault(observed[t], [0, class_slices[c]])
        tally[0] += 1
        class_slices[c] += 1
    anchors = [min(tally, key=lambda loc: (-tally[loc][0], tally[loc][1])) if tally else None for tally in tallies]
    runs, emitted, current = [], set(), None
    for t in range(times[0], times[-1] + 1, SLOT_MS):
        if t in observed:
            loc = observed[t]
        else:
            c = anchor_class(t)
            loc = None if c is None else anchors[c]
            if loc is None:
                continue
        status = loc in emitted
        emitted.add(loc)
        if current is not None and current[1] == loc and current[3] == status:
            current[2] += 1
        else:
            if current is not None:
                runs.append(tuple(current[:3]))
            current = [t, loc, 1, status]
    runs.append(tuple(current[:3]))
    return runs


def impute_batch(starts, ends_ms, locations, indices, ends):
    out = []
    for g, group_rows in enumerate(groups(indices, ends)):
        out.extend((g, *run) for run in impute_group(starts, ends_ms, locations, group_rows))
    return out
