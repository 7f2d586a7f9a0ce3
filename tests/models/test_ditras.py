"""DITRAS agents: bit-equal to the Python transcription on runs that reach every fallback, edge
cases, errors in order."""

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from models.ditras_reference import simulate_agents
from models.epr_reference import GravityRows

T0 = 1_700_000_000
DTYPES = (np.int64, np.float64, np.float64, np.int64)
ARROW_TYPES = (pa.int64(), pa.float64(), pa.float64(), pa.int64())


def places(n, seed):
    rng = np.random.default_rng(seed)
    return rng.uniform(45.0, 46.0, n), rng.uniform(7.0, 8.0, n), rng.uniform(1.0, 500.0, n)


def diaries(n_agents, seed, length=24 * 10, spd=24):
    """A batch walked from a random chain, with its index lists as int64 arrays."""
    rng = np.random.default_rng(seed)
    s = 2 * spd
    m = rng.exponential(size=(s, s)) * (rng.random((s, s)) < 0.2)
    cdf = core.markov_diary_build_cdf(core.markov_diary_normalize(m.ravel()))
    ts, locs, starts, ends = core.markov_diary_batch_generate(cdf, length, T0, n_agents, seed)
    return ts, locs, np.asarray(starts, dtype=np.int64), np.asarray(ends, dtype=np.int64)


def settings(**overrides):
    s = dict(deterrence_type="power_law", deterrence_arg=-2.0, origin_exp=1.0, destination_exp=1.0, rho=0.6,
             gamma=0.21, start_ts=T0, end_ts=T0 + 8 * 86_400, master_seed=5)
    s.update(overrides)
    return s


def run(lat, lng, rel, ts, locs, starts, ends, n_agents, arrow=False, **kwargs):
    columns = [np.asarray(c, dtype=np.float64) for c in (lat, lng, rel)]
    diary = [np.asarray(ts, dtype=np.int64), np.asarray(locs, dtype=np.int32), np.asarray(starts, dtype=np.int64),
             np.asarray(ends, dtype=np.int64)]
    if kwargs.get("starting_locs") is not None:
        kwargs["starting_locs"] = np.asarray(kwargs["starting_locs"], dtype=np.int64)
    if arrow:
        if kwargs.get("starting_locs") is not None:
            kwargs["starting_locs"] = pa.array(kwargs["starting_locs"])
        result = core.model_ditras_simulate_agents_arrow(*(pa.array(c) for c in columns + diary),
                                                         n_agents=n_agents, **kwargs)
        assert tuple(pa.array(c).type for c in result) == ARROW_TYPES
        return [pa.array(c).to_pylist() for c in result]
    result = core.model_ditras_simulate_agents(*columns, *diary, n_agents=n_agents, **kwargs)
    assert tuple(c.dtype for c in result) == DTYPES
    return [c.tolist() for c in result]


def reference(lat, lng, rel, ts, locs, starts, ends, n_agents, trace=None, starting_locs=None, **kwargs):
    s = settings(**kwargs)
    rows = GravityRows(lat, lng, rel, s["deterrence_type"], s["deterrence_arg"], s["origin_exp"],
                       s["destination_exp"])
    clamp = lambda values: None if values is None else [max(int(v), 0) for v in values]  # noqa: E731
    return [list(c) for c in simulate_agents(
        lat, lng, rows, np.asarray(ts).tolist(), np.asarray(locs).tolist(), clamp(starts), clamp(ends), s["rho"],
        s["gamma"], s["start_ts"], s["end_ts"], n_agents, s["master_seed"], clamp(starting_locs), trace)]


RUNS = [
    pytest.param(12, {}, id="power-law"),
    pytest.param(12, dict(deterrence_type="exponential", deterrence_arg=0.05, rho=0.2, gamma=0.6), id="returns"),
    pytest.param(6, dict(rho=1.0, gamma=0.0), id="visits-everything"),  # then only returns, no choice draw
    pytest.param(12, dict(starting_locs=[3, -3, 10**6, 0, 5, 5, 7, 1, 2], master_seed=2**64 - 1), id="given-starts"),
    pytest.param(1, {}, id="one-place"),  # nothing to explore or return to: stays
]


@pytest.mark.parametrize("n,overrides", RUNS)
def test_small_runs_equal_the_transcription_and_the_arrow_form(n, overrides):
    lat, lng, rel = places(n, n)
    ts, locs, starts, ends = diaries(9, n)
    expected = reference(lat, lng, rel, ts, locs, starts, ends, 9, **overrides)
    assert run(lat, lng, rel, ts, locs, starts, ends, 9, **settings(**overrides)) == expected
    assert run(lat, lng, rel, ts, locs, starts, ends, 9, arrow=True, **settings(**overrides)) == expected


def test_every_fallback_is_reached_and_matches():
    # Relevances near the largest double overflow every row's total: rows are empty, exploration
    # finds nothing, and an agent that has only been at its start takes a uniform unvisited place.
    big = 1.5e308
    lat, lng, _ = places(5, 1)
    rel = np.array([big, big, big, 1.0, 1.0])
    ts, locs, starts, ends = diaries(6, 3, length=24 * 5)
    kwargs = dict(deterrence_type="exponential", deterrence_arg=0.0, origin_exp=0.0)
    trace = []
    expected = reference(lat, lng, rel, ts, locs, starts, ends, 6, trace, **kwargs)
    assert run(lat, lng, rel, ts, locs, starts, ends, 6, **settings(**kwargs)) == expected
    lat1, lng1, rel1 = places(1, 2)
    expected1 = reference(lat1, lng1, rel1, ts, locs, starts, ends, 6, trace)
    assert run(lat1, lng1, rel1, ts, locs, starts, ends, 6, **settings()) == expected1
    lat, lng, rel = places(8, 3)
    expected = reference(lat, lng, rel, ts, locs, starts, ends, 6, trace, rho=0.9)
    assert run(lat, lng, rel, ts, locs, starts, ends, 6, **settings(rho=0.9)) == expected
    assert {"explore", "return", "uniform", "stay"} <= set(trace)


def test_agents_do_not_depend_on_how_many_run_with_them():
    lat, lng, rel = places(30, 4)
    ts, locs, starts, ends = diaries(20, 4)
    many = run(lat, lng, rel, ts, locs, starts, ends, 20, **settings())
    few = run(lat, lng, rel, ts, locs, starts, ends, 7, **settings())
    k = many[0].index(8)
    assert [c[:k] for c in many] == few


def test_without_a_seed_each_call_draws_its_own():
    lat, lng, rel = places(200, 5)
    ts, locs, starts, ends = diaries(20, 5)
    first = run(lat, lng, rel, ts, locs, starts, ends, 20, **settings(master_seed=None))
    second = run(lat, lng, rel, ts, locs, starts, ends, 20, **settings(master_seed=None))
    assert first[0] == second[0] and first[1:] != second[1:]


LAT, LNG, REL = places(4, 9)


def rows_of(ts, locs, starts, ends, n_agents=1, lat=LAT, lng=LNG, rel=REL, **overrides):
    return run(lat, lng, rel, ts, locs, starts, ends, n_agents, **settings(**overrides))


def test_diary_edge_cases():
    t = [T0 + 60 * k for k in range(6)]
    # The first entry of a range gives no row; the start row takes its place at start_ts.
    ids, la, ln, times = rows_of(t, [3, 0, 0, 0, 0, 0], [0], [6], starting_locs=[2], start_ts=5)
    assert ids == [1] * 6 and times == [5] + t[1:] and la == [LAT[2]] * 6 and ln == [LNG[2]] * 6
    # The first entry at or after end_ts ends the agent, even before smaller times.
    times = rows_of([T0, T0 + 10, T0 + 99, T0 + 5], [0, 0, 0, 0], [0], [4], end_ts=T0 + 99)[3]
    assert times == [T0, T0 + 10]
    # start_ts at or after end_ts: the start row and the entries before end_ts are still written.
    times = rows_of([0, 1, 2], [0, 0, 0], [0], [3], start_ts=T0, end_ts=2)[3]
    assert times == [T0, 1]
    # Ranges of fewer than two entries, and negative ends clamped to 0, give the start row alone.
    result = rows_of([T0, T0 + 1], [0, 0], [0, 1, -4], [1, 1, -7], n_agents=3)
    assert result[0] == [1, 2, 3] and result[3] == [T0] * 3
    # A start beyond the places is the last place; a negative one the first.
    la = rows_of([T0], [0], [0, 0], [1, 1], n_agents=2, starting_locs=[99, -1])[1]
    assert la == [LAT[3], LAT[0]]
    # Overlapping ranges and entries before start_ts are used as they come.
    result = rows_of([10, 20, 30], [0, 1, 1], [0, 0], [3, 2], n_agents=2, start_ts=T0)
    assert result[0] == [1, 1, 1, 2, 2] and result[3] == [T0, 20, 30, T0, 20]


def test_no_agents_or_no_places_give_empty_columns():
    empty = [[], [], [], []]
    assert rows_of([T0], [0], [0], [1], n_agents=0) == empty
    assert rows_of([T0], [0], [], [], n_agents=0, lat=[], lng=[], rel=[]) == empty
    assert rows_of([T0, T0], [0, 1], [0], [2], n_agents=1, lat=[], lng=[], rel=[], master_seed=None) == empty
    with pytest.raises(ValueError, match="^diary ranges must be ordered"):
        rows_of([T0], [0], [0], [2], n_agents=1, lat=[], lng=[], rel=[])


def test_thread_count_does_not_change_a_byte(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib
        import numpy as np
        import korvane._core as core
        rng = np.random.default_rng(8)
        n = 3_000
        cols = [rng.uniform(45, 46, n), rng.uniform(7, 8, n), rng.uniform(1, 500, n)]
        m = rng.exponential(size=(48, 48)) * (rng.random((48, 48)) < 0.2)
        cdf = core.markov_diary_build_cdf(core.markov_diary_normalize(m.ravel()))
        ts, locs, starts, ends = core.markov_diary_batch_generate(cdf, 24 * 20, 0, 1_000, 3)
        out = core.model_ditras_simulate_agents(*cols, ts, locs, np.array(starts), np.array(ends), "power_law", -2.0,
                                                1.0, 1.0, 0.6, 0.21, 0, 20 * 86_400, 1_000, 99)
        print([hashlib.sha256(c.tobytes()).hexdigest() for c in out])
    """)


def test_rows_beyond_memory_are_a_memory_error():
    ts = np.arange(10**6, dtype=np.int64)
    with pytest.raises(MemoryError):
        core.model_ditras_simulate_agents(LAT, LNG, REL, ts, np.zeros(10**6, dtype=np.int32),
                                          np.zeros(10**5, dtype=np.int64), np.full(10**5, 10**6, dtype=np.int64),
                                          "power_law", -2.0, 1.0, 1.0, 0.6, 0.2, 0, 2**62, 10**5, 1)


# ---- errors ----

F64 = np.zeros(3)
TS = np.zeros(2, dtype=np.int64)
LOCS = np.zeros(2, dtype=np.int32)
IDX = np.array([0], dtype=np.int64)
END = np.array([2], dtype=np.int64)


def call(arrow=False, **overrides):
    args = dict(latitudes=F64, longitudes=F64, relevances=F64, diary_timestamps=TS, diary_abs_locs=LOCS,
                diary_starts=IDX, diary_ends=END, deterrence_type="power_law", deterrence_arg=-2.0, origin_exp=1.0,
                destination_exp=1.0, rho=0.6, gamma=0.2, start_ts=0, end_ts=100, n_agents=1, master_seed=1)
    args.update(overrides)
    if arrow:
        args = {k: pa.array(v) if isinstance(v, np.ndarray) else v for k, v in args.items()}
        return core.model_ditras_simulate_agents_arrow(**args)
    return core.model_ditras_simulate_agents(**args)


ORDERED = "^diary ranges must be ordered and within diary_timestamps$"
ERRORS = [
    (dict(longitudes=F64[:2], relevances=F64[:1]), ValueError,
     "^longitudes must have the same length as the coordinate arrays$"),
    (dict(relevances=F64[:2], n_agents=0), ValueError, "^relevances must have the same length as the coordinate"),
    (dict(diary_ends=IDX[:0], starting_locs=IDX[:0]), ValueError, "^diary_starts/diary_ends must have at least 1 entries$"),
    (dict(starting_locs=IDX[:0], diary_starts=np.array([1], dtype=np.int64)), ValueError,
     "^starting_locs must have at least 1 entries$"),
    (dict(diary_starts=np.array([1], dtype=np.int64), diary_ends=np.array([-1], dtype=np.int64)), ValueError, ORDERED),
    (dict(diary_ends=np.array([3], dtype=np.int64)), ValueError, ORDERED),
    (dict(diary_abs_locs=LOCS[:1]), ValueError, "^diary ranges must be within diary_abs_locs$"),
    (dict(diary_starts=np.array([0, 5], dtype=np.int64), diary_ends=np.array([2, 9], dtype=np.int64)), None, None),
]


@pytest.mark.parametrize("arrow", [False, True])
@pytest.mark.parametrize("overrides,error,message", ERRORS)
def test_core_messages_in_order(arrow, overrides, error, message):
    if error is None:  # ranges past the first n_agents are never read
        assert len(call(arrow, **overrides)[0]) == 2
    else:
        with pytest.raises(error, match=message):
            call(arrow, **overrides)


STRIDED = np.zeros(6)[::2]
NUMPY_ERRORS = [
    (dict(latitudes=F64.astype(np.float32)), TypeError, "^argument 'latitudes'"),
    (dict(diary_timestamps=TS.astype(np.int32)), TypeError, "^argument 'diary_timestamps'"),
    (dict(starting_locs=IDX.astype(np.int32)), TypeError, "^argument 'starting_locs'"),
    (dict(relevances=STRIDED), TypeError, "^The given array is not contiguous or is misaligned.$"),
    (dict(latitudes=STRIDED[:0], longitudes=F64[:0], relevances=F64[:0]), None, None),  # empty views pass
    (dict(n_agents=-1), OverflowError, None),
    (dict(master_seed=2**64), OverflowError, None),
    (dict(n_agents=1.0), TypeError, "^argument 'n_agents'"),
    (dict(deterrence_type=3), TypeError, "^argument 'deterrence_type'"),
]


@pytest.mark.parametrize("overrides,error,message", NUMPY_ERRORS)
def test_numpy_errors(overrides, error, message):
    if error is None:
        assert call(**overrides)[0].size == 0
    else:
        with pytest.raises(error, match=message):
            call(**overrides)


ARROW_ERRORS = [
    (dict(diary_abs_locs=pa.array([0, 0], type=pa.int64())), "^expected int32 Arrow array for diary_abs_locs$"),
    (dict(latitudes=pa.array([0.0, None, 1.0])), "^Arrow array for latitudes must not contain nulls$"),
    (dict(diary_ends=pa.array([2], type=pa.uint64())), "^expected int64 Arrow array for diary_ends$"),
    (dict(starting_locs=pa.array([None], type=pa.int64())), "^Arrow array for starting_locs must not contain nulls$"),
]


@pytest.mark.parametrize("overrides,message", ARROW_ERRORS)
def test_arrow_errors(overrides, message):
    with pytest.raises(ValueError, match=message):
        call(arrow=True, **overrides)


def test_arrow_arguments_must_export_arrow():
    with pytest.raises(ValueError, match="^Expected object with __arrow_c_array__ method"):
        call(arrow=True, diary_starts=[0])
