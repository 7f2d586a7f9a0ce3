import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from social.contact_oracles import DAY_MS, contact_columns, event_graphs, random_stays
from support import run_python

I64_MIN, I64_MAX = -(2**63), 2**63 - 1
MIN_15 = 15 * 60_000


def graphs(users, locations, starts, ends, min_contact_ms):
    out = core.recast_event_graphs(*contact_columns(users, locations, starts, ends), min_contact_ms)
    return tuple(pa.array(a).to_pylist() for a in out)


def result_types(out):
    return [pa.array(a).type for a in out]


@pytest.mark.parametrize("seed", range(12))
def test_matches_brute_force_on_random_stays(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 400))
    columns = random_stays(rng, n, users=int(rng.integers(2, 12)), locations=int(rng.integers(1, 5)))
    min_contact_ms = int(rng.choice([1, 60_000, MIN_15, DAY_MS, DAY_MS + 1], p=[0.3, 0.3, 0.3, 0.05, 0.05]))
    assert graphs(*columns, min_contact_ms) == event_graphs(*(c.tolist() for c in columns), min_contact_ms)


def test_result_types():
    out = core.recast_event_graphs(*contact_columns([0, 1], [0, 0], [0, 0], [10, 10]), 1)
    assert result_types(out) == [pa.int64(), pa.uint64(), pa.uint32(), pa.uint32()]


D = DAY_MS
CASES = {
    "no rows": (([], [], [], []), 1, ([], [0], [], [])),
    "one stay over two days": (([4], [0], [D - 10], [D + 10]), 1, ([0, D], [0, 0, 0], [], [])),
    "overlap equal to the minimum": (([7, 3], [5, 5], [0, 10], [20, 30]), 10, ([0], [0, 1], [3], [7])),
    "overlap one below the minimum": (([7, 3], [5, 5], [0, 10], [20, 30]), 11, ([0], [0, 0], [], [])),
    "different locations": (([0, 1], [1, 2], [0, 10], [20, 30]), 10, ([0], [0, 0], [], [])),
    "one user twice": (([2, 2], [0, 0], [0, 5], [20, 30]), 1, ([0], [0, 0], [], [])),
    "midnight splits a contact": (([0, 1], [0, 0], [D - 600_000] * 2, [D + 600_000] * 2), MIN_15,
                                  ([0, D], [0, 0, 0], [], [])),
    "midnight to midnight": (([0, 1], [0, 0], [D, D], [2 * D, 2 * D]), 1, ([D], [0, 1], [0], [1])),
    "zero length at midnight": (([0], [0], [D], [D]), 1, ([], [0], [], [])),
    "zero length after midnight": (([0], [0], [D + 1], [D + 1]), 1, ([D], [0, 0], [], [])),
    "days d and d+2": (([0, 1, 0, 1], [3, 3, 3, 3], [0, 0, 2 * D, 2 * D], [50, 50, 2 * D + 50, 2 * D + 50]), 50,
                       ([0, D, 2 * D], [0, 1, 1, 2], [0, 0], [1, 1])),
    "before 1970": (([0, 1], [0, 0], [-1, -1], [0, 0]), 1, ([-D], [0, 1], [0], [1])),
    "pairs sorted whatever the row order": (([9, 4, 1, 4, 9], [0, 0, 0, 1, 1], [0] * 5, [10] * 5), 5,
                                            ([0], [0, 3], [1, 1, 4], [4, 9, 9])),
    "a pair in two buckets of a day once": (([0, 1, 0, 1], [0, 0, 1, 1], [0, 0, 0, 0], [5, 5, 5, 5]), 5,
                                            ([0], [0, 1], [0], [1])),
}


@pytest.mark.parametrize("case", CASES)
def test_cases(case):
    columns, min_contact_ms, expected = CASES[case]
    assert graphs(*columns, min_contact_ms) == expected


@pytest.mark.parametrize("columns", [
    ([0, 1], [0, 0], [I64_MIN + D] * 2, [I64_MIN + D + 5] * 2),
    ([0, 1], [0, 0], [I64_MAX - D - 5] * 2, [I64_MAX - D] * 2),
], ids=["lowest", "highest"])
def test_times_one_day_inside_the_limits_are_accepted(columns):
    assert graphs(*columns, 1) == event_graphs(*columns, 1)


BAD = "ends_ms must be >= starts_ms"
RANGE = "starts_ms and ends_ms must lie at least one day inside the int64 range"
ERRORS = [
    # (users, locations, starts, ends, min_contact_ms, message): the first failing check wins.
    (([0, 1], [0], [5, 0], [0, 1]), 0, "users, locations, starts_ms and ends_ms must have the same length"),
    (([0], [0], [5, 0], [0]), 1, "users, locations, starts_ms and ends_ms must have the same length"),
    (([0], [0], [5], [0]), 0, "min_contact_ms must be positive"),
    (([0], [0], [5], [6]), -3, "min_contact_ms must be positive"),
    (([0, 1], [0, 0], [0, 5], [1, 4]), 1, BAD),
    (([0, 1], [0, 0], [I64_MIN, 5], [0, 4]), 1, BAD),
    (([0], [0], [I64_MIN + D - 1], [0]), 1, RANGE),
    (([0], [0], [0], [I64_MAX - D + 1]), 1, RANGE),
    (([0], [0], [I64_MAX], [I64_MAX]), 1, RANGE),
    (([0], [0], [I64_MIN], [I64_MIN]), 1, RANGE),
]


@pytest.mark.parametrize("columns, min_contact_ms, message", ERRORS)
def test_errors_in_order(columns, min_contact_ms, message):
    with pytest.raises(ValueError) as info:
        core.recast_event_graphs(*contact_columns(*columns), min_contact_ms)
    assert str(info.value) == message


def test_typing_errors_in_argument_order():
    good = contact_columns([0], [0], [0], [1])
    with_nulls = pa.array([0, None], pa.int64())
    cases = [
        ((pa.array([0], pa.int64()), good[1], good[2], good[3]), ValueError, "expected uint32 Arrow array for users"),
        ((good[0], pa.array([0.0]), pa.array([0.0]), good[3]), ValueError, "expected uint32 Arrow array for locations"),
        ((good[0], good[1], pa.array([0], pa.int32()), good[3]), ValueError, "expected int64 Arrow array for starts_ms"),
        ((good[0], good[1], good[2], with_nulls), ValueError, "Arrow array for ends_ms must not contain nulls"),
        # The typed extraction comes before the length check.
        ((good[0], pa.array([0, 0], pa.uint32()), good[2], pa.array([0.5])), ValueError,
         "expected int64 Arrow array for ends_ms"),
    ]
    for arrays, kind, message in cases:
        with pytest.raises(kind) as info:
            core.recast_event_graphs(*arrays, 1)
        assert str(info.value) == message
    # Every array is imported before min_contact_ms is converted, and that before any typing.
    with pytest.raises(TypeError, match="^argument 'min_contact_ms'"):
        core.recast_event_graphs(pa.array([0.5]), *good[1:], "1")
    with pytest.raises(OverflowError):
        core.recast_event_graphs(*good, 2**63)


def test_stray_nanosecond_time_is_memory_error():
    # One end given in nanoseconds turns three days into twenty billion windows.
    starts = [1_700_000_000_000, 1_700_000_100_000]
    ends = [1_700_000_000_500, 1_700_000_200_000 * 1_000_000]
    with pytest.raises(MemoryError):
        core.recast_event_graphs(*contact_columns([0, 1], [0, 0], starts, ends), 1)


def test_both_ends_of_the_range_is_memory_error():
    # Accepted times, but every day between them is a window.
    with pytest.raises(MemoryError):
        graphs([0, 1], [0, 0], [I64_MIN + D, I64_MAX - D], [I64_MIN + D, I64_MAX - D], 1)


def test_too_many_day_pieces_is_memory_error():
    # A million windows are fine; ten thousand stays over all of them are ten billion pieces.
    n = 10_000
    with pytest.raises(MemoryError):
        core.recast_event_graphs(*contact_columns(np.arange(n), np.zeros(n), np.zeros(n), np.full(n, 10**6 * DAY_MS)), 1)


def test_sparse_ids_over_long_spans_match_brute_force():
    # Location codes near 2^32 over three thousand years of days leave no room to
    # pack the bucket and position of every piece into one integer.
    rng = np.random.default_rng(21)
    n = 6_000
    days = np.sort(rng.integers(0, 1_100_000, 30))
    starts = rng.choice(days, n) * DAY_MS + rng.integers(0, DAY_MS, n)
    ends = starts + rng.integers(0, DAY_MS // 4, n)
    users = rng.integers(0, 50, n).astype(np.uint32)
    locations = rng.choice(np.array([0, 1, 2**32 - 1], np.uint32), n)
    columns = (users.tolist(), locations.tolist(), starts.tolist(), ends.tolist())
    expected = event_graphs(*columns, MIN_15)
    assert len(expected[2]) > 1_000
    assert graphs(*columns, MIN_15) == expected


def test_graphs_too_large_to_hold_fail_before_they_are_built():
    # Each request is refused, in well under a second, before its graphs are built: a crowd of a
    # million users at one place (5·10^11 pairs, counted before they are made), 4·10^9 day windows
    # laid out (a time some ten million years away, just below the 2^32 windows a key holds; the
    # classification, which lays out only the windows with an edge, answers at once), and times
    # one day inside both ends of the int64 range (beyond 2^32 windows). Times at the very limits
    # are refused by the checks.
    code = f"""
        import time
        import numpy as np
        import korvane._core as core
        import pyarrow as pa

        def columns(users, starts, ends):
            n = len(starts)
            return (pa.array(users, pa.uint32()), pa.array(np.zeros(n), pa.uint32()), pa.array(starts, pa.int64()),
                    pa.array(ends, pa.int64()))

        n = 1_000_000
        cases = [
            columns(np.arange(n), np.zeros(n), np.full(n, 3_600_000)),
            columns([0, 1, 2], [0, 0, 4_200_000_000 * {DAY_MS}], [3_600_000, 3_600_000, 4_200_000_000 * {DAY_MS}]),
            columns([0, 1], [{I64_MIN + DAY_MS}, 0], [0, {I64_MAX - DAY_MS}]),
            columns([0, 1, 2], [{I64_MIN}, 0, 5], [0, 10, {I64_MAX}]),
        ]
        for case in cases:
            for call in (lambda: core.recast_event_graphs(*case, 1), lambda: core.recast_classify(n, *case, 1, 0.1, 3, 0),
                         lambda: core.recast_validate(n, *case, 1, 0.1, 3, 0)):
                start = time.monotonic()
                try:
                    call()
                    outcome = "done"
                except (MemoryError, ValueError) as error:
                    outcome = type(error).__name__
                print(outcome, time.monotonic() - start < 5)
    """
    memory, value, done = ["MemoryError", "True"], ["ValueError", "True"], ["done", "True"]
    assert run_python(code).split() == memory * 3 + memory + done + memory + memory * 3 + value * 3
