"""Python transcription of the EPR simulator (core/src/models/epr.*), for oracles.

Draws come from the generator transcription, gravity rows from the math-module transcription
(summed up running, as the native cache holds them), so a seeded run can be compared bit for bit.
"""

import math

import numpy as np

from models.agent_reference import agent_start_location, c_pow, derive_agent_seed, sample_index_from_cdf
from models.agent_reference import sample_waiting_time_hours
from models.gravity_reference import gravity_od_row, gravity_od_row_mapped
from reference_random import Xoshiro256pp
from support import DEG

INT64_MAX = (1 << 63) - 1


def seconds_from_hours(hours):
    seconds = hours * 3600.0
    if not seconds > 0.0:
        return 0
    return min(int(seconds), (1 << 64) - 1)


class GravityRows:
    """Cumulative gravity rows by origin, each computed once; `mapped` computes them with
    gravity_od_row_mapped (the same bits, faster for thousands of places)."""

    def __init__(self, lat, lng, rel, deterrence_type, deterrence_arg, origin_exp, destination_exp, mapped=False):
        if mapped:
            lat, lng = np.asarray(lat, dtype=np.float64), np.asarray(lng, dtype=np.float64)
            cos_lat = np.array([math.cos(x * DEG) for x in lat.tolist()])
            weights = [np.array([c_pow(float(r), e) for r in rel]) for e in (destination_exp, origin_exp)]
            self.row = lambda o: gravity_od_row_mapped(o, lat, lng, cos_lat, *weights, deterrence_type,
                                                       deterrence_arg)
        else:
            args = ([float(x) for x in lat], [float(x) for x in lng], [float(x) for x in rel], deterrence_type,
                    deterrence_arg, origin_exp, destination_exp)
            self.row = lambda o: gravity_od_row(o, *args)
        self.rows = {}

    def __call__(self, origin):
        row = self.rows.get(origin)
        if row is None:
            # cumsum adds strictly left to right, as the running sum from +0.0 does.
            row = np.cumsum(np.asarray(self.row(origin), dtype=np.float64)).tolist()
            self.rows[origin] = row
        return row


def simulate_agent(rows, n, rho, gamma, beta, tau, xmin, start_ts, end_ts, master_seed, i, starting_locs=None):
    """Agent i's stops as (location, arrival time) pairs."""
    agent_seed, start_seed = derive_agent_seed(master_seed, i)
    current = agent_start_location(starting_locs, i, n, start_seed)
    g = Xoshiro256pp(agent_seed)
    rate, exponent = 1.0 / tau, 1.0 + beta

    def advance(t):
        return min(t + seconds_from_hours(sample_waiting_time_hours(g, xmin, rate, exponent)), INT64_MAX)

    counts, visited, total = {current: 1}, [current], 1.0
    stops = [(current, start_ts)]
    time = advance(start_ts)
    while time < end_ts:
        s = len(visited)
        u = g.uniform_unit_f64()
        if s == 1 or (s < n and u <= rho * math.pow(float(s), -gamma)):
            nxt = sample_index_from_cdf(g, rows(current))
        else:
            target = (total - float(counts[current])) * g.uniform_unit_f64()
            acc, nxt = 0.0, current
            for loc in visited:
                if loc == current:
                    continue
                acc += float(counts[loc])
                nxt = loc
                if target < acc:
                    break
        stops.append((nxt, time))
        if nxt not in counts:
            counts[nxt] = 0
            visited.append(nxt)
        counts[nxt] += 1
        total += 1.0
        time = advance(time)
        current = nxt
    return stops


def simulate_agents(lat, lng, rel, rho, gamma, beta, tau, xmin, start_ts, end_ts, deterrence_type, deterrence_arg,
                    origin_exp, destination_exp, n_agents, random_state, starting_locs=None, rows=None):
    """The four result columns as lists (rows: a GravityRows to use, and to inspect afterwards)."""
    if rows is None:
        rows = GravityRows(lat, lng, rel, deterrence_type, deterrence_arg, origin_exp, destination_exp)
    ids, lats, lngs, times = [], [], [], []
    for i in range(n_agents):
        for loc, t in simulate_agent(rows, len(lng), rho, gamma, beta, tau, xmin, start_ts, end_ts, random_state,
                                     i, starting_locs):
            ids.append(i + 1)
            lats.append(float(lat[loc]))
            lngs.append(float(lng[loc]))
            times.append(t)
    return ids, lats, lngs, times
