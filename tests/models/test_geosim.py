"""GeoSim agents: bit-equal to the Python transcription on runs that reach every step of the
decision, edge cases, errors in order."""

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from models.social_reference import geosim

T0 = 1_700_000_000
DAY = 86_400
DTYPES = (np.int64, np.float64, np.float64, np.int64)


def places(n, seed):
    rng = np.random.default_rng(seed)
    return rng.uniform(45.0, 46.0, n), rng.uniform(7.0, 8.0, n)


def graph(n_agents, radius, seed):
    return core.model_social_graph_random_geometric(n_agents, radius, seed)


def settings(**overrides):
    s = dict(rho=0.6, gamma=0.21, alpha=0.5, beta=0.8, tau=17.0, xmin=2.0, start_ts=T0, end_ts=T0 + 10 * DAY,
             indipendency_window_s=3_600, dt_update_mob_sim_s=6 * 3_600, master_seed=3)
    s.update(overrides)
    return s


def run(lat, lng, starts, neighbors, n_agents, arrow=False, **kwargs):
    arrays = [np.asarray(lat, dtype=np.float64), np.asarray(lng, dtype=np.float64),
              np.asarray(starts, dtype=np.int64), np.asarray(neighbors, dtype=np.int64)]
    if kwargs.get("starting_locs") is not None:
        kwargs["starting_locs"] = np.asarray(kwargs["starting_locs"], dtype=np.int64)
    if arrow:
        arrays = [pa.array(a) for a in arrays]
        if kwargs.get("starting_locs") is not None:
            kwargs["starting_locs"] = pa.array(kwargs["starting_locs"])
        result = core.model_geosim_simulate_agents_arrow(*arrays, n_agents=n_agents, **kwargs)
        return [pa.array(c).to_pylist() for c in result]
    result = core.model_geosim_simulate_agents(*arrays, n_agents=n_agents, **kwargs)
    assert tuple(c.dtype for c in result) == DTYPES
    return [c.tolist() for c in result]


def reference(lat, lng, starts, neighbors, n_agents, trace=None, starting_locs=None, **overrides):
    s = settings(**overrides)
    clamp = lambda values: None if values is None else [max(int(v), 0) for v in values]  # noqa: E731
    return geosim(lat, lng, clamp(starts), clamp(neighbors), s["rho"], s["gamma"], s["alpha"], s["beta"], s["tau"],
                  s["xmin"], s["start_ts"], s["end_ts"], s["indipendency_window_s"], s["dt_update_mob_sim_s"],
                  n_agents, s["master_seed"], clamp(starting_locs), trace)


RUNS = [
    pytest.param(30, 12, 0.4, {}, id="default"),
    pytest.param(6, 10, 0.6, dict(rho=1.0, gamma=0.0, alpha=0.9), id="explores-out-the-places"),
    pytest.param(40, 15, 0.3, dict(alpha=1.0, indipendency_window_s=0, dt_update_mob_sim_s=0), id="window-0"),
    pytest.param(40, 15, 0.3, dict(indipendency_window_s=2**62, dt_update_mob_sim_s=2**63 - 1), id="huge-window"),
    pytest.param(20, 8, 0.5, dict(xmin=0.0001, tau=0.0002, end_ts=T0 + 20), id="zero-second-waits"),
    pytest.param(25, 9, 0.5, dict(starting_locs=[7, -2, 99], master_seed=2**64 - 1), id="given-starts"),
]


@pytest.mark.parametrize("n,n_agents,radius,overrides", RUNS)
def test_runs_equal_the_transcription_and_the_arrow_form(n, n_agents, radius, overrides):
    lat, lng = places(n, n)
    starts, neighbors = graph(n_agents, radius, n)
    trace = []
    expected = reference(lat, lng, starts, neighbors, n_agents, trace, **overrides)
    assert run(lat, lng, starts, neighbors, n_agents, **settings(**overrides)) == expected
    assert run(lat, lng, starts, neighbors, n_agents, arrow=True, **settings(**overrides)) == expected


def test_every_step_of_the_decision_is_reached():
    trace = []
    for n, n_agents, radius, overrides in [p.values for p in RUNS[:4]]:
        lat, lng = places(n, n)
        reference(lat, lng, *graph(n_agents, radius, n), n_agents, trace, **overrides)
    steps = set(trace)
    assert {("explore", "social"), ("explore", "individual"), ("explore", "fallback"), ("return", "social"),
            ("return", "individual")} <= steps


def test_edge_cases():
    lat, lng = places(3, 1)
    # No agents: nothing; the period ending before the first wait: start rows only.
    assert run(lat, lng, [0], [], 0, **settings()) == [[], [], [], []]
    ids, la, _, ts = run(lat, lng, [0, 0, 0], [], 2, **settings(end_ts=T0))
    assert ids == [1, 2] and ts == [T0, T0]
    # starting_locs [7] with 3 places: agent 1 at place 2, agent 2 draws.
    ids, la, _, ts = run(lat, lng, [0, 0, 0], [], 2, **settings(starting_locs=[7], end_ts=T0))
    assert la[0] == lat[2]
    # Decreasing neighbour ranges are empty.
    result = run(lat, lng, [0, 2, 1], [1, 0], 2, **settings())
    assert result == reference(lat, lng, [0, 2, 1], [1, 0], 2)


F64 = np.zeros(3)
STARTS = np.array([0, 1, 2], dtype=np.int64)
NEIGHBORS = np.array([1, 0], dtype=np.int64)


def call(arrow=False, **overrides):
    args = dict(latitudes=F64, longitudes=F64, neighbor_starts=STARTS, neighbors=NEIGHBORS, n_agents=2,
                **settings())
    args.update(overrides)
    if arrow:
        args = {k: pa.array(v) if isinstance(v, np.ndarray) else v for k, v in args.items()}
        return core.model_geosim_simulate_agents_arrow(**args)
    return core.model_geosim_simulate_agents(**args)


ERRORS = [
    (dict(latitudes=F64[:1], neighbor_starts=STARTS[:1]), "^need at least 2 locations$"),
    (dict(n_agents=0, neighbor_starts=STARTS[:0]), r"^neighbor_starts must have length n_agents\+1=1, got 0$"),
    (dict(n_agents=2**64 - 1), r"^neighbor_starts must have length n_agents\+1=18446744073709551616, got 3$"),
    (dict(longitudes=F64[:2]), "^longitudes must have the same length as the coordinate arrays$"),
    (dict(neighbor_starts=np.array([0, 1, 3], dtype=np.int64)), "^neighbor_starts must not reach past the end of neighbors$"),
    (dict(neighbors=np.array([1, 2], dtype=np.int64)), "^neighbors must hold agent indices below n_agents=2, got 2$"),
    (dict(xmin=0.0), "^xmin must be positive and finite$"),
    (dict(tau=float("inf")), "^tau must be positive and finite$"),
    (dict(beta=float("nan")), "^beta must be finite$"),
    (dict(xmin=1e-7, tau=1e-7), "^waiting times shorter than one second keep the simulation clock from advancing$"),
]


@pytest.mark.parametrize("arrow", [False, True])
@pytest.mark.parametrize("overrides,message", ERRORS)
def test_messages_in_order(arrow, overrides, message):
    with pytest.raises(ValueError, match=message):
        call(arrow, **overrides)


@pytest.mark.parametrize("arrow", [False, True])
def test_runs_whose_stops_could_not_be_held_are_a_memory_error(arrow):
    # A stop every xmin + tau hours at most for 2^64 seconds: refused before any agent moves.
    with pytest.raises(MemoryError):
        call(arrow, start_ts=-2**63, end_ts=2**63 - 1)
    # Waits of 0.12 hours on average over 2^42 seconds: 2 x 2.5 * 10^9 stops (160 GB), where
    # xmin + tau = 17.01 hours would count 2 x 1.8 * 10^7; refused at once (it draws 1,400
    # attempts per stop, so it would otherwise run for days).
    with pytest.raises(MemoryError):
        call(arrow, xmin=0.01, start_ts=0, end_ts=2**42)
    # 2 x 10^5 agents keep visit counts over 10^6 places each (800 GB): refused before the first.
    agents, places = 2 * 10**5, np.zeros(10**6)
    with pytest.raises(MemoryError):
        call(arrow, latitudes=places, longitudes=places, neighbor_starts=np.zeros(agents + 1, dtype=np.int64),
             neighbors=np.zeros(0, dtype=np.int64), n_agents=agents)


def test_longer_longitudes_and_unread_neighbours_are_accepted():
    assert len(call(longitudes=np.zeros(5), neighbors=np.array([1, 0, 99], dtype=np.int64))[0]) >= 2


CONVERSION = [
    (dict(latitudes=F64.astype(np.float32)), TypeError, "^argument 'latitudes'"),
    (dict(neighbors=np.zeros(4, dtype=np.int64)[::2]), TypeError, "^The given array is not contiguous"),
    (dict(start_ts=1.5), TypeError, "^argument 'start_ts'"),
    (dict(n_agents=-1), OverflowError, None),
]


@pytest.mark.parametrize("overrides,error,message", CONVERSION)
def test_conversion_errors(overrides, error, message):
    with pytest.raises(error, match=message):
        call(**overrides)


@pytest.mark.parametrize("overrides,message", [
    (dict(neighbors=pa.array([1, 0], type=pa.int32())), "^expected int64 Arrow array for neighbors$"),
    (dict(latitudes=pa.array([0.0, None, 1.0])), "^Arrow array for latitudes must not contain nulls$"),
])
def test_arrow_errors(overrides, message):
    with pytest.raises(ValueError, match=message):
        call(arrow=True, **overrides)


def test_a_seed_repeats_and_no_seed_differs():
    lat, lng = places(50, 2)
    starts, neighbors = graph(20, 0.4, 2)
    first = run(lat, lng, starts, neighbors, 20, **settings(master_seed=None))
    second = run(lat, lng, starts, neighbors, 20, **settings(master_seed=None))
    assert first != second
    assert run(lat, lng, starts, neighbors, 20, **settings()) == run(lat, lng, starts, neighbors, 20, **settings())
