"""The privacy risk assessment written out by brute force: every user's knowledge from its rows,
every instance from itertools.combinations, every user tested against every instance."""

import itertools
import math
import struct
from collections import Counter

import h3

NO_LOCATION = 2**64 - 1
RECORD_ATTACKS = ("location", "sequence", "time")
PROFILE_ATTACKS = ("unique_location", "frequency", "probability", "proportion", "home_work")
ATTACKS = RECORD_ATTACKS + PROFILE_ATTACKS


def total_order_key(x):
    bits = struct.unpack("<q", struct.pack("<d", x))[0]
    return bits ^ ((bits >> 63) & 0x7FFFFFFFFFFFFFFF)


def h3_centre(cell):
    return h3.cell_to_latlng(h3.int_to_str(cell))


def user_visits(ends, valid_rows, location_ids, lats, lngs, indices=None, time_keys=None):
    """Each user's usable rows as (location, row, time key), in the order the grouping lists them."""
    users, start = [], 0
    for end in ends:
        visits = []
        for p in range(start, end):
            row = p if indices is None else indices[p]
            if (valid_rows[row] == 1 and math.isfinite(lats[row]) and math.isfinite(lngs[row])
                    and location_ids[row] != NO_LOCATION):
                visits.append((location_ids[row], row, 0 if time_keys is None else time_keys[row]))
        users.append(visits)
        start = end
    return users


def frequency_list(visits):
    """(location, visits) by visits, centre latitude, centre longitude, then cell index."""
    def key(item):
        lat, lng = h3_centre(item[0])
        return item[1], total_order_key(lat), total_order_key(lng), item[0]
    return sorted(Counter(v[0] for v in visits).items(), key=key)


def knowledge(visits, attack):
    if attack in RECORD_ATTACKS:
        return list(visits)
    entries = frequency_list(visits)
    if attack == "home_work":
        entries = entries[:2]
    total = sum(n for _, n in entries)
    return [(loc, n / total if attack == "probability" else float(n)) for loc, n in entries]


def is_subsequence(instance, visits):
    it = iter(v[0] for v in visits)
    return all(any(loc == x[0] for loc in it) for x in instance)


def matches(attack, instance, user, tolerance):
    """Whether a user's knowledge is compatible with an instance (a list of its elements)."""
    if not user:
        return False
    if attack == "location":
        have = Counter(v[0] for v in user)
        return all(have[loc] >= n for loc, n in Counter(v[0] for v in instance).items())
    if attack == "time":
        have = Counter((v[0], v[2]) for v in user)
        return all(have[key] >= n for key, n in Counter((v[0], v[2]) for v in instance).items())
    if attack == "sequence":
        return is_subsequence(instance, user)
    values = dict(user)
    if any(loc not in values for loc, _ in instance):
        return False
    lower, upper = 1.0 - tolerance, tolerance + 1.0
    if attack in ("unique_location", "home_work"):
        return True
    if attack in ("frequency", "probability"):
        return all(values[loc] * lower <= v <= values[loc] * upper for loc, v in instance)
    tmax = max([0.0] + [v for _, v in instance if not math.isnan(v)])
    cmax = max([0.0] + [values[loc] for loc, _ in instance if not math.isnan(values[loc])])
    if not (tmax > 0 and cmax > 0):
        return False
    return all((values[loc] / cmax) * lower <= v / tmax <= (values[loc] / cmax) * upper for loc, v in instance)


def assess(users, targets, attack, k, tolerance=0.0, force=False):
    """(user_indices, risks) in normal mode; in forced mode the rows (location, row, user,
    instance, element, probability) of every element of every matched instance."""
    known = [knowledge(v, attack) for v in users]
    user_indices, risks, forced = [], [], []
    for t in targets:
        if t >= len(known) or not known[t]:
            continue
        n = len(known[t])
        size = n if attack == "home_work" else min(k, n)
        risk = 0.0
        for number, positions in enumerate(itertools.combinations(range(n), size), start=1):
            instance = [known[t][p] for p in positions]
            count = sum(matches(attack, instance, u, tolerance) for u in known)
            if count == 0:
                continue
            p = 1.0 / count
            risk = max(risk, p)
            if force:
                for element, e in enumerate(instance, start=1):
                    if attack in RECORD_ATTACKS:
                        forced.append((e[0], e[1], t, number, element, p))
                    else:
                        forced.append((e[0], NO_LOCATION, t, number, element, e[1] if attack == "probability" else p))
        if not force and risk > 0:
            user_indices.append(t)
            risks.append(risk)
    return forced if force else (user_indices, risks)
