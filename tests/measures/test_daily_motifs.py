import random
import re

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.motif_reference import DAY_US, HOUR_US, daily_motifs
from support import run_python

NODES = 1 << 36
HOME, OTHER = 0, 1
D100 = 100 * DAY_US


def columns(stays):
    """stays: list of (location, purpose, start_us[, duration])."""
    locs = pa.array([s[0] for s in stays], pa.uint32())
    purposes = pa.array([s[1] for s in stays], pa.uint16())
    starts = pa.array([s[2] for s in stays], pa.timestamp("us"))
    ends = pa.array([s[2] + 1 for s in stays], pa.timestamp("us"))
    durations = pa.array([s[3] if len(s) > 3 else 1.0 for s in stays], pa.float64())
    return locs, purposes, starts, ends, durations


def u64(values):
    return pa.array(values, pa.uint64())


def as_rows(result):
    users, days, motifs = result
    assert users.type == pa.uint64() and days.type == pa.int32() and motifs.type == pa.int64()
    assert users.null_count == days.null_count == motifs.null_count == 0
    return list(zip(users.to_pylist(), days.to_pylist(), motifs.to_pylist()))


def results_as_arrow(result):
    return tuple(pa.array(a) for a in result)


def presorted(stays, ends, home=HOME, durations=True):
    locs, purposes, starts, end_ts, durs = columns(stays)
    out = core.daily_motifs_presorted(locs, purposes, starts, end_ts, durs if durations else None, u64(ends), home)
    return as_rows(results_as_arrow(out))


def one_day(places):
    """Night at home (location 10) before day 100, then the given (location, purpose) stays from 08:00."""
    return [(10, HOME, D100 - 2 * HOUR_US)] + [(loc, p, D100 + (8 + i) * HOUR_US) for i, (loc, p) in enumerate(places)]


@pytest.mark.parametrize(
    "places,code",
    [
        ([(10, HOME)], 68_719_476_736),
        ([(20, OTHER)], 137_438_953_478),
        ([(20, OTHER), (30, OTHER)], 206_158_430_348),
        ([(20, OTHER), (10, HOME), (30, OTHER)], 206_158_430_436),
        ([(i, OTHER) for i in range(1, 7)], -1),
    ],
)
def test_worked_codes(places, code):
    rows = presorted(one_day(places), [len(places) + 1])
    assert rows == [(0, 99, NODES), (0, 100, code)]


def test_day_code_is_the_canonical_form_of_its_graph():
    rows = presorted(one_day([(20, OTHER)]), [2])
    assert rows[1][2] == core.canonical_adjacency_form(2, [(0, 1), (1, 0)])


def test_home_work_home_and_closing_after_midnight():
    stays = [
        (10, HOME, D100),
        (20, OTHER, D100 + 9 * HOUR_US),
        (10, HOME, D100 + 18 * HOUR_US),
        (20, OTHER, D100 + DAY_US + 9 * HOUR_US),
        (30, OTHER, D100 + DAY_US + 12 * HOUR_US),
        (10, HOME, D100 + 2 * DAY_US + 90 * 60_000_000),  # 01:30: closes day 101
    ]
    assert presorted(stays, [6]) == [
        (0, 100, 6 | (2 << 36)),
        (0, 101, 140 | (3 << 36)),
        (0, 102, 1 << 36),
    ]


def test_users_without_home_and_empty_groups_keep_ordinals():
    stays = [(10, OTHER, D100), (10, HOME, D100), (11, HOME, D100 + HOUR_US)]
    assert presorted(stays, [1, 1, 3]) == [(2, 100, code) for code in [presorted(stays[1:], [2])[0][2]]]
    assert presorted(stays, [1, 1, 3], home=65535) == []
    assert presorted(stays, []) == []


def test_days_before_1970_and_midnight():
    stays = [(10, HOME, -1), (10, HOME, 0), (20, OTHER, 10 * HOUR_US), (10, HOME, -DAY_US + 5), (30, OTHER, 11 * HOUR_US)]
    assert [d for _, d, _ in presorted(stays, [5])] == [-1, 0, -1, 0]


def test_end_timestamps_and_single_home_durations_do_not_matter():
    stays = one_day([(20, OTHER), (30, OTHER)])
    locs, purposes, starts, ends, durs = columns(stays)
    base = core.daily_motifs_presorted(locs, purposes, starts, ends, durs, u64([3]), HOME)
    other_ends = pa.array([0, -5, 12345], pa.timestamp("us"))
    again = core.daily_motifs_presorted(locs, purposes, starts, other_ends, None, u64([3]), HOME)
    assert as_rows(results_as_arrow(base)) == as_rows(results_as_arrow(again))


def test_time_zone_is_not_looked_at():
    stays = one_day([(20, OTHER)])
    locs, purposes, starts, ends, durs = columns(stays)
    zoned = starts.cast(pa.timestamp("us", tz="Asia/Tokyo"))
    got = core.daily_motifs_presorted(locs, purposes, zoned, ends, durs, u64([2]), HOME)
    assert as_rows(results_as_arrow(got)) == presorted(stays, [2])


def random_stays(rng, n_users, max_stays):
    stays, groups = [], []
    for _ in range(n_users):
        rows = []
        t = rng.randrange(-3, 3) * DAY_US + rng.randrange(DAY_US)
        for _ in range(rng.randrange(max_stays + 1)):
            rows.append(len(stays))
            stays.append((rng.randrange(8), rng.choice([HOME, HOME, 1, 2]), t, float(rng.choice([0.5, 1.0, 2.0, 2.0, float("nan")]))))
            t += rng.choice([1, 2, 3, 5, 8]) * HOUR_US if rng.random() < 0.95 else -DAY_US
        groups.append(rows)
    return stays, groups


def test_agrees_with_reference_presorted_and_indexed():
    rng = random.Random(5)
    for trial in range(60):
        stays, groups = random_stays(rng, rng.randrange(1, 12), 25)
        with_durations = trial % 3 != 0
        ends = list(np.cumsum([len(g) for g in groups], dtype=np.uint64))
        locs, purposes, starts, end_ts, durs = columns(stays)
        durs = durs if with_durations else None
        durations = [s[3] for s in stays] if with_durations else None
        starts_us = [s[2] for s in stays]
        purpose_list = [s[1] for s in stays]
        expected = daily_motifs([s[0] for s in stays], starts_us, durations, groups, HOME,
                                lambda g, r: purpose_list[r])
        got = core.daily_motifs_presorted(locs, purposes, starts, end_ts, durs, u64(ends), HOME)
        assert as_rows(results_as_arrow(got)) == expected

        # The same groups through an index over shuffled rows, with spare indices after the last end.
        perm = list(range(len(stays)))
        rng.shuffle(perm)
        where = {old: new for new, old in enumerate(perm)}
        shuffled = [stays[old] for old in perm]
        indices = [where[r] for g in groups for r in g] + [0] * (len(stays) > 0)
        s_locs, s_purposes, s_starts, s_ends, s_durs = columns(shuffled)
        got = core.daily_motifs_indexed(s_locs, s_purposes, s_starts, s_ends, s_durs if with_durations else None,
                                        u64(indices), u64(ends), HOME)
        assert as_rows(results_as_arrow(got)) == expected


def test_joined_agrees_with_reference():
    rng = random.Random(9)
    for _ in range(40):
        stays, groups = random_stays(rng, rng.randrange(1, 10), 20)
        n_lookup = rng.randrange(0, 40)
        lu = [rng.randrange(12) for _ in range(n_lookup)]
        ll = [rng.randrange(8) for _ in range(n_lookup)]
        lp = [rng.choice([HOME, 1, 2]) for _ in range(n_lookup)]
        table = {}
        for u, l, p in zip(lu, ll, lp):
            table[(u, l)] = p  # the last row wins
        unmatched = rng.choice([HOME, 3])
        locations = [s[0] for s in stays]
        expected = daily_motifs(locations, [s[2] for s in stays], [s[3] for s in stays], groups, HOME,
                                lambda g, r: table.get((g, locations[r]), unmatched))
        locs, _, starts, end_ts, durs = columns(stays)
        ends = u64(list(np.cumsum([len(g) for g in groups], dtype=np.uint64)))
        lookup = (pa.array(lu, pa.uint32()), pa.array(ll, pa.uint32()), pa.array(lp, pa.uint16()))
        got = core.daily_motifs_presorted_joined(locs, starts, end_ts, durs, *lookup, ends, HOME, unmatched)
        assert as_rows(results_as_arrow(got)) == expected
        indices = u64([r for g in groups for r in g])
        got = core.daily_motifs_indexed_joined(locs, starts, end_ts, durs, *lookup, indices, ends, HOME, unmatched)
        assert as_rows(results_as_arrow(got)) == expected


def test_joined_lookup_rows():
    stays = [(10, 9, D100 + HOUR_US), (20, 9, D100 + 9 * HOUR_US), (10, 9, D100 + HOUR_US)]
    locs, _, starts, ends, _ = columns(stays)
    lookup = (pa.array([0, 0, 0, 1], pa.uint32()), pa.array([10, 20, 20, 10], pa.uint32()),
              pa.array([HOME, HOME, OTHER, OTHER], pa.uint16()))
    got = core.daily_motifs_presorted_joined(locs, starts, ends, None, *lookup, u64([2, 3]), HOME, 7)
    # User 0: location 20 is OTHER (the later lookup row); user 1 has no home place.
    assert as_rows(results_as_arrow(got)) == [(0, 100, 6 | (2 << 36))]
    empty = (pa.array([], pa.uint32()), pa.array([], pa.uint32()), pa.array([], pa.uint16()))
    got = core.daily_motifs_presorted_joined(locs, starts, ends, None, *empty, u64([2, 3]), HOME, HOME)
    assert as_rows(results_as_arrow(got)) == [(0, 100, 4 | (2 << 36)), (1, 100, 1 << 36)]


BAD_TYPE = pa.array([1, 2], pa.int64())
NULLS = {
    "location_codes": pa.array([1, None], pa.uint32()),
    "purpose_codes": pa.array([1, None], pa.uint16()),
    "start_timestamps": pa.array([1, None], pa.timestamp("us")),
    "end_timestamps": pa.array([1, None], pa.timestamp("us")),
    "durations": pa.array([1.0, None], pa.float64()),
    "indices": pa.array([0, None], pa.uint64()),
    "ends": pa.array([1, None], pa.uint64()),
}
TYPE_WORDS = {
    "location_codes": "uint32",
    "purpose_codes": "uint16",
    "start_timestamps": "timestamp[us]",
    "end_timestamps": "timestamp[us]",
    "durations": "float64",
    "indices": "uint64",
    "ends": "uint64",
}


def good_indexed_args():
    locs, purposes, starts, ends, durs = columns([(10, HOME, 0), (20, OTHER, HOUR_US)])
    return dict(location_codes=locs, purpose_codes=purposes, start_timestamps=starts, end_timestamps=ends,
                durations=durs, indices=u64([0, 1]), ends=u64([2]), home_purpose_code=HOME)


@pytest.mark.parametrize("name", list(TYPE_WORDS))
def test_column_types_and_nulls(name):
    args = good_indexed_args()
    args[name] = BAD_TYPE
    with pytest.raises(ValueError, match=re.escape(f"expected {TYPE_WORDS[name]} Arrow array for {name}")):
        core.daily_motifs_indexed(**args)
    args[name] = NULLS[name]
    with pytest.raises(ValueError, match=re.escape(f"Arrow array for {name} must not contain nulls")):
        core.daily_motifs_indexed(**args)


def test_wrong_timestamp_unit():
    args = good_indexed_args()
    args["start_timestamps"] = args["start_timestamps"].cast(pa.timestamp("ms"))
    with pytest.raises(ValueError, match=re.escape("expected timestamp[us] Arrow array for start_timestamps")):
        core.daily_motifs_indexed(**args)


def test_error_order():
    args = good_indexed_args()
    # A wrong type wins over a length mismatch, which wins over a bad grouping.
    args["end_timestamps"] = pa.array([1], pa.timestamp("us"))
    args["ends"] = u64([3])
    args["durations"] = pa.array([1.0, 2.0], pa.float32())
    with pytest.raises(ValueError, match="expected float64 Arrow array for durations"):
        core.daily_motifs_indexed(**args)
    args["durations"] = None
    with pytest.raises(ValueError, match="All input column vectors must have the same length"):
        core.daily_motifs_indexed(**args)
    args = good_indexed_args()
    args["ends"] = u64([3])
    with pytest.raises(ValueError, match="range end must be within index array bounds"):
        core.daily_motifs_indexed(**args)
    args["ends"] = u64([1])
    args["indices"] = u64([0, 2])
    with pytest.raises(ValueError, match="index must be within coordinate array bounds"):
        core.daily_motifs_indexed(**args)
    # An import failure of a later argument wins over a type error of an earlier one.
    args = good_indexed_args()
    args["location_codes"] = BAD_TYPE
    args["ends"] = [2]
    with pytest.raises(ValueError, match="Expected object with __arrow_c_array__ method or implementing buffer protocol."):
        core.daily_motifs_indexed(**args)


def test_presorted_grouping_messages():
    locs, purposes, starts, ends, durs = columns([(10, HOME, 0), (20, OTHER, HOUR_US)])
    for bad, message in [([2, 1], "range ends must be monotonically non-decreasing"),
                         ([3], "range end must be within input array bounds")]:
        with pytest.raises(ValueError, match=message):
            core.daily_motifs_presorted(locs, purposes, starts, ends, durs, u64(bad), HOME)
    with pytest.raises(ValueError, match="All input column vectors must have the same length"):
        core.daily_motifs_presorted(locs, purposes.slice(1), starts, ends, durs, u64([1]), HOME)


def test_scalar_arguments():
    args = good_indexed_args()
    for bad, error in [(65536, OverflowError), (-1, OverflowError), ("0", TypeError)]:
        args["home_purpose_code"] = bad
        with pytest.raises(error) as info:
            core.daily_motifs_indexed(**args)
        if error is TypeError:
            assert str(info.value).startswith("argument 'home_purpose_code'")
        else:
            assert str(info.value) == "out of range integral type conversion attempted"
    args = good_indexed_args()
    del args["durations"]
    with pytest.raises(TypeError):
        core.daily_motifs_indexed(**args)


JOINED_NAMES = {"lookup_user_idx": ("user_idx", "uint32"), "lookup_location_code": ("location_code", "uint32"),
                "lookup_purpose_code": ("purpose_code", "uint16")}


def good_joined_args():
    args = good_indexed_args()
    del args["purpose_codes"]
    args.update(lookup_user_idx=pa.array([0], pa.uint32()), lookup_location_code=pa.array([20], pa.uint32()),
                lookup_purpose_code=pa.array([OTHER], pa.uint16()), unmatched_purpose_code=HOME)
    return args


@pytest.mark.parametrize("name", list(JOINED_NAMES))
def test_lookup_columns_use_short_names(name):
    short, word = JOINED_NAMES[name]
    args = good_joined_args()
    args[name] = BAD_TYPE
    with pytest.raises(ValueError, match=re.escape(f"expected {word} Arrow array for {short}")):
        core.daily_motifs_indexed_joined(**args)
    args[name] = pa.array([1, None], pa.uint16() if word == "uint16" else pa.uint32())
    with pytest.raises(ValueError, match=re.escape(f"Arrow array for {short} must not contain nulls")):
        core.daily_motifs_indexed_joined(**args)
    # Row and grouping columns are typed first.
    args["ends"] = BAD_TYPE
    with pytest.raises(ValueError, match="expected uint64 Arrow array for ends"):
        core.daily_motifs_indexed_joined(**args)


def test_lookup_columns_of_unequal_length_are_rejected():
    args = good_joined_args()
    args["lookup_location_code"] = pa.array([20, 21], pa.uint32())
    with pytest.raises(ValueError, match="lookup columns must have the same length"):
        core.daily_motifs_indexed_joined(**args)


def test_joined_result_matches_plain_result():
    args = good_joined_args()
    got = as_rows(results_as_arrow(core.daily_motifs_indexed_joined(**args)))
    assert got == as_rows(results_as_arrow(core.daily_motifs_indexed(**good_indexed_args())))
    assert got == [(0, 0, 6 | (2 << 36))]


PROFILE_SCRIPT = """
import pyarrow as pa, korvane._core as core
ts = pa.array([0, 3_600_000_000, 7_200_000_000], pa.timestamp("us"))
out = core.daily_motifs_presorted(pa.array([1, 2, 1], pa.uint32()), pa.array([0, 1, 0], pa.uint16()), ts, ts, None,
                                  pa.array([3, 3, 3], pa.uint64()), 0)
print(len(out[0]))
try:
    core.daily_motifs_presorted(pa.array([1], pa.uint32()), pa.array([0], pa.uint16()), ts, ts, None,
                                pa.array([1], pa.uint64()), 0)
except ValueError:
    print("failed")
"""


def test_profile_line():
    import os
    import subprocess
    import sys

    env = dict(os.environ, KORVANE_PROFILE_MOTIFS="")
    done = subprocess.run([sys.executable, "-c", PROFILE_SCRIPT], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "1\nfailed\n"
    assert re.fullmatch(r"korvane motif native: users=3 outputs=1 process_and_output=\d+\.\d{6}s\n", done.stderr)
    assert run_python(PROFILE_SCRIPT) == "1\nfailed\n"


def test_same_for_thread_counts(same_for_thread_counts):
    same_for_thread_counts("""
        import numpy as np, pyarrow as pa, korvane._core as core
        rng = np.random.default_rng(1)
        n = 200_000
        users = np.sort(rng.integers(0, 5000, n))
        ends = np.searchsorted(users, np.arange(5000), side="right").astype(np.uint64)
        t = (rng.integers(0, 14 * 24, n) * 3_600_000_000).astype(np.int64)
        order = np.lexsort((t, users))
        t = t[order]
        loc = pa.array(rng.integers(0, 9, n).astype(np.uint32))
        pur = pa.array(rng.choice(np.array([0, 0, 1, 2], np.uint16), n))
        ts = pa.array(t, pa.timestamp("us"))
        dur = pa.array(rng.random(n))
        out = core.daily_motifs_presorted(loc, pur, ts, ts, dur, pa.array(ends), 0)
        print(len(out[0]), hash(tuple(pa.array(out[2]).to_pylist())), hash(tuple(pa.array(out[1]).to_pylist())))
        idx = pa.array(np.arange(n, dtype=np.uint64)[::-1].copy())
        out = core.daily_motifs_indexed(loc, pur, ts, ts, dur, idx, pa.array(ends), 0)
        print(len(out[0]), hash(tuple(pa.array(out[2]).to_pylist())))
    """)


def test_numpy_columns_through_the_buffer_protocol():
    stays = one_day([(20, OTHER), (30, OTHER)])
    _, _, starts, ends, _ = columns(stays)
    got = core.daily_motifs_presorted(np.array([s[0] for s in stays], np.uint32), np.array([s[1] for s in stays], np.uint16),
                                      starts, ends, np.ones(len(stays)), np.array([3], np.uint64), HOME)
    assert as_rows(results_as_arrow(got)) == presorted(stays, [3])
