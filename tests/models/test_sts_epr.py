"""STS-EPR agents: both exploration paths bit-equal to the Python transcription on runs that
reach every step of the decision, edge cases, errors in order, thread counts."""

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from models.epr_reference import GravityRows
from models.social_reference import sts_epr

T0 = 1_700_000_000
DAY = 86_400
DTYPES = (np.int64, np.float64, np.float64, np.int64)


def places(n, seed):
    rng = np.random.default_rng(seed)
    return rng.uniform(45.0, 46.0, n), rng.uniform(7.0, 8.0, n), rng.uniform(1.0, 500.0, n)


def diaries(n_agents, seed, days=6):
    rng = np.random.default_rng(seed)
    m = rng.exponential(size=(48, 48)) * (rng.random((48, 48)) < 0.2)
    cdf = core.markov_diary_build_cdf(core.markov_diary_normalize(m.ravel()))
    ts, locs, starts, ends = core.markov_diary_batch_generate(cdf, days * 24, T0, n_agents, seed)
    return ts, locs, np.asarray(starts, dtype=np.int64), np.asarray(ends, dtype=np.int64)


def settings(**overrides):
    s = dict(rho=0.6, gamma=0.21, alpha=0.5, start_ts=T0, end_ts=T0 + 5 * DAY, indipendency_window_s=3_600,
             dt_update_mob_sim_s=6 * 3_600, master_seed=3)
    s.update(overrides)
    return s


def arrays(lat, lng, rel, distances, graph, diary):
    return ([np.asarray(c, dtype=np.float64) for c in (lat, lng, rel, distances)]
            + [np.asarray(c, dtype=np.int64) for c in graph]
            + [np.asarray(diary[0], dtype=np.int64), np.asarray(diary[1], dtype=np.int32)]
            + [np.asarray(c, dtype=np.int64) for c in diary[2:]])


def run(lat, lng, rel, distances, graph, diary, n_agents, arrow=False, **kwargs):
    columns = arrays(lat, lng, rel, distances, graph, diary)
    if kwargs.get("starting_locs") is not None:
        kwargs["starting_locs"] = np.asarray(kwargs["starting_locs"], dtype=np.int64)
    if arrow:
        columns = [pa.array(c) for c in columns]
        if kwargs.get("starting_locs") is not None:
            kwargs["starting_locs"] = pa.array(kwargs["starting_locs"])
        return [pa.array(c).to_pylist() for c in
                core.model_sts_epr_simulate_agents_arrow(*columns, n_agents=n_agents, **kwargs)]
    result = core.model_sts_epr_simulate_agents(*columns, n_agents=n_agents, **kwargs)
    assert tuple(c.dtype for c in result) == DTYPES
    return [c.tolist() for c in result]


def reference(lat, lng, rel, distances, graph, diary, n_agents, trace=None, starting_locs=None,
              starting_locs_mode_relevance=False, **overrides):
    s = settings(**overrides)
    clamp = lambda values: None if values is None else [max(int(v), 0) for v in values]  # noqa: E731
    rows = GravityRows(lat, lng, rel, "power_law", -2.0, 1.0, 1.0)
    return sts_epr(lat, lng, [float(x) for x in rel], None if len(distances) == 0 else list(map(float, distances)),
                   clamp(graph[0]), clamp(graph[1]), np.asarray(diary[0]).tolist(), np.asarray(diary[1]).tolist(),
                   clamp(diary[2]), clamp(diary[3]), s["rho"], s["gamma"], s["alpha"], s["start_ts"], s["end_ts"],
                   s["indipendency_window_s"], s["dt_update_mob_sim_s"], n_agents, s["master_seed"], rows,
                   clamp(starting_locs), starting_locs_mode_relevance, trace)


def distance_matrix(lat, lng):
    return core.model_distance_matrix_numpy(np.asarray(lat), np.asarray(lng))


RUNS = [
    pytest.param(30, 12, False, {}, id="gravity"),
    pytest.param(30, 12, True, {}, id="distances"),
    pytest.param(5, 10, False, dict(rho=1.0, gamma=0.0, alpha=0.9), id="explores-out-the-places"),
    pytest.param(5, 10, True, dict(rho=1.0, gamma=0.0, alpha=0.2), id="explores-out-with-distances"),
    pytest.param(40, 15, False, dict(alpha=1.0, indipendency_window_s=1, dt_update_mob_sim_s=0), id="one-second"),
    pytest.param(40, 15, True, dict(indipendency_window_s=2**62, dt_update_mob_sim_s=2**63 - 1), id="one-window"),
    pytest.param(25, 9, False, dict(starting_locs=[7, -2, 99], master_seed=2**64 - 1), id="given-starts"),
    pytest.param(25, 9, False, dict(starting_locs_mode_relevance=True), id="relevance-starts"),
]


@pytest.mark.parametrize("n,n_agents,with_distances,overrides", RUNS)
def test_runs_equal_the_transcription_and_the_arrow_form(n, n_agents, with_distances, overrides):
    lat, lng, rel = places(n, n)
    distances = distance_matrix(lat, lng) if with_distances else np.zeros(0)
    graph = core.model_social_graph_random_geometric(n_agents, 0.4, n)
    diary = diaries(n_agents, n)
    expected = reference(lat, lng, rel, distances, graph, diary, n_agents, **overrides)
    assert run(lat, lng, rel, distances, graph, diary, n_agents, **settings(**overrides)) == expected
    assert run(lat, lng, rel, distances, graph, diary, n_agents, arrow=True, **settings(**overrides)) == expected


def test_every_step_of_the_decision_is_reached():
    trace = []
    for n, n_agents, with_distances, overrides in [p.values for p in RUNS]:
        lat, lng, rel = places(n, n)
        distances = distance_matrix(lat, lng) if with_distances else np.zeros(0)
        reference(lat, lng, rel, distances, core.model_social_graph_random_geometric(n_agents, 0.4, n),
                  diaries(n_agents, n), n_agents, trace, **overrides)
    assert {("explore", "social"), ("explore", "individual"), ("explore", "fallback"), ("return", "social"),
            ("return", "individual")} <= set(trace)


def test_edge_cases():
    lat, lng, rel = places(3, 1)
    none = np.zeros(0)
    one_agent = ([0, 0], [])
    ts = [T0 - 50, T0 + 99, T0 + 100, T0 + 5 * DAY, T0 + 10]
    diary = (ts, [0, 1, 0, 1, 1], [0], [5])
    # The first entry gives no row; entries at 99 and 100 fall in two windows; at end_ts the agent stops.
    ids, la, _, times = run(lat, lng, rel, none, one_agent, diary, 1, **settings(start_ts=T0, indipendency_window_s=100,
                                                                                 starting_locs=[1]))
    assert times == [T0, T0 + 99, T0 + 100]
    assert la[-1] == lat[1]  # abstract location 0: back to the start
    # start_ts >= end_ts: one row per agent.
    assert run(lat, lng, rel, none, ([0, 0, 0], []), (ts, [1] * 5, [0, 0], [5, 5]), 2, **settings(end_ts=T0))[3] == [T0, T0]
    # Short, inverted and missing ranges keep one row; relevances [0, 0, 5] put every drawn start at place 2.
    result = run(lat, lng, [0.0, 0.0, 5.0], none, ([0, 0, 0, 0], []), (ts, [1] * 5, [0, 3], [1, 1]), 3,
                 **settings(starting_locs_mode_relevance=True))
    assert result[0] == [1, 2, 3] and result[1] == [lat[2]] * 3
    # Decreasing neighbour ranges are empty.
    diary = diaries(2, 4)
    assert run(lat, lng, rel, none, ([0, 2, 1], [1, 0]), diary, 2, **settings()) == reference(
        lat, lng, rel, none, ([0, 2, 1], [1, 0]), diary, 2)


def test_thread_count_does_not_change_a_byte(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib
        import numpy as np
        import korvane._core as core
        rng = np.random.default_rng(8)
        n = 500
        cols = [rng.uniform(45, 46, n), rng.uniform(7, 8, n), rng.uniform(1, 500, n)]
        m = rng.exponential(size=(48, 48)) * (rng.random((48, 48)) < 0.2)
        cdf = core.markov_diary_build_cdf(core.markov_diary_normalize(m.ravel()))
        ts, locs, starts, ends = core.markov_diary_batch_generate(cdf, 24 * 10, 0, 400, 3)
        graph = core.model_social_graph_random_geometric(400, 0.08, 5)
        out = core.model_sts_epr_simulate_agents(*cols, np.zeros(0), *(np.array(g) for g in graph), ts, locs,
                                                 np.array(starts), np.array(ends), 0.6, 0.21, 0.5, 0, 10 * 86_400,
                                                 3_600, 6 * 3_600, 400, 99)
        print([hashlib.sha256(c.tobytes()).hexdigest() for c in out])
    """)


F64 = np.zeros(3)
I64 = np.array([0, 1, 2], dtype=np.int64)
TS = np.array([T0, T0 + 10], dtype=np.int64)
LOCS = np.array([0, 1], dtype=np.int32)


def call(arrow=False, **overrides):
    args = dict(latitudes=F64, longitudes=F64, relevances=F64 + 1.0, distances=np.zeros(0),
                neighbor_starts=np.array([0, 1, 2], dtype=np.int64), neighbors=np.array([1, 0], dtype=np.int64),
                diary_timestamps=TS, diary_abs_locs=LOCS, diary_starts=np.array([0, 0], dtype=np.int64),
                diary_ends=np.array([2, 2], dtype=np.int64), n_agents=2, **settings())
    args.update(overrides)
    if arrow:
        args = {k: pa.array(v) if isinstance(v, np.ndarray) else v for k, v in args.items()}
        return core.model_sts_epr_simulate_agents_arrow(**args)
    return core.model_sts_epr_simulate_agents(**args)


@pytest.mark.parametrize("arrow", [False, True])
def test_agents_whose_visit_counts_could_not_be_held_are_a_memory_error(arrow):
    # 2 x 10^5 agents keep visit counts over 10^6 places each (800 GB): refused before the first.
    agents, places = 2 * 10**5, np.zeros(10**6)
    no_diaries = np.zeros(agents, dtype=np.int64)
    with pytest.raises(MemoryError):
        call(arrow, latitudes=places, longitudes=places, relevances=places + 1.0,
             neighbor_starts=np.zeros(agents + 1, dtype=np.int64), neighbors=np.zeros(0, dtype=np.int64),
             diary_starts=no_diaries, diary_ends=no_diaries, n_agents=agents)


ERRORS = [
    (dict(latitudes=F64[:2], distances=np.zeros(8)), "^need at least 3 locations$"),
    (dict(distances=np.zeros(8), n_agents=4), r"^distances must be empty or have length n_locations\*n_locations=9, got 8$"),
    (dict(n_agents=4), r"^neighbor_starts must have length n_agents\+1=5, got 3$"),
    (dict(indipendency_window_s=0, longitudes=F64[:2]), "^indipendency_window_s must be at least 1$"),
    (dict(longitudes=F64[:2]), "^longitudes must have the same length as the coordinate arrays$"),
    (dict(relevances=np.ones(4)), "^relevances must have the same length as the coordinate arrays$"),
    (dict(neighbor_starts=np.array([0, 1, 5], dtype=np.int64)), "^neighbor_starts must not reach past the end of neighbors$"),
    (dict(neighbors=np.array([1, 7], dtype=np.int64)), "^neighbors must hold agent indices below n_agents=2, got 7$"),
    (dict(diary_ends=np.array([2, 3], dtype=np.int64)), "^diary ranges must be ordered and within diary_timestamps$"),
    (dict(diary_abs_locs=LOCS[:1]), "^diary ranges must be within diary_abs_locs$"),
]


@pytest.mark.parametrize("arrow", [False, True])
@pytest.mark.parametrize("overrides,message", ERRORS)
def test_messages_in_order(arrow, overrides, message):
    with pytest.raises(ValueError, match=message):
        call(arrow, **overrides)


def test_ranges_of_fewer_than_two_entries_are_never_read():
    result = call(diary_starts=np.array([5, 9], dtype=np.int64), diary_ends=np.array([6, 2], dtype=np.int64))
    assert result[0].tolist() == [1, 2]


CONVERSION = [
    (dict(distances=np.zeros((3, 3))), TypeError, "^argument 'distances'"),
    (dict(diary_abs_locs=LOCS.astype(np.int64)), TypeError, "^argument 'diary_abs_locs'"),
    (dict(relevances=np.zeros(6)[::2]), TypeError, "^The given array is not contiguous"),
    (dict(n_agents=2.0), TypeError, "^argument 'n_agents'"),
    (dict(master_seed=-1), OverflowError, None),
]


@pytest.mark.parametrize("overrides,error,message", CONVERSION)
def test_conversion_errors(overrides, error, message):
    with pytest.raises(error, match=message):
        call(**overrides)


@pytest.mark.parametrize("overrides,message", [
    (dict(diary_abs_locs=pa.array([0, 1], type=pa.int64())), "^expected int32 Arrow array for diary_abs_locs$"),
    (dict(distances=pa.array([None], type=pa.float64())), "^Arrow array for distances must not contain nulls$"),
])
def test_arrow_errors(overrides, message):
    with pytest.raises(ValueError, match=message):
        call(arrow=True, **overrides)


def test_a_seed_repeats_and_no_seed_differs():
    lat, lng, rel = places(60, 2)
    graph = core.model_social_graph_random_geometric(20, 0.4, 2)
    diary = diaries(20, 2)
    first = run(lat, lng, rel, np.zeros(0), graph, diary, 20, **settings(master_seed=None))
    second = run(lat, lng, rel, np.zeros(0), graph, diary, 20, **settings(master_seed=None))
    assert first != second
    assert run(lat, lng, rel, np.zeros(0), graph, diary, 20, **settings()) == run(
        lat, lng, rel, np.zeros(0), graph, diary, 20, **settings())
