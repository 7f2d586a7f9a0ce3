"""Python transcription of the DITRAS simulator (core/src/models/ditras.*), for oracles.

Draws come from the generator transcription and gravity rows from GravityRows, so a seeded run
can be compared bit for bit. `trace`, when given, collects the name of every step that yields a
location, so that a test can see which fallbacks a run reached.
"""

import math

from models.agent_reference import agent_start_location, c_pow, derive_agent_seed, sample_index_from_cdf
from reference_random import Xoshiro256pp


def explore(g, row, counts, start):
    if not row:
        return None
    total = row[-1]
    if total > 0.0 and math.isfinite(total):
        for _ in range(16):
            j = sample_index_from_cdf(g, row)
            if j != start and counts.get(j, 0) == 0:
                return j
    locations, cumulative, prev, acc = [], [], 0.0, 0.0
    for j, x in enumerate(row):
        step = x - prev
        prev = x
        if j != start and counts.get(j, 0) == 0 and step > 0.0 and math.isfinite(step):
            acc += step
            locations.append(j)
            cumulative.append(acc)
    if not locations:
        return None
    return locations[sample_index_from_cdf(g, cumulative)]


def preferential_return(g, visited, counts, total, start):
    candidates = [loc for loc in visited if loc != start]
    weight = total - float(counts[start])
    if not candidates or not weight > 0.0:
        return None
    target = weight * g.uniform_unit_f64()
    acc = 0.0
    for loc in candidates:
        acc += float(counts[loc])
        if acc > target:
            return loc
    return candidates[-1]


def uniform_unvisited(g, counts, n):
    unvisited = [j for j in range(n) if counts.get(j, 0) == 0]
    if not unvisited:
        return None
    return unvisited[g.uniform_index_below(len(unvisited))]


def simulate_agent(rows, n, diary_ts, diary_locs, begin, end, rho, gamma, start_ts, end_ts, master_seed, i,
                   starting_locs=None, trace=None):
    """Agent i's rows as (location, time) pairs."""
    agent_seed, start_seed = derive_agent_seed(master_seed, i)
    start = agent_start_location(starting_locs, i, n, start_seed)
    g = Xoshiro256pp(agent_seed)
    counts, visited, total = {start: 1}, [start], 1.0
    stops = [(start, start_ts)]
    current = start
    for k in range(begin + 1, end):
        t = diary_ts[k]
        if t >= end_ts:
            break
        if diary_locs[k] == 0:
            nxt = start
        else:
            s = len(visited)
            if s == 1:
                explore_first = True
            elif s < n:
                u = g.uniform_unit_f64()
                explore_first = u <= c_pow(float(s), -gamma) * rho
            else:
                explore_first = False
            steps = [("explore", lambda: explore(g, rows(current), counts, start)),
                     ("return", lambda: preferential_return(g, visited, counts, total, start))]
            if not explore_first:
                steps.reverse()
            steps.append(("uniform", lambda: uniform_unvisited(g, counts, n)))
            nxt = None
            for name, step in steps:
                nxt = step()
                if nxt is not None:
                    break
            if nxt is None:
                name, nxt = "stay", current
            if trace is not None:
                trace.append(name)
        stops.append((nxt, t))
        if counts.get(nxt, 0) == 0:
            counts[nxt] = 0
            visited.append(nxt)
        counts[nxt] += 1
        total += 1.0
        current = nxt
    return stops


def simulate_agents(lat, lng, rows, diary_ts, diary_locs, starts, ends, rho, gamma, start_ts, end_ts, n_agents,
                    master_seed, starting_locs=None, trace=None):
    """The four result columns as lists (starts, ends and starting_locs already clamped at 0)."""
    ids, lats, lngs, times = [], [], [], []
    for i in range(n_agents):
        for loc, t in simulate_agent(rows, len(lat), diary_ts, diary_locs, starts[i], ends[i], rho, gamma, start_ts,
                                     end_ts, master_seed, i, starting_locs, trace):
            ids.append(i + 1)
            lats.append(float(lat[loc]))
            lngs.append(float(lng[loc]))
            times.append(t)
    return ids, lats, lngs, times
