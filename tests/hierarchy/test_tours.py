"""tours_from_trips: chains of one user's trips that return to where they began."""

import numpy as np
import pytest

import korvane._core as core
from hierarchy.oracles import MISSING, TRIP_TYPES, arrays, as_lists, random_trip_rows, tours_by_loop


def tours(columns):
    return as_lists(core.tours_from_trips(*arrays(columns, TRIP_TYPES)))


@pytest.mark.parametrize("seed", range(4))
def test_matches_the_cursor_loop_on_random_trips(seed):
    rows = random_trip_rows(seed)
    assert tours(rows) == tours_by_loop(rows)


def test_matches_the_cursor_loop_where_tours_close_far_away():
    # One user with 3000 trips over 100 places: most closing trips lie dozens of rows or more
    # on, and many trips close nothing.
    rng = np.random.default_rng(5)
    n = 3000
    rows = {"uid_codes": np.zeros(n, np.uint32), "trip_ids": np.arange(n), "started_at_us": np.arange(n),
            "finished_at_us": np.arange(n) + 1, "origin_location_ids": rng.integers(0, 100, n),
            "destination_location_ids": rng.integers(0, 100, n)}
    expected = tours_by_loop(rows)
    assert np.sum(np.diff(expected[4]) > 32) > 10
    assert tours(rows) == expected


def trip_rows(*trips):
    """Rows from (uid, origin, destination); trip i has id 100 + i, start 10 i, finish 10 i + 5."""
    n = len(trips)
    return {"uid_codes": [t[0] for t in trips], "trip_ids": [100 + i for i in range(n)],
            "started_at_us": [10 * i for i in range(n)], "finished_at_us": [10 * i + 5 for i in range(n)],
            "origin_location_ids": [t[1] for t in trips], "destination_location_ids": [t[2] for t in trips]}


def expected(trips, spans):
    """The six result columns of the tours that run from trip a to trip b, for (a, b) in spans."""
    ids = [100 + i for a, b in spans for i in range(a, b + 1)]
    offsets = np.cumsum([0] + [b - a + 1 for a, b in spans]).tolist()
    return ([trips[a][0] for a, _ in spans], [10 * a for a, _ in spans], [10 * b + 5 for _, b in spans],
            [trips[a][1] for a, _ in spans], offsets, ids)


A, B, C, X, Y, M = 1, 2, 3, 8, 9, MISSING
CASES = {
    "A-B, B-C, C-A": ([(0, A, B), (0, B, C), (0, C, A)], [(0, 2)]),
    "a tour closes at the first possible trip": ([(0, A, B), (0, B, A), (0, A, B), (0, B, A)], [(0, 1), (2, 3)]),
    "no return": ([(0, A, B), (0, B, C)], []),
    "an unrelated trip inside": ([(0, A, B), (0, X, Y), (0, B, A)], [(0, 2)]),
    "the first trip is left out": ([(0, A, B), (0, B, C), (0, C, B)], [(1, 2)]),
    "a self-returning trip": ([(0, A, A), (0, A, B)], [(0, 0)]),
    "an unknown origin starts nothing but lies inside": ([(0, M, A), (0, A, B), (0, M, C), (0, C, A)], [(1, 3)]),
    "an unknown destination never closes": ([(0, A, M), (0, M, M), (0, B, A)], [(0, 2)]),
    "a tour never spans two users": ([(0, A, B), (1, B, A)], []),
    "a recurring user code is two users": ([(0, A, B), (1, X, X), (0, B, A)], [(1, 1)]),
}


@pytest.mark.parametrize("case", CASES)
def test_cases(case):
    trips, spans = CASES[case]
    assert tours(trip_rows(*trips)) == expected(trips, spans)
    assert tours_by_loop(trip_rows(*trips)) == expected(trips, spans)


def test_start_and_finish_are_taken_as_they_stand():
    rows = trip_rows((0, A, B), (0, B, A))
    rows["started_at_us"], rows["finished_at_us"] = [50, -7], [-3, 2]
    assert tours(rows)[1:3] == ([50], [2])


def test_empty():
    result = core.tours_from_trips(*arrays(trip_rows(), TRIP_TYPES))
    assert as_lists(result) == ([], [], [], [], [0], [])
    assert result[4].dtype == np.uint64
