"""Markov diary chains: counting, rows, the fit against pandas, the walk and the batch against the
transcription, errors."""

import time

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from models import markov_diary_reference as ref

T0 = 1_700_000_000
I64_MAX = (1 << 63) - 1
HOUR_NS = 3_600_000_000_000


def transitions(values, shift, spd=4):
    counts = np.zeros((2 * spd) ** 2)
    out = core.markov_diary_update_chain(np.asarray(values, dtype=np.uint64), shift, counts, slots_per_day=spd)
    return {int(k): float(out[k]) for k in np.flatnonzero(out)}


@pytest.mark.parametrize("values,shift,expected", [
    ([1, 1, 2, 2, 1], 0, {11: 1.0, 30: 1.0, 49: 1.0}),
    ([1, 1, 2, 2, 1], 3, {57: 1.0, 12: 1.0, 39: 1.0}),  # (3, base) -> (0, base) first
    ([1, 2], 0, {10: 1.0}),
    ([2, 2, 2, 1], 0, {4: 1.0, 39: 1.0}),  # starts away: (0, away) -> (2, away) -> (3, base)
    ([1, 2, 3, 1], 0, {10: 1.0, 20: 1.0, 39: 1.0}),  # a move between two away places
    ([1, 1, 3, 3, 3], 0, {11: 1.0, 24: 1.0}),  # a final away run lands in its last slot
    ([7, 7, 7, 7, 7, 7], 0, {2: 1.0}),  # one stay filling the line: (0, away) -> (1, away) a day on
    ([1] * 8, 2**64 - 1, {57: 2.0, 11: 2.0, 29: 2.0, 47: 1.0}),  # shift wraps: slots 3, 0, 1, 2, 3, 0, 1
    ([1], 0, {}),
    ([], 0, {}),
])
def test_update_chain_cases(values, shift, expected):
    assert transitions(values, shift) == expected


def test_update_chain_matches_the_transcription_and_accumulates():
    rng = np.random.default_rng(3)
    counts = np.zeros(48 * 48 + 5)  # a longer counts array is accepted, its tail untouched
    counts[-5:] = 9.0
    expected = counts.tolist()
    for _ in range(40):
        values = rng.choice([1, 1, 1, 2, 3, 4], size=rng.integers(0, 60)).astype(np.uint64)
        shift = int(rng.integers(0, 2**63))
        before = counts.copy()
        updated = core.markov_diary_update_chain(values, shift, counts)
        assert np.array_equal(counts, before)  # the argument is left alone
        counts = updated
        ref.update_chain_counts(values.tolist(), shift, expected, 24)
    assert counts.tolist() == expected


@pytest.mark.parametrize("function,matrix,spd,expected", [
    ("normalize", [1.0, 3.0], 1, [0.25, 0.75]),
    ("normalize", [0.0, 0.0, -1.0, 1.0], 1, [0.0, 0.0, -1.0, 1.0]),  # zero and cancelling rows stay
    ("normalize", [np.nan, 1.0, 2.0, 2.0], 1, [np.nan, 1.0, 0.5, 0.5]),
    ("normalize", [2.0] * 48 + [1.0, 3.0], 24, [1 / 48] * 48 + [0.25, 0.75]),  # a short last row
    ("normalize", [1.0, 1.0, 2.0], 2**63, [0.25, 0.25, 0.5]),  # a row longer than the array: one row
    ("normalize", [1.0, 1.0], 2**64 - 1, [0.5, 0.5]),
    ("build_cdf", [0.25, 0.75, 0.5, 0.5], 1, [0.25, 1.0, 0.5, 1.0]),
    ("build_cdf", [1.0] * 50, 24, list(map(float, range(1, 49))) + [1.0, 2.0]),
    ("build_cdf", [1.0, np.nan, 1.0], 2**63, [1.0, np.nan, np.nan]),
    ("build_cdf", [], 24, []),
])
def test_row_operations(function, matrix, spd, expected):
    out = getattr(core, f"markov_diary_{function}")(np.asarray(matrix, dtype=np.float64), spd)
    assert out.dtype == np.float64
    np.testing.assert_array_equal(out, np.asarray(expected, dtype=np.float64))


@pytest.mark.parametrize("spd,value", [(24, 1 / 48), (12, 1 / 24)])
def test_normalize_default_and_other_row_lengths(spd, value):
    out = core.markov_diary_normalize(np.ones(2304), slots_per_day=spd)
    assert np.all(out == value)


def test_rows_equal_sequential_sums_and_cumsum_bit_for_bit():
    rng = np.random.default_rng(5)
    for spd, size in [(24, 2304), (3, 40), (7, 196)]:
        m = rng.exponential(size=size) * (rng.random(size) < 0.6)
        assert core.markov_diary_normalize(m, spd).tolist() == ref.normalize(m.tolist(), spd)
        assert core.markov_diary_build_cdf(m, spd).tolist() == ref.build_cdf(m.tolist(), spd)


# ---- the fit ----

def fit(uids, ts, locs, n_individuals, spd=24, arrow=False):
    columns = [np.asarray(c, dtype=np.int64) for c in (uids, ts, locs)]
    if arrow:
        out = core.markov_diary_fit_from_arrow(*(pa.array(c) for c in columns), n_individuals, spd)
        assert pa.array(out).type == pa.float64()
        return pa.array(out).to_numpy()
    out = core.markov_diary_fit_from_arrays(*columns, n_individuals, spd)
    assert out.dtype == np.float64
    return out


def rows_with_mass(chain, spd=24):
    """{row: first column with mass} of a cumulative chain whose rows hold a single transition."""
    s = 2 * spd
    m = chain.reshape(s, s)
    return {r: int(np.argmax(m[r] > 0)) for r in range(s) if m[r, -1] > 0}


def test_fit_example():
    hours = [0, 1, 2, 3, 4]
    locs = [5, 5, 5, 9, 5]
    chain = fit([0] * 5, [h * HOUR_NS for h in hours], locs, 1)
    # (0, base) -> (1, base) -> (2, base) -> (3, away) -> (4, base)
    assert rows_with_mass(chain) == {1: 3, 3: 5, 5: 6, 6: 9}
    m = chain.reshape(48, 48)
    assert m[5].tolist() == [0.0] * 6 + [1.0] * 42


@pytest.mark.parametrize("uids,ts,locs,n_individuals", [
    ([], [], [], 5),
    ([0, 0], [0, HOUR_NS], [1, 2], 0),
    ([3, 3], [0, HOUR_NS], [1, 2], 3),  # every user at or above n_individuals
    ([0, 1], [0, HOUR_NS], [1, 2], 5),  # one row per user
    ([0, 0, 0], [0, 10, HOUR_NS - 1], [1, 2, 1], 5),  # all rows in one slot
])
def test_fits_without_transitions_are_all_zero(uids, ts, locs, n_individuals):
    chain = fit(uids, ts, locs, n_individuals)
    assert chain.shape == (2304,) and not chain.any()


def test_fit_fills_a_gap_and_places_negative_times_by_floor():
    # Hour 0 of one day and hour 0 three days later: 72 base steps, one through every hour.
    chain = fit([0, 0], [0, 72 * HOUR_NS], [4, 4], 1)
    assert rows_with_mass(chain) == {2 * k + 1: 2 * ((k + 1) % 24) + 1 for k in range(24)}
    # -1 ns lies in the last slot of the previous day.
    chain = fit([0, 0], [-1, 0], [4, 4], 1)
    assert rows_with_mass(chain) == {47: 1}


def test_equal_counts_make_the_earlier_row_in_the_input_the_base():
    # Location 7 (hours 2, 3) comes first in the input, location 3 (hours 0, 1) first in time.
    chain = fit([0] * 4, [2 * HOUR_NS, 3 * HOUR_NS, 0, HOUR_NS], [7, 7, 3, 3], 1)
    # 3 away: (0, away) -> (1, away), (1, away) -> (2, base), (2, base) -> (3, base)
    assert rows_with_mass(chain) == {0: 2, 2: 5, 5: 7}


def population(seed, n_users, rows_per_user, spread_days):
    rng = np.random.default_rng(seed)
    uids = np.repeat(np.arange(n_users), rows_per_user)
    n = uids.size
    ts = rng.integers(-spread_days * 86_400 * 10**9, spread_days * 86_400 * 10**9, n)
    # A few wide gaps, exact slot boundaries and negative times.
    ts[::7] = (ts[::7] // HOUR_NS) * HOUR_NS
    ts[::11] += 40 * 86_400 * 10**9
    homes = rng.integers(0, 4, n_users)
    locs = np.where(rng.random(n) < 0.5, homes[uids], rng.integers(0, 9, n))
    order = rng.permutation(n)
    return uids[order], ts[order], locs[order]


@pytest.mark.parametrize("spd", [24, 7, 48, 1])
def test_fit_equals_the_pandas_transcription_bit_for_bit(spd):
    uids, ts, locs = population(spd, 12, 25, 4)
    expected = ref.fit(uids, ts, locs, 10, spd)  # users 10 and 11 are ignored
    assert fit(uids, ts, locs, 10, spd).tolist() == expected
    assert fit(uids, ts, locs, 10, spd, arrow=True).tolist() == expected


# ---- the walk ----

def walk_example_matrix():
    m = np.zeros((48, 48))
    m[1, 6] = 1.0  # (0, base) -> (3, away)
    m[6, 9] = 1.0  # (3, away) -> (4, base)
    return core.markov_diary_build_cdf(m.ravel())


def generate(cdf, diary_length, start_ts, seed, spd=24):
    ts, locs = core.markov_diary_generate(np.asarray(cdf, dtype=np.float64), diary_length, start_ts, seed, spd)
    assert ts.dtype == np.int64 and locs.dtype == np.int32
    return ts.tolist(), locs.tolist()


def test_walk_example_makes_two_draws():
    cdf = walk_example_matrix()
    draws = []
    expected = ([T0, T0 + 3600, T0 + 14400], [0, 1, 0])
    assert ref.generate(cdf.tolist(), 10, T0, 4, 24, draws) == expected
    assert draws == [1, 6]
    assert generate(cdf, 10, T0, 4) == expected


def test_a_same_slot_away_step_counts_a_whole_day():
    m = np.zeros((48, 48))
    m[1, 46] = 1.0  # (0, base) -> (23, away)
    m[46, 46] = 1.0  # (23, away) -> (23, away): 24 entries
    cdf = core.markov_diary_build_cdf(m.ravel())
    ts, locs = generate(cdf, 100, T0, 1)
    assert locs == [0, 1, 2, 3, 4, 5]
    assert ts == [T0, T0 + 3600, T0 + 24 * 3600, T0 + 48 * 3600, T0 + 72 * 3600, T0 + 96 * 3600]
    assert (ts, locs) == tuple(ref.generate(cdf.tolist(), 100, T0, 1, 24))


@pytest.mark.parametrize("cdf,diary_length,expected", [
    (walk_example_matrix(), 0, ([], [])),
    (walk_example_matrix(), 1, ([T0], [0])),
    (None, 50, ([T0], [0])),  # all zero: the walk moves on without a draw
])
def test_short_and_empty_walks(cdf, diary_length, expected):
    cdf = np.zeros(2304) if cdf is None else cdf
    assert generate(cdf, diary_length, T0, 9) == expected


def random_chain(seed, spd, zero_rows=0.3):
    rng = np.random.default_rng(seed)
    s = 2 * spd
    m = rng.exponential(size=(s, s)) * (rng.random((s, s)) < 0.3)
    m[rng.random(s) < zero_rows] = 0.0
    return core.markov_diary_build_cdf(core.markov_diary_normalize(m.ravel(), spd), spd)


@pytest.mark.parametrize("spd,diary_length,start_ts", [
    (24, 24 * 30, T0), (7, 100, -5_000), (48, 333, T0), (1, 40, 0), (26, 77, I64_MAX - 50_000),  # wraps
])
def test_walk_equals_the_transcription(spd, diary_length, start_ts):
    cdf = random_chain(spd, spd)
    for seed in (0, 1, 2**64 - 1, 12345):
        assert generate(cdf, diary_length, start_ts, seed, spd) == ref.generate(cdf.tolist(), diary_length, start_ts,
                                                                                 seed, spd)


@pytest.mark.parametrize("spd,zero_rows", [(24, 0.9), (5, 0.97), (3, 1.0)])
def test_runs_of_base_rows_without_mass_walk_like_the_transcription(spd, zero_rows):
    # Mostly empty rows: the walk crosses long runs of base rows without mass, some of them a day or more.
    cdf = random_chain(100 + spd, spd, zero_rows)
    for seed in range(4):
        assert generate(cdf, 24 * 20, T0, seed, spd) == ref.generate(cdf.tolist(), 24 * 20, T0, seed, spd)


def test_a_fitted_chain_walks_like_the_transcription():
    uids, ts, locs = population(2, 30, 40, 6)
    cdf = fit(uids, ts, locs, 30)
    for seed in range(5):
        assert generate(cdf, 24 * 14, T0, seed) == ref.generate(cdf.tolist(), 24 * 14, T0, seed, 24)


def test_a_walk_leaving_the_matrix_is_an_error_with_the_exact_size():
    spd = 86_401
    m = np.zeros(4)  # rows 0 and 1 of a two-state matrix, read only as far as the walk goes
    with pytest.raises(ValueError, match=rf"^cdf_matrix must have length {4 * spd * spd} but got 4$"):
        generate(m, 3, T0, 1, spd)


def test_zero_step_keeps_every_entry_at_start_ts():
    spd = 100_000
    s = 2 * spd
    # Only rows 1 and 2 are read: (0, base) -> (1, away), then the empty row moves on to (2, away),
    # whose entry is cut.
    row1 = np.zeros(s)
    row1[2:] = 1.0
    m = np.concatenate([np.zeros(s), row1, np.zeros(s)])
    ts, locs = generate(m, 2, T0, 3, spd)
    assert ts == [T0, T0] and locs == [0, 1]


# ---- the batch ----

def batch(cdf, diary_length, start_ts, n_agents, seed, spd=24, arrow=False):
    if arrow:
        out = core.markov_diary_batch_generate_arrow(None if cdf is None else pa.array(cdf), diary_length, start_ts,
                                                     n_agents, seed, spd)
        assert pa.array(out[0]).type == pa.int64() and pa.array(out[1]).type == pa.int32()
        return pa.array(out[0]).to_pylist(), pa.array(out[1]).to_pylist(), out[2], out[3]
    out = core.markov_diary_batch_generate(cdf, diary_length, start_ts, n_agents, seed, spd)
    assert out[0].dtype == np.int64 and out[1].dtype == np.int32
    assert isinstance(out[2], list) and isinstance(out[3], list)
    return out[0].tolist(), out[1].tolist(), out[2], out[3]


@pytest.mark.parametrize("arrow", [False, True])
def test_batch_without_a_matrix_stays_at_base(arrow):
    assert batch(None, 24, T0, 3, 7, arrow=arrow) == ([T0] * 3, [0] * 3, [0, 1, 2], [1, 2, 3])
    assert batch(None, 0, T0, 2, 7, arrow=arrow) == ([], [], [0, 0], [0, 0])
    assert batch(None, 24, T0, 0, 7, arrow=arrow) == ([], [], [], [])


def test_batch_agents_are_seeded_walks_and_do_not_depend_on_the_batch_size():
    cdf = random_chain(11, 24)
    ts, locs, starts, ends = batch(cdf, 24 * 7, T0, 40, 2**63 + 5)
    assert starts[0] == 0 and ends[-1] == len(ts) and starts[1:] == ends[:-1]
    for i in range(40):
        one = generate(cdf, 24 * 7, T0, ref.diary_agent_seed(2**63 + 5, i))
        assert (ts[starts[i]:ends[i]], locs[starts[i]:ends[i]]) == one
    small = batch(cdf, 24 * 7, T0, 9, 2**63 + 5)
    assert small[0] == ts[:ends[8]] and small[1] == locs[:ends[8]]
    assert batch(cdf, 24 * 7, T0, 40, 2**63 + 5, arrow=True) == (ts, locs, starts, ends)


def test_batch_without_a_matrix_does_not_walk_its_slots():
    # A walk of the always-at-base chain would take 10^3 x 10^8 draws.
    assert batch(None, 10**8, T0, 1000, 3)[:2] == ([T0] * 1000, [0] * 1000)


def test_an_empty_matrix_is_a_given_matrix_not_none():
    with pytest.raises(ValueError, match="^cdf_matrix must have length 2304 but got 0$"):
        core.markov_diary_batch_generate(np.zeros(0), 3, T0, 1, 1)


def test_thread_count_does_not_change_a_byte(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib
        import numpy as np
        import korvane._core as core
        rng = np.random.default_rng(4)
        n = 200_000
        uids = rng.integers(0, 3_000, n)
        ts = rng.integers(0, 20 * 86_400 * 10**9, n)
        locs = np.where(rng.random(n) < 0.6, uids % 5, rng.integers(0, 40, n))
        chain = core.markov_diary_fit_from_arrays(uids, ts, locs, 3_000)
        out = core.markov_diary_batch_generate(chain, 24 * 20, 0, 2_000, 77)
        print(hashlib.sha256(chain.tobytes()).hexdigest())
        print(hashlib.sha256(out[0].tobytes() + out[1].tobytes() + np.asarray(out[2]).tobytes()).hexdigest())
    """)


# ---- errors ----

U64 = np.zeros(3, dtype=np.uint64)
F64 = np.zeros(2304)
I64 = np.zeros(3, dtype=np.int64)
STRIDED = np.zeros(4608)[::2]
NOT_CONTIGUOUS = "^The given array is not contiguous or is misaligned.$"

NUMPY_ERRORS = [
    ("update_chain", (I64, 0, F64), TypeError, "^argument 'values'"),
    ("update_chain", (U64, 0, F64.astype(np.float32)), TypeError, "^argument 'counts'"),
    ("update_chain", (U64, -1, F64), OverflowError, None),
    ("update_chain", (np.zeros(6, dtype=np.uint64)[::2], 0, F64), TypeError, NOT_CONTIGUOUS),
    ("update_chain", (U64, 0, STRIDED), TypeError, NOT_CONTIGUOUS),
    ("update_chain", (U64, 0, np.zeros(2303)), ValueError, "^counts must have length 2304 but got 2303$"),
    ("update_chain", (np.zeros(0, dtype=np.uint64), 0, np.zeros(2303)), ValueError, "^counts must have length 2304"),
    ("update_chain", (U64, 0, F64, 2**63), ValueError,
     "^counts must have length 340282366920938463463374607431768211456 but got 2304$"),
    ("normalize", (STRIDED,), TypeError, NOT_CONTIGUOUS),
    ("build_cdf", (STRIDED,), TypeError, NOT_CONTIGUOUS),
    ("normalize", (F64.astype(np.float32),), TypeError, "^argument 'counts'"),
    ("build_cdf", (F64.reshape(48, 48),), TypeError, "^argument 'probs'"),
    ("generate", (STRIDED, 5, T0, 1), TypeError, NOT_CONTIGUOUS),
    ("generate", (np.zeros(100), 5, T0, 1), ValueError, "^cdf_matrix must have length 2304 but got 100$"),
    ("generate", (F64, 5, 1.5, 1), TypeError, "^argument 'start_ts'"),
    ("batch_generate", (STRIDED, 5, T0, 2, 1), TypeError, NOT_CONTIGUOUS),
    ("batch_generate", ([0.0], 5, T0, 2, 1), TypeError, "^argument 'cdf_matrix'"),
    ("batch_generate", (np.zeros(2000), 48, T0, 2, 1), ValueError, "^cdf_matrix must have length 2304 but got 2000$"),
    ("fit_from_arrays", (I64, I64, I64[:2], 3), ValueError,
     "^uids, timestamps_ns, and loc_codes must have the same length$"),
    ("fit_from_arrays", (I64 - 1, I64, I64, 3), ValueError, "^uids must contain non-negative factorized codes$"),
    ("fit_from_arrays", (I64, I64, I64 - 1, 3), ValueError, "^loc_codes must contain non-negative factorized codes$"),
    ("fit_from_arrays", (U64, I64, I64, 3), TypeError, "^argument 'uids'"),
    ("fit_from_arrays", (I64, np.zeros(6, dtype=np.int64)[::2], I64, 3), TypeError, NOT_CONTIGUOUS),
    ("fit_from_arrays", (I64, I64, I64, 3, 86_401), ValueError, "^slots_per_day must be at most 86400$"),
]


@pytest.mark.parametrize("function,args,error,message", NUMPY_ERRORS)
def test_numpy_errors(function, args, error, message):
    with pytest.raises(error, match=message):
        getattr(core, f"markov_diary_{function}")(*args)


ARROW_I64 = pa.array([0, 1], type=pa.int64())
ARROW_ERRORS = [
    ("fit_from_arrow", (pa.array([0, 1], type=pa.int32()), ARROW_I64, ARROW_I64, 2),
     "^expected int64 Arrow array for uids$"),
    ("fit_from_arrow", (ARROW_I64, ARROW_I64, pa.array([0, None], type=pa.int64()), 2),
     "^Arrow array for loc_codes must not contain nulls$"),
    ("fit_from_arrow", (ARROW_I64, ARROW_I64, pa.array([0]), 2),
     "^uids, timestamps_ns, and loc_codes must have the same length$"),
    ("batch_generate_arrow", (pa.array([0.0], type=pa.float32()), 3, T0, 1, 1),
     "^expected float64 Arrow array for cdf_matrix$"),
    ("batch_generate_arrow", (pa.array([0.0, None]), 3, T0, 1, 1),
     "^Arrow array for cdf_matrix must not contain nulls$"),
]


@pytest.mark.parametrize("function,args,message", ARROW_ERRORS)
def test_arrow_errors(function, args, message):
    with pytest.raises(ValueError, match=message):
        getattr(core, f"markov_diary_{function}")(*args)


def test_arrow_arguments_must_export_arrow():
    with pytest.raises(ValueError, match="^Expected object with __arrow_c_array__ method"):
        core.markov_diary_fit_from_arrow(ARROW_I64, [0, 1], ARROW_I64, 2)


ZERO_SLOTS = [
    ("update_chain", (np.zeros(1, dtype=np.uint64), 0, F64)),  # also with fewer than two values
    ("normalize", (F64,)),
    ("build_cdf", (np.zeros(0),)),
    ("fit_from_arrays", (I64, I64, I64, 3)),
    ("fit_from_arrays", (I64[:0], I64[:0], I64[:0], 3)),
    ("fit_from_arrow", (ARROW_I64, ARROW_I64, ARROW_I64, 2)),
    ("generate", (F64, 0, T0, 1)),
    ("batch_generate", (None, 0, T0, 0, 1)),
    ("batch_generate_arrow", (pa.array(F64), 5, T0, 2, 1)),
]


@pytest.mark.parametrize("function,args", ZERO_SLOTS)
def test_zero_slots_per_day_is_rejected_everywhere(function, args):
    with pytest.raises(ValueError, match="^slots_per_day must be at least 1$"):
        getattr(core, f"markov_diary_{function}")(*args, slots_per_day=0)


def test_chains_too_large_to_hold_are_a_memory_error():
    with pytest.raises(MemoryError):
        core.markov_diary_batch_generate(None, 5, T0, 1, 1, slots_per_day=2**40)
    with pytest.raises(MemoryError):
        core.markov_diary_batch_generate(None, 5, T0, 2**62, 1)
    # Walks of 2^62 slots are refused before they start, with a matrix or without.
    for cdf in (random_chain(5, 24), np.zeros(2304)):
        with pytest.raises(MemoryError):
            generate(cdf, 2**62, T0, 1)
        with pytest.raises(MemoryError):
            core.markov_diary_batch_generate(cdf, 2**62, T0, 2, 1)
    with pytest.raises(MemoryError):
        core.markov_diary_batch_generate(None, 2**62, T0, 2, 1)
    # 10^6 agents x 10^6 hours: the batch's entries are charged before the first walk, not found
    # missing after tens of seconds of walks.
    began = time.perf_counter()
    for batch, cdf in ((core.markov_diary_batch_generate, random_chain(5, 24)),
                       (core.markov_diary_batch_generate_arrow, pa.array(random_chain(5, 24)))):
        with pytest.raises(MemoryError):
            batch(cdf, 10**6, T0, 10**6, 5)
    assert time.perf_counter() - began < 5.0
    # A stray huge user code needs a user table beyond memory.
    with pytest.raises(MemoryError):
        core.markov_diary_fit_from_arrays(np.array([2**62], dtype=np.int64), I64[:1], I64[:1], 2**63)
