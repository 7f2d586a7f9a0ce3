"""trips_from_timeline: trips between consecutive activity staypoints of each user."""

import numpy as np
import pytest

import korvane._core as core
from hierarchy.oracles import MISSING, TIMELINE_TYPES, arrays, as_lists, random_timeline, trips_by_pandas


def trips(columns):
    return as_lists(core.trips_from_timeline(*arrays(columns, TIMELINE_TYPES)))


@pytest.mark.parametrize("seed", range(4))
def test_matches_pandas_on_random_timelines(seed):
    timeline = random_timeline(seed)
    assert trips(timeline) == trips_by_pandas(timeline)


def test_matches_pandas_on_one_long_user():
    timeline = random_timeline(10, runs=1, max_length=5000)
    assert trips(timeline) == trips_by_pandas(timeline)


def timeline(*users):
    """Columns from rows written per user: ("A", id) an activity staypoint, ("S", id) a
    staypoint without the flag, ("T", id, start, finish) a tripleg, ("X",) a row of kind 2.
    The fields a kind does not read get values that would show if they were read."""
    cols = {name: [] for name in TIMELINE_TYPES}
    for uid, rows in users:
        for row in rows:
            kind = {"A": 0, "S": 0, "T": 1, "X": 2}[row[0]]
            is_leg = row[0] == "T"
            cols["uid_codes"].append(uid)
            cols["kind_codes"].append(kind)
            cols["activity"].append(row[0] in "ATX")
            cols["staypoint_ids"].append(777 if is_leg or row[0] == "X" else row[1])
            cols["tripleg_ids"].append(row[1] if is_leg else 888)
            cols["started_at_us"].append(row[2] if is_leg else -999)
            cols["finished_at_us"].append(row[3] if is_leg else 999)
    return cols


def expected(*trip_rows):
    """(uid, start, finish, origin, destination, ids) per trip into the seven result columns."""
    offsets = np.cumsum([0] + [len(t[5]) for t in trip_rows]).tolist()
    return ([t[0] for t in trip_rows], [t[1] for t in trip_rows], [t[2] for t in trip_rows],
            [t[3] for t in trip_rows], [t[4] for t in trip_rows], offsets, [i for t in trip_rows for i in t[5]])


M = MISSING
CASES = {
    "a non-activity staypoint splits nothing": (
        [(1, [("A", 10), ("T", 1, 5, 6), ("S", 11), ("T", 2, 7, 8), ("A", 12)])],
        [(1, 5, 8, 10, 12, [1, 2])]),
    "triplegs before the first and after the last activity": (
        [(1, [("T", 1, 0, 1), ("A", 10), ("T", 2, 2, 3)])],
        [(1, 0, 1, M, 10, [1]), (1, 2, 3, 10, M, [2])]),
    "no activity staypoint": (
        [(1, [("T", 1, 0, 1), ("S", 10), ("T", 2, 2, 3)])],
        [(1, 0, 3, M, M, [1, 2])]),
    "no empty trip between two activities": (
        [(1, [("A", 10), ("A", 11), ("T", 1, 0, 1), ("A", 12), ("A", 13)])],
        [(1, 0, 1, 11, 12, [1])]),
    "rows of other kinds neither split nor join": (
        [(1, [("A", 10), ("T", 1, 0, 1), ("X",), ("T", 2, 2, 3), ("A", 11)])],
        [(1, 0, 3, 10, 11, [1, 2])]),
    "start and finish are the extremes whatever the order": (
        [(1, [("T", 1, 5, 9), ("T", 2, 1, 3), ("T", 3, 10, 2)])],
        [(1, 1, 9, M, M, [1, 2, 3])]),
    "a user boundary ends a trip": (
        [(1, [("A", 10), ("T", 1, 0, 1)]), (2, [("T", 2, 2, 3), ("A", 11)])],
        [(1, 0, 1, 10, M, [1]), (2, 2, 3, M, 11, [2])]),
    "a recurring user code joins its earlier trip of the same segment number": (
        [(1, [("A", 10), ("T", 1, 5, 6)]), (2, [("T", 2, 0, 1)]),
         (1, [("T", 3, 7, 8), ("A", 11), ("T", 4, 1, 9)])],
        [(1, 1, 9, 10, M, [1, 4]), (2, 0, 1, M, M, [2]), (1, 7, 8, M, 11, [3])]),
    "an activity staypoint with the missing id": (
        [(1, [("A", M), ("T", 1, 0, 1), ("A", 10)])],
        [(1, 0, 1, M, 10, [1])]),
    "the top user code": (
        [(2**32 - 1, [("T", 1, 0, 1)]), (0, [("T", 2, 0, 1)])],
        [(2**32 - 1, 0, 1, M, M, [1]), (0, 0, 1, M, M, [2])]),
}


@pytest.mark.parametrize("case", CASES)
def test_cases(case):
    users, trip_rows = CASES[case]
    cols = timeline(*users)
    assert trips(cols) == expected(*trip_rows)
    assert trips_by_pandas(cols) == expected(*trip_rows)


@pytest.mark.parametrize("users", [[], [(1, [("A", 1), ("S", 2), ("X",)]), (2, [("A", 3)])]])
def test_without_triplegs(users):
    result = core.trips_from_timeline(*arrays(timeline(*users), TIMELINE_TYPES))
    assert trips(timeline(*users)) == ([], [], [], [], [], [0], [])
    assert result[5].dtype == np.uint64


def test_last_offset_counts_the_tripleg_rows():
    t = random_timeline(20)
    offsets = trips(t)[5]
    assert offsets[-1] == int(np.sum(t["kind_codes"] == 1))
