"""Seeds, start locations, cumulative-row draws and waiting times against their transcription."""

import math

import pytest

import korvane._testhooks as hooks
from models.agent_reference import (agent_start_location, derive_agent_seed, sample_index_from_cdf,
                                    sample_waiting_time_hours)
from reference_random import Xoshiro256pp

NAN, INF = math.nan, math.inf


@pytest.mark.parametrize("row", [
    [0.25, 0.5, 0.75, 1.0],
    [0.0, 0.5, 1.0],
    [0.0, 0.0, 1.0],
    [2.0],
    [NAN, 0.5, 1.0],           # ill-formed rows: the fixed probes decide
    [0.25, NAN, 0.75, 1.0],
    [0.25, INF, 0.75, 1.0],
    [0.0, 0.0, 0.0],           # unusable totals: a uniform index
    [0.5, 1.0, NAN],
    [0.5, 1.0, INF],
    [-1.0, -0.5, -0.0],
    [],                        # nothing drawn
    [0.1 * k for k in range(1, 1001)],
])
def test_cdf_draws_equal_the_transcription(row):
    for seed in range(40):
        g = Xoshiro256pp(seed)
        expected = sample_index_from_cdf(g, row)
        assert hooks.sample_index_from_cdf(seed, row) == (expected, g.next_u64())


def test_cdf_draw_edge_cases():
    # u = 0.5 on the quartiles picks index 1 (an entry equal to the target is chosen).
    assert sample_index_from_cdf(Xoshiro256pp.outputting(1 << 63), [0.25, 0.5, 0.75, 1.0]) == 1
    # u = 0 picks index 0 even when its weight is 0.
    assert sample_index_from_cdf(Xoshiro256pp.outputting(0), [0.0, 0.5, 1.0]) == 0
    # An empty row leaves the generator untouched.
    assert hooks.sample_index_from_cdf(5, []) == (0, Xoshiro256pp(5).next_u64())
    # A zero total consumes index draws, not unit draws.
    g = Xoshiro256pp(8)
    assert hooks.sample_index_from_cdf(8, [0.0, 0.0]) == (g.uniform_index_below(2), g.next_u64())


@pytest.mark.parametrize("starts,agent,n,expected", [
    ([-5], 0, 100, 0),
    ([10 ** 9], 0, 100, 99),
    ([3, 42], 1, 100, 42),
    ([0], 0, 1, 0),
    (None, 7, 100, None),   # drawn from the start-location seed
    ([1, 2], 5, 100, None),  # beyond the given starts: drawn
])
def test_start_locations(starts, agent, n, expected):
    _, start_seed = derive_agent_seed(99, agent)
    got = hooks.agent_start_location(starts, agent, n, start_seed)
    assert got == agent_start_location(starts, agent, n, start_seed)
    if expected is not None:
        assert got == expected
    else:
        assert got == Xoshiro256pp(start_seed).uniform_index_below(n)


def test_agent_seeds_do_not_depend_on_the_number_of_agents():
    # Each seed is a function of (master seed, own index) only: a run of 5 agents and a run
    # of 500 give their first 5 agents the same streams.
    for master in (0, 1, 2 ** 64 - 1):
        small = [hooks.agent_seeds(master, i) for i in range(5)]
        large = [hooks.agent_seeds(master, i) for i in range(500)]
        assert large[:5] == small == [derive_agent_seed(master, i) for i in range(5)]
        assert len(set(large)) == 500


@pytest.mark.parametrize("xmin,rate,exponent", [
    (1.0, 1.0 / 49.0, 1.8), (0.5, 2.0, 0.0), (3.0, 0.01, -1.0), (1e-3, 1e3, 7.5), (2.0, 1.0, 600.0)])
def test_waiting_times_equal_the_transcription(xmin, rate, exponent):
    g = Xoshiro256pp(17)
    expected = [sample_waiting_time_hours(g, xmin, rate, exponent) for _ in range(400)]
    assert hooks.waiting_times_hours(17, xmin, rate, exponent, 400) == expected
    assert min(expected) >= xmin


def test_exponent_zero_accepts_every_first_pair():
    g = Xoshiro256pp(3)
    pairs = [(g.uniform_unit_f64(), g.uniform_unit_f64()) for _ in range(100)]
    assert hooks.waiting_times_hours(3, 2.0, 0.5, 0.0, 100) == [2.0 - math.log(1.0 - u1) * 2.0 for u1, _ in pairs]
