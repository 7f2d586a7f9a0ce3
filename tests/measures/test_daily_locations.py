import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import korvane._core as core

DAY_US = 86_400_000_000
NOT_ARROW = "^Expected object with __arrow_c_array__ method or implementing buffer protocol.$"


def histogram(users, locations, timestamps):
    counts, frequencies = core.daily_unique_location_histogram_arrow(users, locations, timestamps)
    counts, frequencies = pa.array(counts), pa.array(frequencies)
    assert counts.type == frequencies.type == pa.uint64() and counts.null_count == frequencies.null_count == 0
    return counts.to_pylist(), frequencies.to_pylist()


def pandas_histogram(users, locations, timestamps):
    """Nulls in any column drop the row; a dictionary's null entry behind a valid key stays."""
    df = pd.DataFrame({
        "user": pd.Series(users.to_pylist(), dtype=object),
        "location": pd.Series(locations.to_pylist(), dtype=object).fillna("<null entry>"),
        "day": np.floor_divide(timestamps.cast(pa.int64()).fill_null(0).to_numpy(), DAY_US),
    })
    valid = np.ones(len(df), bool)
    for column in (users, locations, timestamps):
        own = column.indices if isinstance(column, pa.DictionaryArray) else column  # not the entries' nulls
        valid &= own.is_valid().to_numpy(zero_copy_only=False)
    k = df[valid].groupby(["user", "day"]).location.nunique()
    h = k.value_counts().sort_index()
    return h.index.tolist(), h.tolist()


def random_columns(seed, n):
    rng = np.random.default_rng(seed)
    user = rng.integers(0, 200, n)
    users = pa.array([f"user-{u}" for u in user], pa.string(), mask=rng.random(n) < 0.03)
    names = pa.array(["home", "work", None, "gym", "shop", "café", "park"])
    keys = rng.integers(0, len(names), n).astype(np.int16)
    locations = pa.DictionaryArray.from_arrays(pa.array(keys, mask=rng.random(n) < 0.03), names)
    ts = rng.integers(-20 * DAY_US, 40 * DAY_US, n)
    timestamps = pa.array(ts, pa.timestamp("us", tz="Asia/Tokyo"), mask=rng.random(n) < 0.03)
    return users, locations, timestamps


@pytest.mark.parametrize("seed,n", [(1, 0), (2, 50), (3, 20_000), (4, 120_000)])
def test_matches_pandas(seed, n):
    columns = random_columns(seed, n)
    assert histogram(*columns) == pandas_histogram(*columns)


def ts(values, tz=None):
    return pa.array(values, pa.timestamp("us", tz=tz))


@pytest.mark.parametrize("users,locations,times,expected", [
    pytest.param([], [], [], ([], []), id="empty"),
    pytest.param([None, 1], [1, None], [0, 0], ([], []), id="no valid row"),
    pytest.param([1] * 5, [7] * 5, [0, 10, 20, 30, 40], ([1], [1]), id="one place one day"),
    pytest.param([1, 1], [7, 7], [0, DAY_US], ([1], [2]), id="two days"),
    pytest.param([1, 1], [7, 8], [0, 5], ([2], [1]), id="two places"),
    pytest.param([1, 1], [7, 8], [-1, 0], ([1], [2]), id="-1 us is the day before"),
    pytest.param([1, 1], [7, 8], [DAY_US - 1, DAY_US], ([1], [2]), id="midnight"),
    pytest.param([1, 1, 2, 2, 2, 3], [7, 8, 7, 7, 9, 1], [0, 1, 2, 3, 4, 5], ([1, 2], [1, 2]), id="mixed"),
    pytest.param([1, 1, 1], [7, 8, 9], [0, None, 2], ([2], [1]), id="null time drops the row"),
])
def test_cases(users, locations, times, expected):
    assert histogram(pa.array(users, pa.int64()), pa.array(locations, pa.int64()), ts(times)) == expected


def test_time_zone_does_not_move_day_boundaries():
    times = [DAY_US - 1, DAY_US]  # 23:59:59.999999 and midnight UTC, afternoon in Tokyo
    for tz in (None, "UTC", "Asia/Tokyo", "America/Los_Angeles"):
        assert histogram(pa.array([1, 1]), pa.array([1, 2]), ts(times, tz)) == ([1], [2])


def test_null_dictionary_entry_is_a_location_but_a_null_key_is_not():
    names = pa.array(["a", None])
    locations = pa.DictionaryArray.from_arrays(pa.array([0, 1, None], pa.int8()), names)
    # Rows 0 and 1 are two places ("a" and the null entry); row 2 has no location.
    assert histogram(pa.array([1, 1, 1]), locations, ts([0, 1, 2])) == ([2], [1])


@pytest.mark.parametrize("make", [
    lambda v: pa.array(v, pa.uint32()),
    lambda v: pa.array([f"id{x}" for x in v]),
    lambda v: pa.array([f"id{x}" for x in v], pa.string_view()),
    lambda v: pa.array([f"id{x}" for x in v]).dictionary_encode(),
    lambda v: pa.array([float(x) for x in v]),
    lambda v: pa.array([x % 2 == 0 for x in v]),
], ids=["codes", "utf8", "utf8 view", "dictionary", "float64", "bool"])
def test_identifiers_of_any_type_give_the_histogram_of_their_codes(make):
    rng = np.random.default_rng(5)
    users, locations = rng.integers(0, 30, 5_000), rng.integers(0, 12, 5_000)
    times = ts(rng.integers(0, 5 * DAY_US, 5_000))
    codes = lambda v: pa.array(pd.factorize(pd.Series(make(v).to_pylist(), dtype=object))[0], pa.uint32())
    assert histogram(make(users), make(locations), times) == histogram(codes(users), codes(locations), times)


@pytest.mark.parametrize("columns,error,message", [
    ((object(), object(), 1), ValueError, NOT_ARROW),
    ((pa.array([1]), pa.array([1]), object()), ValueError, NOT_ARROW),
    ((pa.array([1]), pa.array([1]), pa.array([0], pa.timestamp("ms"))), ValueError,
     "^expected timestamp\\[us\\] Arrow array for timestamps$"),
    ((pa.array([1]), pa.array([1]), pa.array([0], pa.int64())), ValueError,
     "^expected timestamp\\[us\\] Arrow array for timestamps$"),
    ((pa.array([1], pa.time64("us")), pa.array(np.ones(1, np.float16)), ts([0])), ValueError,
     "^unsupported Arrow dtype for factorization: Time64\\(µs\\)$"),
    ((pa.array([1, 2]), pa.array(np.ones(1, np.float16)), ts([0])), ValueError,
     "^unsupported Arrow dtype for factorization: Float16$"),
    ((pa.array([1, 2]), pa.array([1]), ts([0, 1])), ValueError, "^all daily-location columns must have the same length$"),
    ((pa.array([1, None]), pa.array([1, 2]), ts([0, None, 2])), ValueError,
     "^all daily-location columns must have the same length$"),
])
def test_errors_in_order(columns, error, message):
    with pytest.raises(error, match=message):
        core.daily_unique_location_histogram_arrow(*columns)


def test_same_bytes_for_any_thread_count(same_for_thread_counts):
    same_for_thread_counts("""
        import numpy as np, pyarrow as pa, korvane._core as core
        rng = np.random.default_rng(2)
        n = 400_000
        users = pa.array(rng.integers(0, 3_000, n))
        locations = pa.array(np.array([f"place {k}" for k in range(500)])[rng.integers(0, 500, n)])
        times = pa.array(rng.integers(0, 30 * 86_400_000_000, n), pa.timestamp("us"))
        k, f = core.daily_unique_location_histogram_arrow(users, locations, times)
        print(pa.array(k).to_pylist(), pa.array(f).to_pylist())
    """)
