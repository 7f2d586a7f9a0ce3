"""EPR agents: bit-equal to the Python transcription, edge cases, waiting-time law, errors."""

import math

import numpy as np
import pyarrow as pa
import pytest
import scipy.stats

import korvane._core as core
from models.epr_reference import GravityRows, simulate_agents

DAY = 86_400
I64_MAX = (1 << 63) - 1
DTYPES = (np.int64, np.float64, np.float64, np.int64)
ARROW_TYPES = (pa.int64(), pa.float64(), pa.float64(), pa.int64())


def places(n, seed, zero_share=0.0):
    rng = np.random.default_rng(seed)
    lat, lng = rng.uniform(45.0, 46.0, n), rng.uniform(7.0, 8.0, n)
    rel = rng.uniform(1.0, 500.0, n)
    rel[rng.random(n) < zero_share] = 0.0
    return lat, lng, rel


def settings(**overrides):
    """The scalar arguments after the three columns, by name."""
    s = dict(rho=0.6, gamma=0.21, beta=0.8, tau=17.0, xmin=0.5, start_ts=1_000, end_ts=1_000 + 5 * DAY,
             deterrence_type="power_law", deterrence_arg=-2.0, origin_exp=1.0, destination_exp=1.0, n_agents=6,
             random_state=11)
    s.update(overrides)
    return s


def run(lat, lng, rel, arrow=False, **kwargs):
    if arrow:
        columns = [pa.array(np.asarray(c, dtype=np.float64)) for c in (lat, lng, rel)]
        if kwargs.get("starting_locs") is not None:
            kwargs["starting_locs"] = pa.array(kwargs["starting_locs"], type=pa.int64())
        result = core.model_epr_simulate_agents_arrow(*columns, **kwargs)
        assert tuple(pa.array(c).type for c in result) == ARROW_TYPES
        return tuple(pa.array(c).to_numpy() for c in result)
    if kwargs.get("starting_locs") is not None:
        kwargs["starting_locs"] = np.asarray(kwargs["starting_locs"], dtype=np.int64)
    result = core.model_epr_simulate_agents(np.asarray(lat, dtype=np.float64), np.asarray(lng, dtype=np.float64),
                                            np.asarray(rel, dtype=np.float64), **kwargs)
    assert tuple(c.dtype for c in result) == DTYPES
    return result


def as_lists(result):
    return [c.tolist() for c in result]


def bits(columns):
    """The columns' bytes, so that equal NaN coordinates compare equal."""
    return [np.asarray(c, dtype=t).tobytes() for c, t in zip(columns, DTYPES)]


def agent_rows(result, agent_id):
    ids = result[0]
    return [c[ids == agent_id].tolist() for c in result]


SMALL_RUNS = [
    pytest.param({}, id="power-law"),
    pytest.param(dict(deterrence_type="exponential", deterrence_arg=0.05, origin_exp=0.5, destination_exp=2.0,
                      rho=0.3, gamma=0.6), id="exponential-mostly-returns"),
    pytest.param(dict(starting_locs=[3, -3, 10**6, 0, 5, 5, 7], random_state=2**64 - 1), id="given-starts"),
    pytest.param(dict(rho=1.0, gamma=0.0, xmin=2.0, end_ts=1_000 + 20 * DAY), id="explores-everything"),
    pytest.param(dict(beta=0.0, tau=3.0, xmin=0.25, rho=0.2, n_agents=3), id="short-waits-many-returns"),
]


@pytest.mark.parametrize("overrides", SMALL_RUNS)
def test_small_runs_are_bit_equal_to_the_transcription_and_the_arrow_form(overrides):
    lat, lng, rel = places(12, 1, zero_share=0.25)
    lat[4] = math.nan  # a location whose gravity entries are all absorbed as 0
    lat[9], lng[9] = lat[2], lng[2]  # two locations at one point: pow(0, -2) is infinite, absorbed
    s = settings(**overrides)
    expected = bits(simulate_agents(lat, lng, rel, **s))
    assert bits(run(lat, lng, rel, **s)) == expected
    assert bits(run(lat, lng, rel, arrow=True, **s)) == expected


def test_3000_places_through_an_evicting_cache_are_bit_equal_to_the_transcription():
    lat, lng, rel = places(3000, 2, zero_share=0.05)
    s = settings(rho=0.9, gamma=0.05, beta=0.3, xmin=1.0, end_ts=1_000 + 40 * DAY, deterrence_type="exponential",
                 deterrence_arg=0.05, n_agents=60, random_state=7)
    rows = GravityRows(lat, lng, rel, "exponential", 0.05, 1.0, 1.0, mapped=True)
    expected = simulate_agents(lat, lng, rel, **s, rows=rows)
    assert len(rows.rows) > 2000, "more distinct origins than the cache holds"
    assert bits(run(lat, lng, rel, **s)) == bits(expected)


def test_agents_do_not_depend_on_how_many_run_with_them():
    lat, lng, rel = places(40, 3)
    few = run(lat, lng, rel, **settings(n_agents=3))
    many = run(lat, lng, rel, **settings(n_agents=25))
    for agent_id in (1, 2, 3):
        assert agent_rows(few, agent_id) == agent_rows(many, agent_id)
    ids, times = many[0], many[3]
    assert ids.tolist() == sorted(ids.tolist()) and set(ids.tolist()) == set(range(1, 26))
    same_agent = ids[1:] == ids[:-1]
    assert np.all(times[1:][same_agent] > times[:-1][same_agent])
    assert np.all(times[1:][same_agent] < settings()["end_ts"])


def test_without_random_state_each_call_draws_its_own_seed():
    lat, lng, rel = places(30, 4)
    first = run(lat, lng, rel, **settings(random_state=None))
    second = run(lat, lng, rel, **settings(random_state=None))
    assert as_lists(first) != as_lists(second)


def start_rows_only(result, lat, lng, start_ts, n_agents):
    assert result[0].tolist() == list(range(1, n_agents + 1))
    assert set(result[3].tolist()) == {start_ts}


def one_place(result, lat, lng, start_ts, n_agents):
    assert set(result[1].tolist()) == {lat[0]} and set(result[2].tolist()) == {lng[0]}
    assert len(result[0]) > 5 * n_agents
    assert np.all(np.diff(result[3])[np.diff(result[0]) == 0] > 0)


def starts_clamped(result, lat, lng, start_ts, n_agents):
    firsts = np.flatnonzero(np.diff(result[0], prepend=0))
    assert result[1][firsts].tolist() == [lat[0], lat[49]]
    assert result[2][firsts].tolist() == [lng[0], lng[49]]


def two_places_alternate(result, lat, lng, start_ts, n_agents):
    for agent_id in range(1, n_agents + 1):
        lats = result[1][result[0] == agent_id]
        both = np.flatnonzero(lats != lats[0])
        assert len(both) > 0
        after = lats[both[0]:]
        assert np.all(after[1:] != after[:-1]), "having seen both, an agent always returns to the other"


def nothing(result, lat, lng, start_ts, n_agents):
    assert all(len(c) == 0 for c in result)


# (places, overrides, check). A check gets the result, the coordinates, start_ts and n_agents.
EDGE_CASES = [
    pytest.param(5, dict(start_ts=5_000, end_ts=5_000), start_rows_only, id="end-equals-start"),
    pytest.param(5, dict(start_ts=5_000, end_ts=0), start_rows_only, id="end-before-start"),
    pytest.param(5, dict(start_ts=0, end_ts=-5), start_rows_only, id="negative-end-ends-at-once"),
    pytest.param(5, dict(start_ts=I64_MAX - 10, end_ts=I64_MAX), start_rows_only, id="wait-saturates-at-int64-max"),
    pytest.param(5, dict(start_ts=-(2**63), end_ts=I64_MAX, xmin=1e300), start_rows_only,
                 id="whole-int64-range-one-huge-wait"),
    pytest.param(5, dict(n_agents=0, random_state=None), nothing, id="no-agents"),
    pytest.param(0, dict(random_state=None), nothing, id="no-places"),
    pytest.param(1, dict(n_agents=2), one_place, id="one-place"),
    pytest.param(50, dict(n_agents=2, starting_locs=[-3, 10**6], end_ts=1_000), starts_clamped, id="starts-clamp"),
    pytest.param(2, dict(n_agents=4, end_ts=1_000 + 10 * DAY), two_places_alternate, id="two-places-alternate"),
]


@pytest.mark.parametrize("n,overrides,check", EDGE_CASES)
def test_edge_cases(n, overrides, check):
    lat, lng, rel = places(n, 5)
    s = settings(**overrides)
    for arrow in (False, True):
        result = run(lat, lng, rel, arrow=arrow, **s)
        check(result, lat.tolist(), lng.tolist(), s["start_ts"], s["n_agents"])


def test_waits_follow_the_truncated_power_law():
    import powerlaw

    xmin, beta, tau = 1.0, 0.8, 17.0
    lat, lng, rel = places(50, 6)
    ids, _, _, times = run(lat, lng, rel, **settings(xmin=xmin, beta=beta, tau=tau, n_agents=8,
                                                      end_ts=1_000 + 60 * DAY))
    same_agent = ids[1:] == ids[:-1]
    # Arrivals are whole seconds (waits truncated): half a second restores the mean.
    waits = (np.diff(times)[same_agent] + 0.5) / 3600.0
    assert len(waits) > 2000
    waits = waits[:2000]  # the law's cdf is slow to evaluate
    law = powerlaw.Truncated_Power_Law(xmin=xmin, parameters=[1.0 + beta, 1.0 / tau], discrete=False)
    assert scipy.stats.kstest(waits, law.cdf).pvalue > 0.001


def bad_args(lat, lng, rel, **overrides):
    kwargs = settings(**overrides)
    return (lat, lng, rel), kwargs


F64 = np.linspace(45.0, 46.0, 4)
STRIDED = np.linspace(45.0, 46.0, 8)[::2]

# (columns, overrides, error, message): in the order a caller meets them.
NUMPY_ERRORS = [
    ((F64.astype(np.float32), F64, F64), {}, TypeError, "^argument 'latitudes': "),
    ((F64, F64, [1.0, 2.0, 3.0, 4.0]), {}, TypeError, "^argument 'relevances': "),
    ((F64, F64, F64), dict(start_ts=1.5), TypeError, "^argument 'start_ts': "),
    ((F64, F64, F64), dict(deterrence_type=None), TypeError, "^argument 'deterrence_type': "),
    ((F64, F64, F64), dict(n_agents=-1), OverflowError, None),
    ((F64, F64, F64), dict(random_state=-1), OverflowError, None),
    ((F64, F64, F64), dict(end_ts=2**63), OverflowError, None),
    ((F64, F64, F64), dict(starting_locs=np.zeros(6, np.int32)), TypeError, "^argument 'starting_locs': "),
    ((F64, STRIDED, F64[:3]), {}, TypeError, "^The given array is not contiguous or is misaligned.$"),
    ((F64, F64, F64), dict(starting_locs=np.zeros(12, np.int64)[::2]), TypeError, "^The given array is not contig"),
    ((F64[:3], F64, F64[:3], ), {}, ValueError, "^relevances must have the same length as the coordinate arrays$"),
    ((F64[:3], F64, F64), {}, ValueError, "^latitudes must have the same length as the coordinate arrays$"),
    ((F64, F64, F64), dict(starting_locs=np.zeros(5, np.int64), xmin=0.0), ValueError,
     "^starting_locs length must be at least n_agents$"),
    ((F64, F64, F64), dict(xmin=0.0), ValueError, "^xmin must be positive and finite$"),
    ((F64, F64, F64), dict(xmin=math.inf, tau=math.nan), ValueError, "^xmin must be positive and finite$"),
    ((F64, F64, F64), dict(tau=-1.0), ValueError, "^tau must be positive and finite$"),
    ((F64, F64, F64), dict(tau=math.inf), ValueError, "^tau must be positive and finite$"),
    ((F64, F64, F64), dict(beta=math.nan, n_agents=0), ValueError, "^beta must be finite$"),
    ((F64, F64, F64), dict(xmin=1e-7, tau=1e-7, n_agents=2), ValueError,
     "^waiting times shorter than one second keep the simulation clock from advancing$"),
    ((F64, F64, F64), dict(n_agents=2**62), MemoryError, None),
    # A stop every xmin + tau hours at most for 2^64 seconds: refused before any agent moves.
    ((F64, F64, F64), dict(start_ts=-2**63, end_ts=2**63 - 1, n_agents=1), MemoryError, None),
    # Waits of 0.12 hours on average (not xmin + tau) over 2^42 seconds: 2 x 2.5 * 10^9 stops.
    ((F64, F64, F64), dict(xmin=0.01, start_ts=0, end_ts=2**42, n_agents=2), MemoryError, None),
]


@pytest.mark.parametrize("columns,overrides,error,message", NUMPY_ERRORS)
def test_numpy_errors(columns, overrides, error, message):
    with pytest.raises(error, match=message):
        core.model_epr_simulate_agents(*columns, **settings(**overrides))


ARR = pa.array(F64)
ARROW_ERRORS = [
    ((ARR, [1.0, 2.0], ARR), {}, ValueError, "^Expected object with __arrow_c_array__ method"),
    ((ARR, ARR, ARR), dict(starting_locs=[0] * 6), ValueError, "^Expected object with __arrow_c_array__ method"),
    ((pa.array(F64, pa.float32()), ARR, ARR), {}, ValueError, "^expected float64 Arrow array for latitudes$"),
    ((ARR, pa.array([1.0, None, 2.0, 3.0]), ARR), {}, ValueError,
     "^Arrow array for longitudes must not contain nulls$"),
    ((ARR, ARR, ARR), dict(starting_locs=pa.array([0] * 6, pa.int32())), ValueError,
     "^expected int64 Arrow array for starting_locs$"),
    ((ARR, ARR, ARR), dict(starting_locs=pa.array([0, None] * 3, pa.int64())), ValueError,
     "^Arrow array for starting_locs must not contain nulls$"),
    ((ARR, ARR, pa.array(F64[:2])), {}, ValueError, "^relevances must have the same length as the coordinate"),
    ((ARR, ARR, ARR), dict(tau=0.0), ValueError, "^tau must be positive and finite$"),
]


@pytest.mark.parametrize("columns,overrides,error,message", ARROW_ERRORS)
def test_arrow_errors(columns, overrides, error, message):
    with pytest.raises(error, match=message):
        core.model_epr_simulate_agents_arrow(*columns, **settings(**overrides))


def test_thread_count_does_not_change_a_byte(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib
        import numpy as np, pyarrow as pa
        import korvane._core as core
        rng = np.random.default_rng(8)
        n = 400
        cols = [rng.uniform(45, 46, n), rng.uniform(7, 8, n), rng.uniform(1, 500, n)]
        args = (0.6, 0.21, 0.8, 17.0, 0.5, 0, 20 * 86400, "power_law", -2.0, 1.0, 1.0, 300, 99)
        for result in (core.model_epr_simulate_agents(*cols, *args),
                       core.model_epr_simulate_agents_arrow(*(pa.array(c) for c in cols), *args)):
            print([hashlib.sha256(np.asarray(pa.array(c).to_numpy()).tobytes()).hexdigest() for c in result])
    """)
