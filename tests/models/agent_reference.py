"""Python transcription of the agent primitives (core/src/models/shared.*), for oracles."""

import math

from reference_random import GOLDEN_GAMMA, MASK, Xoshiro256pp, splitmix64_finalize

START_LOCATION_STREAM = 0xBF58476D1CE4E5B9


def derive_agent_seed(master_seed, agent_index):
    """(agent seed, start-location seed) of one agent."""
    key = (((agent_index + 1) * GOLDEN_GAMMA) & MASK) ^ master_seed
    return splitmix64_finalize(key), splitmix64_finalize(key ^ START_LOCATION_STREAM)


def agent_start_location(starting_locs, agent_index, n, start_location_seed):
    if starting_locs is not None and agent_index < len(starting_locs):
        return min(n - 1, max(starting_locs[agent_index], 0))
    return Xoshiro256pp(start_location_seed).uniform_index_below(n)


def sample_index_from_cdf(g, row):
    """The first index whose entry is not below total * u, with the module's probe order."""
    n = len(row)
    if n == 0:
        return 0
    total = row[-1]
    if not (total > 0.0 and math.isfinite(total)):
        return g.uniform_index_below(n)
    target = total * g.uniform_unit_f64()

    def below(x):
        return math.isfinite(x) and x < target

    base, size = 0, n
    while size > 1:
        half = size // 2
        if below(row[base + half]):
            base += half
        size -= half
    return min(base + 1 if below(row[base]) else base, n - 1)


def c_pow(x, y):
    """The C library's pow, also where Python's raises: overflow, a zero base to a negative
    power (infinite) and a negative base to a fractional power (NaN)."""
    try:
        return math.pow(x, y)
    except (OverflowError, ValueError):
        odd = y == int(y) and int(y) % 2 == 1 if math.isfinite(y) else False
        if x < 0 and not odd and y != int(y):
            return math.nan
        return math.copysign(math.inf, x) if odd else math.inf


def sample_waiting_time_hours(g, xmin, rate, exponent):
    scale = 1.0 / rate
    while True:
        u1 = g.uniform_unit_f64()
        u2 = g.uniform_unit_f64()
        t = xmin - math.log(1.0 - u1) * scale
        if c_pow(t / xmin, -exponent) > u2:
            return t


def truncated_power_law_samples(xmin, alpha, lambda_, n, seed):
    g = Xoshiro256pp(seed)
    return [sample_waiting_time_hours(g, xmin, lambda_, alpha) for _ in range(n)]
