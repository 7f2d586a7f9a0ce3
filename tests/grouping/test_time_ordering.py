import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core

NULL = np.iinfo(np.int64).min


def as_lists(result):
    indices, ends = result
    for a in (indices, ends):
        assert pa.array(a).type == pa.uint64()
        assert pa.array(a).null_count == 0
    return pa.array(indices).to_pylist(), pa.array(ends).to_pylist()


def ts(values, unit="ms", tz=None):
    return pa.array(values, type=pa.timestamp(unit, tz))


def u32(values):
    return pa.array(values, type=pa.uint32())


def expected_order(uids, stamps, valid):
    """The definition: rows by (uid, timestamp with nulls first, row), one end per code present."""
    keyed = np.where(valid, stamps, NULL)
    order = np.lexsort((np.arange(len(uids)), keyed, uids))
    counts = np.bincount(uids) if len(uids) else np.zeros(0, dtype=np.int64)
    return order.tolist(), np.cumsum(counts[counts > 0]).tolist()


def random_case(rng, n, users, kind, null_share):
    uids = rng.integers(0, users, n).astype(np.uint32)
    if kind == "seconds":
        stamps = rng.integers(-10**6, 10**6, n) * 10**9
    elif kind == "equal":
        stamps = rng.integers(0, 3, n)
    elif kind == "wide":
        stamps = rng.integers(NULL + 1, np.iinfo(np.int64).max, n, endpoint=True)
    else:
        stamps = rng.integers(1_600_000_000_000, 1_600_000_900_000, n)
    valid = rng.random(n) >= null_share
    return uids, stamps.astype(np.int64), valid


@pytest.mark.parametrize(
    "n,users,kind,null_share",
    [
        (0, 1, "ms", 0.0),
        (1, 1, "ms", 0.5),
        (17, 3, "equal", 0.3),
        (5000, 1, "ms", 0.1),
        (5000, 5000, "seconds", 0.0),
        (200_000, 4, "wide", 0.05),
        (300_000, 30_000, "equal", 0.2),
        (1_000_000, 100_000, "ms", 0.01),
        (1_000_000, 2, "seconds", 0.0),
    ],
)
def test_order_equals_lexsort(n, users, kind, null_share):
    rng = np.random.default_rng(n + users)
    uids, stamps, valid = random_case(rng, n, users, kind, null_share)
    column = pa.array(stamps, type=pa.timestamp("ns"), mask=~valid)
    got = as_lists(core.time_ordered_user_indices(u32(uids), column, users + 5))
    assert got == expected_order(uids, stamps, valid)

    single = as_lists(core.time_ordered_user_indices(None, column))
    assert single == expected_order(np.zeros(n, dtype=np.uint32), stamps, valid)


def test_same_for_any_thread_count(same_for_thread_counts):
    same_for_thread_counts(
        """
        import hashlib
        import numpy as np, pyarrow as pa
        import korvane._core as core
        rng = np.random.default_rng(11)
        for n, users in [(400_000, 3), (400_000, 50_000), (100_000, 1)]:
            uids = pa.array(rng.integers(0, users, n).astype(np.uint32))
            stamps = pa.array(rng.integers(0, 1000, n) * 1000, type=pa.timestamp("us"),
                              mask=rng.random(n) < 0.1)
            for result in (core.time_ordered_user_indices(uids, stamps, users),
                           core.time_ordered_user_indices(None, stamps),
                           core.indexed_user_indices(uids, users)):
                for a in result:
                    print(hashlib.sha256(pa.array(a).to_numpy().tobytes()).hexdigest())
        """
    )


@pytest.mark.parametrize(
    "uids,stamps,num_groups,expected",
    [
        ([1, 0, 1, 1], [30, 5, None, 10], 2, ([1, 2, 3, 0], [1, 4])),
        ([2, 0, 2], [5, 7, 1], 4, ([1, 2, 0], [1, 3])),
        ([0, 0, 0], [None, None, None], 1, ([0, 1, 2], [3])),
        ([0, 0, 0, 0], [4, 4, 1, 4], 1, ([2, 0, 1, 3], [4])),
        ([0, 0], [-(2**62), 2**62], 1, ([0, 1], [2])),
        ([0, 0, 0], [3_000_000_000, 1_000_000_000, 2_000_000_000], 1, ([1, 2, 0], [3])),
        # A stored smallest integer orders like a null, i.e. first, and keeps row order with nulls.
        ([0, 0, 0], [5, NULL, None], 1, ([1, 2, 0], [3])),
        ([0], [7], 2**64 - 1, ([0], [1])),
    ],
)
def test_small_orders(uids, stamps, num_groups, expected):
    assert as_lists(core.time_ordered_user_indices(u32(uids), ts(stamps, "s"), num_groups)) == expected


def test_single_group_form():
    assert as_lists(core.time_ordered_user_indices(None, ts([30, 5, None, 10]))) == ([2, 1, 3, 0], [4])
    assert as_lists(core.time_ordered_user_indices(None, ts([]))) == ([], [])
    # num_groups plays no part without uids, but is still read first.
    assert as_lists(core.time_ordered_user_indices(None, ts([2, 1]), num_groups=0)) == ([1, 0], [2])
    with pytest.raises(OverflowError):
        core.time_ordered_user_indices(None, ts([]), -1)


@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
@pytest.mark.parametrize("tz", [None, "UTC", "Europe/Rome"])
def test_every_unit_and_time_zone(unit, tz):
    got = core.time_ordered_user_indices(u32([0, 1, 0]), ts([9, 1, 3], unit, tz), num_groups=2)
    assert as_lists(got) == ([2, 0, 1], [2, 3])


def test_sliced_inputs_start_at_their_offset():
    uids = u32([7, 7, 1, 0, 1, 0])[2:]
    stamps = ts([0, 0, None, 5, 1, 3])[2:]
    assert as_lists(core.time_ordered_user_indices(uids, stamps, 2)) == ([3, 1, 0, 2], [2, 4])


def test_empty_uids_return_empty_whatever_else():
    for num_groups in (0, 3):
        assert as_lists(core.time_ordered_user_indices(u32([]), ts([1, 2]), num_groups)) == ([], [])
        assert as_lists(core.indexed_user_indices(u32([]), num_groups)) == ([], [])


@pytest.mark.parametrize(
    "args,kind,message",
    [
        ((u32([]), ts([])), ValueError, "num_groups is required when uids are provided"),
        ((u32([0]), ts([1]), None), ValueError, "num_groups is required when uids are provided"),
        ((u32([0, 1, 2]), ts([1, 2]), 3), ValueError, "uid codes and timestamps must have the same length (got 3 and 2)"),
        ((u32([0]), ts([1]), 0), ValueError, "num_groups must be greater than zero when uid codes are not empty"),
        ((u32([0, 2]), ts([1, 2]), 2), ValueError, "uid code must be less than num_groups"),
        ((pa.array([0], pa.int32()), ts([1]), 1), ValueError, "expected uint32 Arrow array for uids"),
        ((pa.array([0, None], pa.uint32()), ts([1, 2]), 1), ValueError, "Arrow array for uids must not contain nulls"),
        ((u32([0]), pa.array([1], pa.int64()), 1), ValueError, "expected timestamp Arrow array for timestamps"),
        (([0], ts([1]), 1), ValueError, "expected Arrow array for uids"),
        ((u32([0]), [1], 1), ValueError, "expected Arrow array for timestamps"),
        # Argument order of the checks: num_groups, then timestamps, then uids, then the missing num_groups.
        (([0], [1], -1), OverflowError, None),
        (([0], [1], 1), ValueError, "expected Arrow array for timestamps"),
        (([0], ts([1]), None), ValueError, "expected Arrow array for uids"),
        ((u32([0]), ts([1]), "1"), TypeError, "argument 'num_groups': "),
    ],
)
def test_time_ordered_user_indices_errors(args, kind, message):
    with pytest.raises(kind) as info:
        core.time_ordered_user_indices(*args)
    if message is not None:
        assert str(info.value).startswith(message)
        if kind is ValueError:
            assert str(info.value) == message


def test_indexed_user_indices():
    assert as_lists(core.indexed_user_indices(u32([2, 0, 2, 0]), 3)) == ([1, 3, 0, 2], [2, 4])
    assert as_lists(core.indexed_user_indices(uids=u32([5, 5]), num_groups=2**64 - 1)) == ([0, 1], [2])
    rng = np.random.default_rng(5)
    uids = rng.integers(0, 1000, 200_000).astype(np.uint32)
    order = np.argsort(uids, kind="stable")
    counts = np.bincount(uids)
    assert as_lists(core.indexed_user_indices(u32(uids), 1000)) == (
        order.tolist(), np.cumsum(counts[counts > 0]).tolist())


@pytest.mark.parametrize(
    "args,kind,message",
    [
        ((u32([0, 3]), 3), ValueError, "uid code must be less than num_groups"),
        ((u32([0]), 0), ValueError, "num_groups must be greater than zero when uid codes are not empty"),
        ((pa.array([0, None], pa.uint32()), 1), ValueError, "Arrow array for uids must not contain nulls"),
        ((pa.array([0], pa.uint64()), 1), ValueError, "expected uint32 Arrow array for uids"),
        # num_groups is read before uids.
        (([0], -1), OverflowError, None),
        (([0], 1.5), TypeError, "argument 'num_groups': "),
    ],
)
def test_indexed_user_indices_errors(args, kind, message):
    with pytest.raises(kind) as info:
        core.indexed_user_indices(*args)
    if message is not None:
        assert str(info.value).startswith(message)


def test_single_user_indices():
    assert as_lists(core.single_user_indices(0)) == ([], [])
    assert as_lists(core.single_user_indices(length=3)) == ([0, 1, 2], [3])
    with pytest.raises(OverflowError):
        core.single_user_indices(-1)
    with pytest.raises(TypeError, match="^argument 'length': "):
        core.single_user_indices("3")


@pytest.mark.parametrize("length", [2**64 - 1, 2**61, 2**50])
def test_single_user_indices_too_long_is_memory_error(length):
    with pytest.raises(MemoryError):
        core.single_user_indices(length)


def test_signatures():
    import inspect

    assert str(inspect.signature(core.time_ordered_user_indices)) == "(uids, timestamps, num_groups=None)"
    assert str(inspect.signature(core.indexed_user_indices)) == "(uids, num_groups)"
    assert str(inspect.signature(core.single_user_indices)) == "(length)"


def test_other_arrow_producers():
    import arro3.core
    import nanoarrow

    uids, stamps = u32([1, 0, 1, 1]), ts([30, 5, None, 10])
    for wrap in (arro3.core.Array.from_arrow, nanoarrow.c_array):
        got = core.time_ordered_user_indices(wrap(uids), wrap(stamps), 2)
        assert as_lists(got) == ([1, 2, 3, 0], [1, 4])
