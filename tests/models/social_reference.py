"""Python transcriptions of the social choice and the GeoSim simulator (core/src/models/geosim.*),
for oracles. Visit states are small classes; draws come from the generator transcription."""

import heapq
import math

from models.agent_reference import c_pow, derive_agent_seed
from reference_random import Xoshiro256pp

I64_MIN, I64_MAX = -(1 << 63), (1 << 63) - 1


def clamp_time(t):
    return min(max(t, I64_MIN), I64_MAX)


class Visits:
    def __init__(self, n):
        self.visited, self.counts, self.distinct, self.total = [], [0] * n, 0.0, 0.0
        self.current = self.start = 0

    def record(self, loc):
        if self.counts[loc] == 0:
            self.visited.append(loc)
            self.distinct += 1.0
        self.counts[loc] += 1
        self.total += 1.0


def mobility_similarity(a, b):
    dot = a2 = b2 = -0.0
    for loc in a.visited:
        ca = float(a.counts[loc])
        dot += ca * float(b.counts[loc])
        a2 += ca * ca
    for loc in b.visited:
        cb = float(b.counts[loc])
        b2 += cb * cb
    if a2 == 0.0 or b2 == 0.0:
        return 0.0
    return dot / (math.sqrt(a2) * math.sqrt(b2))


def pick_from_cumulative(g, candidates, cumulative):
    target = cumulative[-1] * g.uniform_unit_f64()
    base, size = 0, len(cumulative)
    while size > 1:
        half = size // 2
        if cumulative[base + half] <= target:
            base += half
        size -= half
    p = base + 1 if cumulative[base] <= target else base
    return candidates[min(p, len(candidates) - 1)]


def weighted(locations, weight):
    candidates, cumulative, running = [], [], 0.0
    for loc in locations:
        running += float(weight(loc))
        candidates.append(loc)
        cumulative.append(running)
    return candidates, cumulative, running


def individual_return(agent, g):
    if not agent.visited:
        return None
    candidates, cumulative, running = weighted(agent.visited, lambda loc: agent.counts[loc])
    return pick_from_cumulative(g, candidates, cumulative) if running > 0.0 else None


def social_choice(agent, edges, states, mode, now, dt, g):
    """edges: [neighbour ids, similarities, next refresh times] of the agent, refreshed in place."""
    ids, sims, refresh = edges
    k = len(ids)
    if k == 0:
        return None
    for e in range(k):
        if refresh[e] <= now:
            sims[e] = mobility_similarity(agent, states[ids[e]])
            refresh[e] = clamp_time(now + dt)
    if all(w == 0.0 for w in sims):
        j = g.uniform_index_below(k)
    else:
        total = -0.0
        for w in sims:
            total += w
        target = total * g.uniform_unit_f64()
        running, j = 0.0, k - 1
        for e, w in enumerate(sims):
            running += w
            if running > target:
                j = e
                break
    friend = states[ids[j]]
    if mode == "return":
        locations = [loc for loc in agent.visited if friend.counts[loc] > 0]
    else:
        locations = [loc for loc in friend.visited if agent.counts[loc] == 0]
    candidates, cumulative, running = weighted(locations, lambda loc: friend.counts[loc])
    if not candidates or not running > 0.0:
        return None
    return pick_from_cumulative(g, candidates, cumulative)


def choose_next_location(agent, g, rho, gamma, alpha, social, explore, trace=None):
    u1 = g.uniform_unit_f64()
    u2 = g.uniform_unit_f64()
    p = c_pow(max(agent.distinct, 1.0), -gamma) * rho
    explores = u1 < p
    mode = "explore" if explores else "return"
    steps = [("social", lambda: social(mode)), ("individual", explore if explores else (lambda: individual_return(agent, g)))]
    if not u2 < alpha:
        steps.reverse()
    steps.append(("fallback", (lambda: individual_return(agent, g)) if explores else explore))
    for name, step in steps:
        loc = step()
        if loc is not None:
            if trace is not None:
                trace.append((mode, name))
            return loc
    return agent.current


def uniform_unvisited(g, agent):
    unvisited = [j for j, c in enumerate(agent.counts) if c == 0]
    return unvisited[g.uniform_index_below(len(unvisited))] if unvisited else None


def neighbour_ranges(starts, neighbors, n_agents):
    return [neighbors[starts[a]:starts[a + 1]] if starts[a] < starts[a + 1] else [] for a in range(n_agents)]


def wait_seconds(g, xmin, tau, beta):
    from models.agent_reference import sample_waiting_time_hours
    hours = sample_waiting_time_hours(g, xmin, 1.0 / tau, 1.0 + beta)
    seconds = hours * 3600.0
    return 0 if not seconds > 0.0 else min(int(seconds), I64_MAX)


def geosim(lat, lng, starts, neighbors, rho, gamma, alpha, beta, tau, xmin, start_ts, end_ts, window, dt, n_agents,
           master_seed, starting_locs=None, trace=None):
    """The four result columns as lists (index arguments already clamped at 0)."""
    n = len(lat)
    states, gens, queue = [], [], []
    rows = [[], [], [], []]

    def row(agent, loc, t):
        for column, value in zip(rows, (agent + 1, float(lat[loc]), float(lng[loc]), t)):
            column.append(value)

    for i in range(n_agents):
        agent_seed, start_seed = derive_agent_seed(master_seed, i)
        if starting_locs is not None and i < len(starting_locs):
            start = min(starting_locs[i], n - 1)
        else:
            start = Xoshiro256pp(start_seed).uniform_index_below(n)
        state = Visits(n)
        state.current = state.start = start
        state.record(start)
        states.append(state)
        first = clamp_time(start_ts + wait_seconds(Xoshiro256pp(agent_seed), xmin, tau, beta))
        gens.append(Xoshiro256pp(agent_seed))
        heapq.heappush(queue, (first, -i))
    for i in range(n_agents):
        row(i, states[i].start, start_ts)
    ranges = neighbour_ranges(starts, neighbors, n_agents)
    edges = [[list(r), [0.0] * len(r), [start_ts] * len(r)] for r in ranges]
    pending = []

    def commit(cutoff):
        due = [m for m in pending if m[2] <= cutoff]
        pending[:] = [m for m in pending if m[2] > cutoff]
        for a, loc, t in sorted(due, key=lambda m: (m[2], m[0])):
            states[a].record(loc)
            states[a].current = loc
            row(a, loc, t)

    while queue:
        t, neg = queue[0]
        if t >= end_ts:
            break
        heapq.heappop(queue)
        a = -neg
        commit(clamp_time(t - window))
        g, agent = gens[a], states[a]
        loc = choose_next_location(
            agent, g, rho, gamma, alpha, lambda mode: social_choice(agent, edges[a], states, mode, t, dt, g),
            lambda: uniform_unvisited(g, agent), trace)
        pending.append((a, loc, t))
        nxt = clamp_time(t + wait_seconds(g, xmin, tau, beta))
        if nxt < end_ts:
            heapq.heappush(queue, (nxt, -a))
    commit(end_ts)
    return rows


def sts_explore(g, agent, rel, distances, rows, n):
    current = agent.current
    eligible = lambda j: agent.counts[j] == 0 and j != current and j != agent.start  # noqa: E731
    if distances is None:
        from models.agent_reference import sample_index_from_cdf
        row = rows(current)
        total = row[-1]
        if total > 0.0 and math.isfinite(total):
            for _ in range(16):
                j = sample_index_from_cdf(g, row)
                if eligible(j):
                    return j
        candidates, cumulative, prev, acc = [], [], 0.0, 0.0
        for j, x in enumerate(row):
            step = x - prev
            prev = x
            if eligible(j) and step > 0.0 and math.isfinite(step):
                acc += step
                candidates.append(j)
                cumulative.append(acc)
        return pick_from_cumulative(g, candidates, cumulative) if candidates else None
    candidates, cumulative, running, weighted_any = [], [], 0.0, False
    for j in range(n):
        if not eligible(j):
            continue
        x = distances[current * n + j]
        d = x if x > 0.001 else 0.001
        w = rel[current] * ((1.0 / (d * d)) * rel[j])
        weighted_any = weighted_any or w > 0.0
        running += w
        candidates.append(j)
        cumulative.append(running)
    if not candidates:
        return None
    if not weighted_any:
        return candidates[g.uniform_index_below(len(candidates))]
    return pick_from_cumulative(g, candidates, cumulative)


def sts_epr(lat, lng, rel, distances, starts, neighbors, diary_ts, diary_locs, dstarts, dends, rho, gamma, alpha,
            start_ts, end_ts, window, dt, n_agents, master_seed, rows, starting_locs=None, by_relevance=False,
            trace=None):
    """The four result columns as lists (index arguments already clamped at 0; distances None or a flat list;
    rows: cumulative gravity rows by origin)."""
    n = len(lat)
    states, gens, edges, ranges, cursors = [], [], [], [], []
    out = [[], [], [], []]

    def row(agent, loc, t):
        for column, value in zip(out, (agent + 1, float(lat[loc]), float(lng[loc]), t)):
            column.append(value)

    for i, r in enumerate(neighbour_ranges(starts, neighbors, n_agents)):
        edges.append([list(r), [0.0] * len(r), [start_ts] * len(r)])
        g = Xoshiro256pp(derive_agent_seed(master_seed, i)[0])
        gens.append(g)
        ranges.append((dstarts[i] if i < len(dstarts) else 0, dends[i] if i < len(dends) else 0))
        cursors.append(1)
        if starting_locs is not None and i < len(starting_locs):
            start = min(starting_locs[i], n - 1)
        elif by_relevance:
            total = 0.0
            for v in rel:
                total += v
            if total <= 0.0:
                start = g.uniform_index_below(len(rel))
            else:
                target = total * g.uniform_unit_f64()
                running, start = 0.0, len(rel) - 1
                for j, v in enumerate(rel):
                    running += v
                    if running > target:
                        start = j
                        break
        else:
            start = g.uniform_index_below(len(rel))
        state = Visits(n)
        state.current = state.start = start
        state.record(start)
        states.append(state)
    for i in range(n_agents):
        row(i, states[i].start, start_ts)
    t0 = start_ts
    while t0 < end_ts:
        t1 = min(end_ts, t0 + window)
        events = []
        for i in range(n_agents):
            agent, g = states[i], gens[i]
            while True:
                k = ranges[i][0] + cursors[i]
                if k >= ranges[i][1] or diary_ts[k] >= t1:
                    break
                t = diary_ts[k]
                if diary_locs[k] == 0:
                    loc = agent.start
                else:
                    loc = choose_next_location(
                        agent, g, rho, gamma, alpha,
                        lambda mode: social_choice(agent, edges[i], states, mode, t, dt, g),
                        lambda: sts_explore(g, agent, rel, distances, rows, n), trace)
                events.append((t, i, loc))
                cursors[i] += 1
        for t, i, loc in sorted(events, key=lambda e: (e[0], e[1])):
            states[i].record(loc)
            states[i].current = loc
            row(i, loc, t)
        t0 = t1
    return out
