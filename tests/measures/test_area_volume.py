import datetime

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import korvane._core as core

SLOT_US = 600_000_000
DAY_US = 86_400_000_000
HOUR_US = 3_600_000_000
MONDAY = 4  # 1970-01-05
EPOCH = np.datetime64("1970-01-01")
# The calendar's first and last day, counted by NumPy.
FIRST_DAY = int((np.datetime64("-262143-01-01") - EPOCH).astype(int))
LAST_DAY = int((np.datetime64("262142-12-31") - EPOCH).astype(int))
I64_MIN, I64_MAX = -(2**63), 2**63 - 1
NOT_ARROW = "^Expected object with __arrow_c_array__ method or implementing buffer protocol.$"


def volumes(areas, users, starts, ends):
    out = core.mean_area_volume_arrow(pa.array(areas, pa.uint32()), pa.array(users, pa.uint32()),
                                      pa.array(starts, pa.timestamp("us")), pa.array(ends, pa.timestamp("us")))
    out = [pa.array(c) for c in out]
    assert [c.type for c in out] == [pa.uint32(), pa.uint32(), pa.float64()]
    assert all(c.null_count == 0 for c in out)
    return [c.to_pylist() for c in out]


def pandas_volumes(areas, users, starts, ends):
    """Stays expanded onto 10-minute slots with NumPy, counted and averaged with pandas."""
    cols = [pa.array(areas, pa.uint32()), pa.array(users, pa.uint32()), pa.array(starts, pa.int64()),
            pa.array(ends, pa.int64())]
    valid = np.logical_and.reduce([c.is_valid().to_numpy(zero_copy_only=False) for c in cols])
    area, user, start, end = (c.fill_null(0).to_numpy()[valid] for c in cols)
    first, last = np.floor_divide(start, SLOT_US), np.floor_divide(end, SLOT_US)
    keep = last >= first
    area, user, first, last = area[keep], user[keep], first[keep], last[keep]
    count = last - first + 1
    slot = np.repeat(first, count) + (np.arange(count.sum()) - np.repeat(np.cumsum(count) - count, count))
    df = pd.DataFrame({"area": np.repeat(area, count), "day": np.floor_divide(slot, 144), "slot": slot % 144,
                       "user": np.repeat(user, count)}).drop_duplicates()
    per_slot = df.groupby(["area", "day", "slot"]).size().rename("users").reset_index()
    per_slot["weekday"] = (per_slot.day % 7 + 3) % 7
    days = per_slot.groupby(["area", "weekday"]).day.nunique().rename("days")
    sums = per_slot.groupby(["area", "weekday", "slot"]).users.sum().astype(float).reset_index()
    sums = sums.join(days, on=["area", "weekday"])
    sums["mean"] = sums.users / sums.days
    by_weekday = sums.pivot_table(index=["area", "slot"], columns="weekday", values="mean", aggfunc="first")
    weekly = np.zeros(len(by_weekday))
    for weekday in range(7):  # added one weekday after the other
        if weekday in by_weekday:
            weekly = weekly + by_weekday[weekday].fillna(0.0).to_numpy()
    volume = weekly / 7.0
    idx = by_weekday.index
    return [idx.get_level_values(0).tolist(), (idx.get_level_values(1) * 10).tolist(), volume.tolist()]


def random_stays(seed, n, areas=30, users=200):
    rng = np.random.default_rng(seed)
    start = rng.integers(-30 * DAY_US, 60 * DAY_US, n)
    length = (rng.exponential(2.0, n) * HOUR_US).astype(np.int64)
    length[::41] = -SLOT_US  # ends in an earlier slot
    length[::43] = 0
    mask = lambda: rng.random(n) < 0.02
    return (pa.array(rng.integers(0, areas, n), pa.uint32(), mask=mask()),
            pa.array(rng.integers(0, users, n), pa.uint32(), mask=mask()),
            pa.array(start, pa.int64(), mask=mask()), pa.array(start + length, pa.int64(), mask=mask()))


@pytest.mark.parametrize("seed,n", [(1, 0), (2, 40), (3, 5_000), (4, 60_000)])
def test_matches_pandas(seed, n):
    stays = random_stays(seed, n)
    ours = volumes(*stays)
    expected = pandas_volumes(*stays)
    assert ours[:2] == expected[:2]
    assert np.array(ours[2]).tobytes() == np.array(expected[2]).tobytes()


def at(day, hour=0, minute=0):
    return day * DAY_US + hour * HOUR_US + minute * 60_000_000


@pytest.mark.parametrize("stays,expected", [
    pytest.param([], [[], [], []], id="empty"),
    pytest.param([(0, 5, at(MONDAY), at(MONDAY, 0, 20))], [[0, 0, 0], [0, 10, 20], [1 / 7] * 3],
                 id="monday 00:00-00:20"),
    pytest.param([(3, 1, at(MONDAY, 8), at(MONDAY, 8)), (3, 1, at(MONDAY + 7, 9), at(MONDAY + 7, 9))],
                 [[3, 3], [480, 540], [0.5 / 7] * 2], id="two mondays, two zero-length stays"),
    pytest.param([(1, 1, at(2, 10), at(2, 10, 10))], [[1, 1], [600, 610], [1 / 7] * 2], id="10:00-10:10"),
    pytest.param([(1, 1, at(2, 10, 15), at(2, 10, 5))], [[], [], []], id="ends in an earlier slot"),
    pytest.param([(1, 1, at(2, 10, 15), at(2, 10, 11))], [[1], [610], [1 / 7]], id="ends before it starts, same slot"),
    pytest.param([(1, 1, at(2, 10), at(2, 10, 5)), (1, 1, at(2, 10, 2), at(2, 10, 9))], [[1], [600], [1 / 7]],
                 id="overlapping stays of one user"),
    pytest.param([(1, 1, at(2, 10), at(2, 10, 5)), (1, 2, at(2, 10, 2), at(2, 10, 9))], [[1], [600], [2 / 7]],
                 id="two users"),
    pytest.param([(1, 1, at(MONDAY - 7, 6), at(MONDAY - 7, 6)), (1, 1, at(MONDAY, 6), at(MONDAY, 6))],
                 [[1], [360], [1 / 7]], id="monday before 1970 is a monday"),
    pytest.param([(1, 1, at(-1, 23, 55), at(0, 0, 0))], [[1, 1], [0, 1430], [1 / 7] * 2], id="across 1970"),
    pytest.param([(1, 1, at(MONDAY, 8), at(MONDAY, 8)), (1, 1, at(MONDAY + 7, 9), at(MONDAY + 7, 9)),
                  (1, 1, at(MONDAY + 1, 8), at(MONDAY + 1, 8))], [[1, 1], [480, 540], [1.5 / 7, 0.5 / 7]],
                 id="weekday means add up"),
    pytest.param([(0, 1, at(FIRST_DAY), at(FIRST_DAY)), (0, 1, at(LAST_DAY, 23, 59), at(LAST_DAY, 23, 59))],
                 [[0, 0], [0, 1430], [1 / 7] * 2], id="calendar limits"),
])
def test_cases(stays, expected):
    columns = [list(c) for c in zip(*stays)] if stays else [[], [], [], []]
    ours = volumes(*columns)
    assert ours[:2] == expected[:2]
    assert ours[2] == pytest.approx(expected[2], rel=1e-15)


@pytest.mark.parametrize("date", [datetime.date(1, 1, 1), datetime.date(1582, 10, 15), datetime.date(1900, 3, 1),
                                  datetime.date(1969, 12, 29), datetime.date(2000, 2, 29), datetime.date(2024, 3, 17),
                                  datetime.date(9999, 12, 31)])
def test_weekday_follows_the_gregorian_calendar(date):
    # A stay on `date` and one on a Monday share a weekday mean exactly when `date` is a Monday.
    day = (date - datetime.date(1970, 1, 1)).days
    ours = volumes([0, 0], [1, 2], [at(day), at(MONDAY)], [at(day), at(MONDAY)])
    assert ours == [[0], [0], [1 / 7 if date.weekday() == 0 else 2 / 7]]


@pytest.mark.parametrize("start,end", [
    (at(FIRST_DAY) - 1, at(FIRST_DAY)),
    (at(LAST_DAY, 23, 50), at(LAST_DAY + 1)),
    (I64_MIN, I64_MIN),
    (I64_MIN, I64_MIN + SLOT_US),
    (I64_MAX - 5, I64_MAX),
    (at(0), I64_MAX),
])
def test_dates_outside_the_calendar(start, end):
    with pytest.raises(ValueError, match="^timestamp is outside the supported date range$"):
        volumes([0, 0], [0, 0], [at(0), start], [at(0), end])


def test_rows_without_slots_or_masked_are_not_dated():
    # An out-of-range row that yields no slot, or that a null removes, is never expanded.
    starts = pa.array([I64_MAX, I64_MIN, at(0)], pa.timestamp("us"))
    ends = pa.array([I64_MIN, None, at(0)], pa.timestamp("us"))
    out = core.mean_area_volume_arrow(pa.array([0, 0, 0], pa.uint32()), pa.array([0, 0, 0], pa.uint32()), starts, ends)
    assert pa.array(out[2]).to_pylist() == [1 / 7]


@pytest.mark.parametrize("n,days", [
    (1_000, LAST_DAY - FIRST_DAY),  # 540,000 years each: more slots than any address space holds
    (1, 100_000 * 366),  # 5 * 10^9 slots: an address, but no machine's memory
])
def test_memory_error_for_stays_over_the_whole_calendar(n, days):
    # Counted and charged before anything is allocated.
    with pytest.raises(MemoryError):
        volumes([0] * n, [0] * n, [at(FIRST_DAY)] * n, [at(FIRST_DAY + days)] * n)


@pytest.mark.parametrize("columns,message", [
    ((object(), [0], [0], [0]), NOT_ARROW),
    (([0], [0], [0], object()), NOT_ARROW),
    ((pa.array([0], pa.int64()), pa.array([0], pa.int64()), [0], [0]), "^expected uint32 Arrow array for area_codes$"),
    (([0], pa.array([0], pa.int32()), pa.array([0], pa.int64()), [0]), "^expected uint32 Arrow array for user_codes$"),
    (([0], [0], pa.array([0], pa.timestamp("ms")), pa.array([0], pa.int64())),
     "^expected timestamp\\[us\\] Arrow array for starts_us$"),
    (([0], [0], [0], pa.array([0], pa.timestamp("ns", tz="UTC"))), "^expected timestamp\\[us\\] Arrow array for ends_us$"),
    (([0, 1], [0], [0], [0]), "^area, user, start, and end arrays must have the same length$"),
    (([0, None], [0], [0, None], [0, 0]), "^area, user, start, and end arrays must have the same length$"),
    (([0], [0], [0], [0, 0]), "^area, user, start, and end arrays must have the same length$"),
])
def test_errors_in_order(columns, message):
    types = [pa.uint32(), pa.uint32(), pa.timestamp("us"), pa.timestamp("us")]
    columns = [pa.array(c, t) if isinstance(c, list) else c for c, t in zip(columns, types)]
    with pytest.raises(ValueError, match=message):
        core.mean_area_volume_arrow(*columns)


def test_time_zone_is_not_consulted():
    stays = random_stays(6, 2_000)
    as_timestamps = lambda tz: [stays[0], stays[1]] + [c.cast(pa.timestamp("us", tz=tz)) for c in stays[2:]]
    naive = core.mean_area_volume_arrow(*as_timestamps(None))
    zoned = core.mean_area_volume_arrow(*as_timestamps("Pacific/Auckland"))
    assert [pa.array(c).to_pylist() for c in naive] == [pa.array(c).to_pylist() for c in zoned]


def test_same_bytes_for_any_thread_count(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib
        import numpy as np, pyarrow as pa, korvane._core as core
        rng = np.random.default_rng(4)
        n = 200_000
        start = rng.integers(0, 60 * 86_400_000_000, n)
        end = start + (rng.exponential(2.0, n) * 3_600_000_000).astype(np.int64)
        out = core.mean_area_volume_arrow(pa.array(rng.integers(0, 50, n), pa.uint32()),
                                          pa.array(rng.integers(0, 2_000, n), pa.uint32()),
                                          pa.array(start, pa.timestamp("us")), pa.array(end, pa.timestamp("us")))
        print(*(hashlib.sha256(pa.array(c).to_numpy().tobytes()).hexdigest() for c in out))
    """)
