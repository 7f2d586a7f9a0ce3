import os
import pathlib
import re
import subprocess
import sys
import textwrap
import time

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
import korvane._testhooks as hooks
from social.contact_oracles import DAY_MS, contact_columns, random_stays
from social.recast_oracles import classification_pipeline, cumulative_clustering_profile

MIN_CONTACT_MS = 10 * 60_000


def values(array):
    return pa.array(array).to_numpy(zero_copy_only=False)


@pytest.fixture(scope="module")
def crowded():
    """Three days of 2,000 users at a dozen places: about 100,000 null edges per replica, enough to
    compact every replica's overlap tail."""
    rng = np.random.default_rng(0)
    return 2_000, contact_columns(*random_stays(rng, 12_000, users=2_000, locations=12, days=3))


def assert_same_classification(got, expected):
    assert [pa.array(a).type for a in got[:5]] == [pa.uint32(), pa.uint32(), pa.float32(), pa.float32(), pa.uint8()]
    for position, key in enumerate(["edge_from", "edge_to", "weight", "overlap", "cls"]):
        assert values(got[position]).tobytes() == np.asarray(expected[key]).tobytes(), key
    assert type(got[5]) is float and type(got[6]) is float and type(got[7]) is int
    assert got[5:] == (expected["weight_threshold"], expected["overlap_threshold"], expected["window_count"])


@pytest.mark.parametrize("p_rnd", [0.0, 0.05, 0.7, 1.0])
def test_classify_equals_the_pipeline_and_validate(crowded, p_rnd):
    node_count, columns = crowded
    replicas, seed = 3, 11
    expected = classification_pipeline(node_count, columns, MIN_CONTACT_MS, p_rnd, replicas, seed)
    assert len(expected["null_weights"]) > 3 * 65_536
    got = core.recast_classify(node_count, *columns, MIN_CONTACT_MS, p_rnd, replicas, seed)
    assert_same_classification(got, expected)
    assert len(np.unique(expected["cls"])) >= 2

    validation = core.recast_validate(node_count, *columns, MIN_CONTACT_MS, p_rnd, replicas, seed)
    assert type(validation) is list and len(validation) == 22
    assert_same_classification(tuple(validation[:8]), expected)
    assert values(validation[8]).tobytes() == values(got[2]).tobytes()
    assert values(validation[9]).tobytes() == values(got[3]).tobytes()
    assert values(validation[10]).tobytes() == expected["null_weights"].tobytes()
    assert values(validation[11]).tobytes() == expected["null_overlaps"].tobytes()


def test_validate_profiles_and_event_graphs():
    rng = np.random.default_rng(4)
    columns = contact_columns(*random_stays(rng, 400, users=60, locations=4, days=5))
    node_count, replicas = 64, 4
    v = core.recast_validate(node_count, *columns, MIN_CONTACT_MS, 0.1, replicas, 2)
    graphs = core.recast_event_graphs(*columns, MIN_CONTACT_MS)
    for position, array in zip(range(18, 22), graphs):
        assert values(v[position]).tobytes() == values(array).tobytes()
    starts, offsets, a, b = (values(x).tolist() for x in graphs)
    assert len(starts) >= 5 and len(a) > 100
    assert values(v[12]).tolist() == cumulative_clustering_profile(node_count, starts, offsets, a, b)

    # The replicas' profiles: each replica is the T-RND of every window.
    profiles, class3 = [], []
    edge_from, edge_to, cls = values(v[0]), values(v[1]), values(v[4])
    keep = {(x, y) for x, y, c in zip(edge_from.tolist(), edge_to.tolist(), cls.tolist()) if c == 3}
    for r in range(replicas):
        r_starts, r_offsets, r_a, r_b = (values(x).tolist() for x in core.recast_t_rnd(node_count, *graphs, r, 2))
        profiles.append(cumulative_clustering_profile(node_count, r_starts, r_offsets, r_a, r_b))
        offsets3, a3, b3 = [0], [], []
        for w in range(len(r_starts)):
            for x, y in zip(r_a[r_offsets[w]:r_offsets[w + 1]], r_b[r_offsets[w]:r_offsets[w + 1]]):
                if (x, y) in keep:
                    a3.append(x)
                    b3.append(y)
            offsets3.append(len(a3))
        class3.append(cumulative_clustering_profile(node_count, r_starts, offsets3, a3, b3))
    for position, group in ((13, profiles), (16, class3)):
        stacked = np.array(group)
        mean = stacked.sum(axis=0) / replicas  # summed replica by replica, as NumPy does for 4 rows
        assert np.allclose(values(v[position]), mean, rtol=0, atol=1e-15)
        assert np.allclose(values(v[position + 1]), np.sqrt(((stacked - mean) ** 2).sum(axis=0) / replicas),
                           rtol=0, atol=1e-12)


def stays(*rows):
    """(user, location, start, end) rows as the four columns."""
    return contact_columns(*(list(c) for c in zip(*rows))) if rows else contact_columns([], [], [], [])


def both(node_count, columns, p_rnd=0.05, replicas=2, seed=1):
    c = core.recast_classify(node_count, *columns, MIN_CONTACT_MS, p_rnd, replicas, seed)
    v = core.recast_validate(node_count, *columns, MIN_CONTACT_MS, p_rnd, replicas, seed)
    for x, y in zip(c, v[:8]):
        assert (values(x).tobytes() == values(y).tobytes()) if not isinstance(x, (int, float)) else x == y
    return c, v


HOUR = 3_600_000


def test_no_rows_and_no_contact():
    c, v = both(0, stays())
    assert [len(values(x)) for x in c[:5]] == [0] * 5 and c[5:] == (1.0, 1.0, 0)
    assert [len(values(x)) for x in v[8:19]] == [0] * 11 and values(v[19]).tolist() == [0]
    # A single user over three days: no contact, three windows; node_count 0 is fine.
    c, v = both(0, stays((5, 1, 0, 3 * DAY_MS - 1)))
    assert c[5:] == (1.0, 1.0, 3)
    assert [values(x).tolist() for x in v[12:18]] == [[0.0] * 3] * 6
    assert values(v[19]).tolist() == [0, 0, 0, 0]
    # Nothing is sampled without contacts, whatever node_count says.
    assert both(2**40, stays((5, 1, 0, HOUR)))[0][5:] == (1.0, 1.0, 1)


def test_one_pair_on_one_of_two_days():
    c, v = both(2, stays((0, 7, 0, HOUR), (1, 7, 0, HOUR), (0, 7, DAY_MS, DAY_MS + HOUR)))
    assert values(c[0]).tolist() == [0] and values(c[1]).tolist() == [1]
    assert values(c[2]).tolist() == [0.5] and c[7] == 2
    assert values(v[12]).tolist() == [0.0, 0.0]


def test_triangle_then_a_quiet_day():
    c, v = both(3, stays((0, 7, 0, HOUR), (1, 7, 0, HOUR), (2, 7, 0, HOUR), (0, 7, DAY_MS, DAY_MS + HOUR)))
    assert values(v[12]).tolist() == [1.0, 1.0]
    assert c[7] == 2


def test_single_window_and_single_replica():
    rng = np.random.default_rng(8)
    users, locations, starts, ends = random_stays(rng, 300, users=40, locations=3, days=1)
    starts, ends = starts % DAY_MS, np.minimum(starts % DAY_MS + HOUR, DAY_MS)
    c, v = both(40, contact_columns(users, locations, starts, ends), replicas=1)
    assert c[7] == 1 and c[5] == 1.0
    assert set(values(c[2]).tolist()) == {1.0} and set(values(v[10]).tolist()) <= {1.0}
    assert set(values(c[4]).tolist()) <= {2, 3}
    assert values(v[14]).tolist() == [0.0] and values(v[17]).tolist() == [0.0]


def test_seeds_change_only_the_null_side():
    rng = np.random.default_rng(9)
    columns = contact_columns(*random_stays(rng, 600, users=80, locations=4, days=6))
    a = core.recast_validate(80, *columns, MIN_CONTACT_MS, 0.3, 3, 1)
    b = core.recast_validate(80, *columns, MIN_CONTACT_MS, 0.3, 3, 2)
    for position in (0, 1, 2, 3, 7, 8, 9, 12, 18, 19, 20, 21):
        assert values(a[position]).tobytes() == values(b[position]).tobytes() if position != 7 else a[7] == b[7]
    assert values(a[10]).tobytes() != values(b[10]).tobytes()


def test_errors_come_in_argument_order():
    good = dict(node_count=3, users=pa.array([0, 1], pa.uint32()), locations=pa.array([0, 0], pa.uint32()),
                starts_ms=pa.array([0, 0]), ends_ms=pa.array([HOUR, HOUR]), min_contact_ms=1, p_rnd=0.5,
                replicas=2, seed=0)
    cases = [
        (dict(node_count=-1), OverflowError, None),
        (dict(min_contact_ms="1"), TypeError, "^argument 'min_contact_ms': "),
        (dict(p_rnd="x"), TypeError, "^argument 'p_rnd': "),
        (dict(users=pa.array([0.0, 1.0]), locations=pa.array([0.0])), ValueError,
         "^expected uint32 Arrow array for users$"),
        (dict(locations=pa.array([0, None], pa.uint32())), ValueError,
         "^Arrow array for locations must not contain nulls$"),
        (dict(ends_ms=pa.array([1], pa.int32()), p_rnd=2.0), ValueError, "^expected int64 Arrow array for ends_ms$"),
        (dict(ends_ms=pa.array([1]), min_contact_ms=0), ValueError,
         "^users, locations, starts_ms and ends_ms must have the same length$"),
        (dict(min_contact_ms=0, p_rnd=1.5), ValueError, "^min_contact_ms must be positive$"),
        (dict(p_rnd=float("nan"), replicas=0), ValueError, "^p_rnd must be between 0 and 1$"),
        (dict(p_rnd=-0.1), ValueError, "^p_rnd must be between 0 and 1$"),
        (dict(replicas=0, ends_ms=pa.array([-1, -1])), ValueError, "^replicas must be at least 1$"),
        (dict(ends_ms=pa.array([-1, -1])), ValueError, r"^ends_ms must be >= starts_ms$"),
        # A user code that meets someone must be a node.
        (dict(node_count=1), ValueError, "^edge endpoints must be smaller than node_count$"),
        (dict(node_count=2**32), ValueError, r"^node_count must be smaller than 2\*\*32$"),
    ]
    for function in (core.recast_classify, core.recast_validate):
        for change, kind, message in cases:
            with pytest.raises(kind, match=message):
                function(**{**good, **change})
    # Codes of users without contact may be anything.
    args = {**good, "users": pa.array([0, 1, 2**32 - 1], pa.uint32()), "locations": pa.array([0, 0, 1], pa.uint32()),
            "starts_ms": pa.array([0, 0, 0]), "ends_ms": pa.array([HOUR] * 3), "node_count": 2}
    assert values(core.recast_classify(**args)[0]).tolist() == [0]


def test_a_stray_time_far_away_adds_windows_only_to_the_count():
    # A zero-length stay four billion days on: as many windows, all but one empty, which the
    # classification counts in W without laying them out.
    far = 4_000_000_000 * DAY_MS
    columns = stays((0, 7, 0, HOUR), (1, 7, 0, HOUR), (2, 7, 0, HOUR), (2, 8, far + HOUR, far + HOUR))
    c = core.recast_classify(3, *columns, MIN_CONTACT_MS, 0.05, 2, 1)
    assert c[7] == 4_000_000_001
    assert values(c[2]).tolist() == [np.float32(1 / 4_000_000_001)] * 3
    near = core.recast_classify(3, *stays((0, 7, 0, HOUR), (1, 7, 0, HOUR), (2, 7, 0, HOUR)), MIN_CONTACT_MS, 0.05, 2, 1)
    assert values(c[3]).tobytes() == values(near[3]).tobytes()


def test_too_many_replicas_is_memory_error():
    # The validation holds every replica's windows, the classification hands over every replica's
    # summary: a count beyond what memory holds is refused before any replica runs.
    columns = stays((0, 7, 0, HOUR), (1, 7, 0, HOUR))
    for function, replicas in ((core.recast_validate, 2**62), (core.recast_validate, 2**40),
                               (core.recast_classify, 2**40)):
        start = time.monotonic()
        with pytest.raises(MemoryError):
            function(2, *columns, 1, 0.5, replicas, 0)
        assert time.monotonic() - start < 10


def test_a_failing_replica_fails_the_call_after_the_others():
    columns = stays((0, 7, 0, HOUR), (1, 7, 0, HOUR), (2, 7, 0, HOUR))
    with pytest.raises(BaseException) as info:
        hooks.recast_classify_failing_replica(3, *columns, 1, 0.5, 6, 0, 4)
    assert type(info.value).__name__ == "PanicException"
    assert info.value.args == ("a scoped thread panicked",)
    # Without the failure the same call succeeds, and the module stays usable.
    expected = core.recast_classify(3, *columns, 1, 0.5, 6, 0)
    assert hooks.recast_classify_failing_replica(3, *columns, 1, 0.5, 6, 0, 6)[5:] == expected[5:]


LINE = re.compile(r"^recast ([a-z_]+) seconds=\d+\.\d{6} edges=(\d+)$")


def profile_lines(node_count, rows, replicas):
    """The timing lines of one classification in a fresh interpreter with profiling on."""
    code = f"""
        import sys
        sys.path.insert(0, {str(pathlib.Path(__file__).parent.parent)!r})
        import korvane._core as core
        from social.contact_oracles import contact_columns
        core.recast_classify({node_count}, *contact_columns(*zip(*{rows!r})), 1, 0.5, {replicas}, 0)
    """
    env = {**os.environ, "KORVANE_RECAST_PROFILE": ""}
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    lines = done.stderr.splitlines()
    assert all(LINE.match(line) for line in lines), lines
    return [LINE.match(line).groups() for line in lines]


def test_profile_lines():
    # A pair on two days: 2 day edges, 1 edge.
    rows = [(0, 7, 0, HOUR), (1, 7, 0, HOUR), (0, 7, DAY_MS, DAY_MS + HOUR), (1, 7, DAY_MS, DAY_MS + HOUR)]
    lines = profile_lines(2, rows, 3)
    stages = [stage for stage, _ in lines]
    assert stages[:4] == ["events", "observed_aggregate", "sampling_metadata", "observed_overlap"]
    assert stages[-1] == "thresholds_and_classes" and len(stages) == 4 + 3 * 4 + 1
    worker = stages[4:-1]
    for stage in ("null_sample_aggregate", "null_order", "null_overlap", "null_tail"):
        assert worker.count(stage) == 3
    assert [int(e) for _, e in lines[:4]] == [2, 1, 1, 1] and lines[-1][1] == "1"
    # No contact: the first two stages only.
    assert profile_lines(0, [(0, 7, 0, HOUR)], 3) == [("events", "0"), ("observed_aggregate", "0")]
