"""Plain-Python transcriptions of the daily-motif rules, used as oracles."""

import itertools

DAY_US = 86_400_000_000
HOUR_US = 3_600_000_000


def motif_code(n, edges):
    """The canonical code by brute force over the numberings that keep node 0."""
    if n == 0:
        return 0

    def bits(es):
        return sum(1 << (n * n - 1 - (a * n + b)) for a, b in set(es))

    if n <= 2:
        return bits(edges) | (n << 36)
    best = 0
    for rest in itertools.permutations(range(1, n)):
        p = (0,) + rest
        best = max(best, bits([(p[a], p[b]) for a, b in edges]))
    return best | (n << 36)


def home_location(rows, locations, purposes, starts, durations, home):
    """Largest night total (ties: earliest first home-purpose stay), else most stays."""
    order, night, count = [], {}, {}
    for r, p in zip(rows, purposes):
        if p != home:
            continue
        loc = locations[r]
        if loc not in count:
            order.append(loc)
            count[loc] = 0
        count[loc] += 1
        tod = starts[r] % DAY_US
        if tod >= 22 * HOUR_US or tod < 6 * HOUR_US:
            night[loc] = night.get(loc, 0.0) + (durations[r] if durations is not None else 0.0)
    if not order:
        return None
    weights = night if night else count
    best = None
    for loc in reversed(order):
        if loc in weights and (best is None or not weights[best] > weights[loc]):
            best = loc
    return best


def daily_motifs(locations, starts, durations, groups, home, purpose_of):
    """Rows (user, day, code) of all groups; groups are lists of row positions and
    purpose_of(g, r) gives the purpose of row r in group g."""
    out = []
    for g, rows in enumerate(groups):
        purposes = [purpose_of(g, r) for r in rows]
        home_loc = home_location(rows, locations, purposes, starts, durations, home)
        if home_loc is None:
            continue
        home_node = (home_loc, home)
        k = 0
        while k < len(rows):
            day = starts[rows[k]] // DAY_US
            seq = [home_node]
            end = k
            while end < len(rows) and starts[rows[end]] // DAY_US == day:
                node = (locations[rows[end]], purposes[end])
                if node != seq[-1]:
                    seq.append(node)
                end += 1
            if seq[-1][1] != home:
                if end < len(rows) and starts[rows[end]] % DAY_US < 3 * HOUR_US and purposes[end] == home:
                    seq.append((locations[rows[end]], home))
                else:
                    seq.append(home_node)
            numbers = {}
            for node in seq:
                numbers.setdefault(node, len(numbers))
            if len(numbers) > 6:
                code = -1
            else:
                code = motif_code(len(numbers), [(numbers[a], numbers[b]) for a, b in zip(seq, seq[1:])])
            out.append((g, day, code))
            k = end
    return out
