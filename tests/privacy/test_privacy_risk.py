"""privacy_assess_risk and PrivacyRiskResult: risks and forced instances against a brute-force
oracle, the case tables of the matching rules, the order of the argument errors."""

import inspect
import itertools
import math

import h3
import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from privacy.privacy_reference import (ATTACKS, NO_LOCATION, PROFILE_ATTACKS, RECORD_ATTACKS, assess, h3_centre,
                                       user_visits)
from support import run_python

TOLERANT = ("frequency", "probability", "proportion")
FORCED_COLUMNS = ("force_lats", "force_lngs", "row_indices", "force_user_indices", "instances", "elems", "probs")


def u64(values):
    return pa.array(values, pa.uint64())


def f64(values):
    return pa.array(values, pa.float64())


def cell(lat, lng, resolution=9):
    return h3.str_to_int(h3.latlng_to_cell(lat, lng, resolution))


# Cells of resolution 9 near Turin, and points at their centres.
A, B, C, D = (cell(45.07 + 0.01 * i, 7.68 + 0.013 * i) for i in range(4))
POINT = {c: h3_centre(c) for c in (A, B, C, D)}


def run(rows, ends, targets, attack, k, **kw):
    """privacy_assess_risk over rows given as cells (each at its centre), one user per end."""
    lat = f64([POINT[c][0] for c in rows])
    lng = f64([POINT[c][1] for c in rows])
    return core.privacy_assess_risk(lat, lng, u64(ends), u64(targets), attack, k, h3_resolution=9, **kw)


def risks(result):
    return result.user_indices.to_pylist(), result.risks.to_pylist()


def forced_rows(result):
    return list(zip(*(getattr(result, name).to_pylist() for name in FORCED_COLUMNS)))


def random_population(seed, users=6, max_visits=8):
    """Rows of users visiting a few places (so cells repeat across users), listed through a
    shuffled `indices` or in order, with time keys and some unusable rows (null or non-finite
    coordinates)."""
    rng = np.random.default_rng(seed)
    places = [(45.0 + rng.uniform(0, 0.05), 7.0 + rng.uniform(0, 0.05)) for _ in range(5)]
    counts = rng.integers(0, max_visits + 1, users)
    n = int(counts.sum())
    pick = rng.integers(0, len(places), n)
    lat = [places[p][0] for p in pick]
    lng = [places[p][1] for p in pick]
    null_lat = set()
    for row in rng.choice(n, size=n // 8, replace=False) if n else []:
        kind = rng.integers(0, 3)
        if kind == 0:
            lat[row] = math.nan
        elif kind == 1:
            lng[row] = math.inf
        else:
            null_lat.add(int(row))
    ends = np.cumsum(counts).tolist()
    shuffled = rng.random() < 0.5
    indices = rng.permutation(n).tolist() if shuffled else None
    time_keys = rng.integers(0, 2, n).tolist() if rng.random() < 0.7 else None
    return {"lat": lat, "lng": lng, "null_lat": null_lat, "ends": ends, "indices": indices,
            "time_keys": time_keys, "users": users}


def call(pop, attack, k, resolution=8, location_ids=None, **kw):
    lat = pa.array([None if i in pop["null_lat"] else v for i, v in enumerate(pop["lat"])], pa.float64())
    targets = list(range(pop["users"])) + [pop["users"], 0]  # out of range, and a repeat
    return core.privacy_assess_risk(
        lat, f64(pop["lng"]), u64(pop["ends"]), u64(targets), attack, k,
        time_keys=None if pop["time_keys"] is None else pa.array(pop["time_keys"], pa.uint32()),
        indices=None if pop["indices"] is None else u64(pop["indices"]),
        h3_resolution=resolution, location_ids=None if location_ids is None else u64(location_ids), **kw)


def expected(pop, attack, k, location_ids, valid_rows, **kw):
    users = user_visits(pop["ends"], valid_rows, location_ids, pop["lat"], pop["lng"], pop["indices"],
                        pop["time_keys"])
    targets = list(range(pop["users"])) + [pop["users"], 0]
    return assess(users, targets, attack, k, **kw)


def computed_cells(pop, resolution):
    cells = []
    for i, (la, ln) in enumerate(zip(pop["lat"], pop["lng"])):
        ok = i not in pop["null_lat"] and math.isfinite(la) and math.isfinite(ln)
        cells.append(cell(la, ln, resolution) if ok else NO_LOCATION)
    return cells


@pytest.mark.parametrize("attack", ATTACKS)
def test_risks_and_forced_instances_match_brute_force(attack):
    for seed in range(3):
        pop = random_population(seed)
        cells = computed_cells(pop, 8)
        valid = [0 if c == NO_LOCATION else 1 for c in cells]
        for k, tolerance in itertools.product((1, 2, 3, 4), (0.0, 0.1, -0.1, math.nan)):
            if tolerance != 0.0 and attack not in TOLERANT:
                continue
            result = call(pop, attack, k, tolerance=tolerance)
            assert risks(result) == expected(pop, attack, k, cells, valid, tolerance=tolerance)
            assert all(len(getattr(result, name)) == 0 for name in FORCED_COLUMNS)

            result = call(pop, attack, k, tolerance=tolerance, force_instances=True)
            assert risks(result) == ([], [])
            got = forced_rows(result)
            want = expected(pop, attack, k, cells, valid, tolerance=tolerance, force=True)
            assert [g[2:] for g in got] == [w[1:] for w in want]
            for g, w in zip(got, want):
                lat, lng = h3_centre(w[0])
                assert abs(g[0] - lat) <= 1e-12 and abs(g[1] - lng) <= 1e-12


@pytest.mark.parametrize("attack", ATTACKS)
def test_caller_location_ids_match_brute_force(attack):
    # Caller ids: cells of mixed resolutions (a parent and its centre child share a centre),
    # rows without a location, and null coordinates that make rows unusable.
    rng = np.random.default_rng(11)
    for seed in range(3):
        pop = random_population(seed + 10)
        parent = cell(45.02, 7.02, 8)
        pool = [parent, h3.str_to_int(h3.cell_to_center_child(h3.int_to_str(parent), 9)),
                cell(45.01, 7.03, 8), cell(45.03, 7.01, 8), NO_LOCATION]
        ids = [pool[i] for i in rng.integers(0, len(pool), len(pop["lat"]))]
        valid = [0 if i in pop["null_lat"] else 1 for i in range(len(ids))]
        for k in (1, 2, 3):
            result = call(pop, attack, k, resolution=99, location_ids=ids, tolerance=0.25)
            assert risks(result) == expected(pop, attack, k, ids, valid, tolerance=0.25)


def test_location_case_table():
    ends = [2, 4, 5]  # u0: A, B; u1: A, C; u2: B
    rows = [A, B, A, C, B]
    assert risks(run(rows, ends, [0], "location", 1)) == ([0], [0.5])
    assert risks(run(rows, ends, [0], "location", 2)) == ([0], [1.0])
    # k above n: one instance with every element.
    assert risks(run(rows, ends, [2], "location", 7)) == ([2], [0.5])
    # A target out of range or without usable rows gets no row; a repeated one is reported again.
    assert risks(run(rows + [A], ends + [5], [3, 4, 0, 0], "location", 2)) == ([0, 0], [1.0, 1.0])


def test_two_visits_at_a_place_are_not_matched_by_one():
    ends = [2, 3]  # u0: A, A; u1: A
    assert risks(run([A, A, A], ends, [0, 1], "location", 2)) == ([0, 1], [1.0, 0.5])
    # Distinct locations: u0 knows only A, as u1 does.
    assert risks(run([A, A, A], ends, [0], "unique_location", 2)) == ([0], [0.5])


def test_sequence_keeps_the_order_of_visits():
    # Target A, B; u1 visits B, A, B (A then B is a subsequence); u2 visits B, A (it is not).
    rows = [A, B, B, A, B, B, A]
    assert risks(run(rows, [2, 5, 7], [0], "sequence", 2)) == ([0], [0.5])
    assert risks(run(rows, [2, 5, 7], [0], "location", 2)) == ([0], [1 / 3])


def test_probability_list_is_ordered_by_visits_then_centre():
    # A three times, B and C once: the list is B, C, A by centre latitude (B south of C).
    assert POINT[B][0] < POINT[C][0]
    result = run([A, C, A, B, A], [5], [0], "probability", 3, force_instances=True)
    assert result.probs.to_pylist() == [0.2, 0.2, 0.6]
    assert result.force_lats.to_pylist() == [pytest.approx(POINT[x][0], abs=1e-12) for x in (B, C, A)]
    assert result.row_indices.to_pylist() == [NO_LOCATION] * 3
    # home_work knows the two least visited places, B and C: u1 (B, C) matches, u2 (A, B) does not.
    rows = [A, C, A, B, A, C, B, A, B, A]
    assert risks(run(rows, [5, 7, 10], [0], "home_work", 1)) == ([0], [0.5])


def test_cells_sharing_a_centre_are_ordered_by_cell_index():
    parent = cell(45.02, 7.02, 8)
    child = h3.str_to_int(h3.cell_to_center_child(h3.int_to_str(parent), 9))
    lats, lngs = (pa.array(c).to_pylist() for c in core.h3_to_latlng_arrow(u64([parent, child])))
    assert lats[0] == lats[1] and lngs[0] == lngs[1]
    assert h3.cell_to_latlng(h3.int_to_str(parent)) == h3.cell_to_latlng(h3.int_to_str(child))
    south = cell(44.9, 7.02, 8)
    # u0's list is south, then the smaller of parent and child: under home_work u1 (south and
    # the smaller cell) matches it, u2 and u3 (south and the larger cell) do not.
    low, high = sorted((parent, child))
    tail = [south, low, south, high, south, high]
    for first in ([high, low, south], [low, high, south]):
        result = core.privacy_assess_risk(f64([45.0] * 9), f64([7.0] * 9), u64([3, 5, 7, 9]), u64([0]),
                                          "home_work", 2, location_ids=u64(first + tail))
        assert risks(result) == ([0], [0.5])


def test_tolerance_of_the_value_rules():
    # u0: A x4, B x2; u1: A x5, B x2; u2: A x2, B x1.
    rows = [A] * 4 + [B] * 2 + [A] * 5 + [B] * 2 + [A] * 2 + [B]
    ends = [6, 13, 16]
    cases = [
        ("frequency", 0.0, ([0], [1.0])),
        ("frequency", 0.3, ([0], [0.5])),  # 4 lies within 5 * [0.7, 1.3]
        ("frequency", -0.1, ([], [])),  # an empty band: not even the target matches
        ("frequency", math.nan, ([], [])),
        ("proportion", 0.0, ([0], [0.5])),  # u2 has the proportions of u0: 1 and 0.5
        ("proportion", 0.3, ([0], [1 / 3])),  # u1's 0.4 is within 0.5 / 1.3
        ("probability", 0.0, ([0], [0.5])),
        ("probability", math.nan, ([], [])),
        ("unique_location", math.nan, ([0], [1 / 3])),  # ignores the tolerance
    ]
    for attack, tolerance, want in cases:
        assert risks(run(rows, ends, [0], attack, 2, tolerance=tolerance)) == want, (attack, tolerance)


def test_time_attack_compares_time_keys():
    rows, ends = [A, B, A, B], [2, 4]
    for keys, want in (([1, 2, 1, 3], [1.0]), ([1, 2, 1, 2], [0.5]), (None, [0.5])):
        time_keys = None if keys is None else pa.array(keys, pa.uint32())
        assert risks(run(rows, ends, [0], "time", 2, time_keys=time_keys)) == ([0], want)


def test_forced_instance_numbers_follow_combinations():
    # u0 visits A, B, C, D, A; u1 B; u2 A, C. Instance numbers count unmatched instances too
    # and restart for each target.
    rows = [A, B, C, D, A, B, A, C]
    result = run(rows, [5, 6, 8], [0, 2], "location", 2, force_instances=True)
    combos = list(itertools.combinations(range(5), 2))
    got = forced_rows(result)
    first = [r for r in got if r[3] == 0]
    assert [r[4] for r in first] == [n for n in range(1, len(combos) + 1) for _ in range(2)]
    assert [r[2] for r in first] == [p for c in combos for p in c]
    assert [r[5] for r in first] == [1, 2] * len(combos)
    # Target 2's one instance (A, C) is matched by u0 and u2.
    second = [r for r in got if r[3] == 2]
    assert [(r[4], r[2], r[6]) for r in second] == [(1, 6, 0.5), (1, 7, 0.5)]


def test_empty_and_unusable_inputs():
    empty = core.privacy_assess_risk(f64([]), f64([]), u64([]), u64([0, 3]), "location", 1)
    assert risks(empty) == ([], [])
    assert all(getattr(empty, name).to_pylist() == [] for name in FORCED_COLUMNS)
    # Rows without a usable location: null, NaN, infinite, and a caller's missing id.
    lat = pa.array([None, math.nan, 45.0, 45.0], pa.float64())
    lng = f64([7.0, 7.0, math.inf, 7.0])
    result = core.privacy_assess_risk(lat, lng, u64([4]), u64([0]), "location", 1,
                                      location_ids=u64([1, 1, 1, NO_LOCATION]))
    assert risks(result) == ([], [])


def errors_of(**overrides):
    args = dict(latitudes=f64([45.0] * 4), longitudes=f64([7.0] * 4), ends=u64([2, 4]),
                target_user_indices=u64([0]), attack="location", knowledge_length=1)
    args.update(overrides)
    with pytest.raises(ValueError) as info:
        core.privacy_assess_risk(**args)
    return str(info.value)


@pytest.mark.parametrize("overrides, message", [
    (dict(knowledge_length=0, target_user_indices=u64([]), longitudes=f64([7.0])),
     "knowledge_length must be greater than zero"),
    (dict(longitudes=f64([7.0] * 3)), "latitudes and longitudes must have the same length"),
    (dict(time_keys=pa.array([0] * 3, pa.uint32())), "time_keys and coordinates must have the same length"),
    (dict(time_keys=pa.array([0] * 3, pa.uint32()), location_ids=u64([1] * 3)),
     "time_keys and coordinates must have the same length"),
    (dict(location_ids=u64([1] * 5)), "valid_rows and coordinates must have the same length"),
    (dict(location_ids=u64([1] * 3), ends=u64([3, 2])), "valid_rows and coordinates must have the same length"),
    (dict(ends=u64([3, 2])), "range ends must be monotonically non-decreasing"),
    (dict(ends=u64([5, 2])), "range end must be within input bounds"),
    (dict(ends=u64([5])), "range end must be within input bounds"),
    (dict(ends=u64([2]), indices=u64([])), "range end must be within input bounds"),
    (dict(ends=u64([1]), indices=u64([0, 7])), "index must be within coordinate array bounds"),
    (dict(ends=u64([1]), indices=u64([0, 7]), attack="Location"), "unknown privacy attack kind"),
    (dict(time_keys=pa.array([0] * 4, pa.int32())), "expected uint32 Arrow array for time_keys"),
    (dict(time_keys=pa.array([0, None, 0, 0], pa.uint32())), "Arrow array for time_keys must not contain nulls"),
    (dict(ends=pa.array([4], pa.int64())), "expected uint64 Arrow index array"),
    (dict(indices=pa.array([0, None], pa.uint64())), "Arrow index arrays must not contain nulls"),
    (dict(target_user_indices=pa.array([None], pa.uint64())), "Arrow index arrays must not contain nulls"),
    (dict(indices=u64([0]), ends=pa.array([1], pa.uint32()), latitudes=pa.array([1], pa.int64())),
     "expected uint64 Arrow index array"),
    (dict(latitudes=pa.array([1] * 4, pa.int64())), "expected float64 Arrow array for latitudes"),
    (dict(location_ids=pa.array([1] * 4, pa.int64()), latitudes=pa.array([1] * 4, pa.float32())),
     "expected float64 Arrow array for latitudes"),
    (dict(location_ids=pa.array([1, None, 1, 1], pa.uint64())), "Arrow array for location_ids must not contain nulls"),
    (dict(force_instances=True, location_ids=u64([1] * 4), attack="nope", h3_resolution=16),
     "force_instances is not supported with externally assigned location_ids"),
    (dict(h3_resolution=16, attack="Location"), "h3_resolution must be between 0 and 15, got 16"),
    (dict(attack="Location"), "unknown privacy attack kind"),
    (dict(attack="unique location"), "unknown privacy attack kind"),
    (dict(attack="Location", location_ids=u64([1] * 4), h3_resolution=16), "unknown privacy attack kind"),
    # Unequal coordinate columns with nulls end in the length error, never in a panic.
    (dict(latitudes=f64([45.0] * 4), longitudes=pa.array([7.0, None], pa.float64())),
     "latitudes and longitudes must have the same length"),
    (dict(latitudes=pa.array([45.0, None], pa.float64()), longitudes=pa.array([7.0, None, 7.0], pa.float64())),
     "latitudes and longitudes must have the same length"),
    (dict(longitudes=pa.array([7.0, None], pa.float64()), location_ids=u64([1] * 6)),
     "latitudes and longitudes must have the same length"),
])
def test_errors_in_order(overrides, message):
    assert errors_of(**overrides) == message


def test_resolution_is_ignored_with_location_ids():
    result = core.privacy_assess_risk(f64([45.0] * 2), f64([7.0] * 2), u64([2]), u64([0]), "location", 1,
                                      h3_resolution=16, location_ids=u64([5, 5]))
    assert risks(result) == ([0], [1.0])


def test_conversion_errors_name_the_argument():
    base = (f64([45.0]), f64([7.0]), u64([1]), u64([0]))
    with pytest.raises(TypeError, match="argument 'attack'"):
        core.privacy_assess_risk(*base, 3, 1)
    with pytest.raises(OverflowError):
        core.privacy_assess_risk(*base, "location", -1)
    with pytest.raises(TypeError, match="argument 'force_instances'"):
        core.privacy_assess_risk(*base, "location", 1, force_instances=1)
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        core.privacy_assess_risk(*base, "location", 1, h3_resolution=256)
    with pytest.raises(TypeError, match="argument 'tolerance'"):
        core.privacy_assess_risk(*base, "location", 1, tolerance=None)
    # None stands for an omitted optional array.
    a = core.privacy_assess_risk(*base, "location", 1, time_keys=None, indices=None, location_ids=None)
    assert risks(a) == ([0], [1.0])


def test_invalid_caller_cell_panics_only_under_profile_attacks():
    args = (f64([45.0]), f64([7.0]), u64([1]), u64([0]))
    assert risks(core.privacy_assess_risk(*args, "location", 1, location_ids=u64([5]))) == ([0], [1.0])
    panics = [lambda: core.privacy_assess_risk(*args, "unique_location", 1, location_ids=u64([5])),
              # also when the row belongs to a user that is never a target
              lambda: core.privacy_assess_risk(f64([45.0] * 2), f64([7.0] * 2), u64([1, 2]), u64([0]), "frequency",
                                               1, location_ids=u64([A, 5]))]
    for call_it in panics:
        with pytest.raises(BaseException) as info:
            call_it()
        assert type(info.value).__name__ == "PanicException"
        assert str(info.value).startswith("privacy location ID must be a valid H3 cell: ")


def test_result_class():
    assert inspect.signature(core.privacy_assess_risk).parameters["h3_resolution"].default == 12
    cls = core.PrivacyRiskResult
    with pytest.raises(TypeError):
        cls()
    assert cls.__doc__ is None and cls.__module__ == "builtins"
    result = run([A], [1], [0], "location", 1)
    assert isinstance(result, cls)
    first, second = result.risks, result.risks
    assert first is not second and first.equals(second) and first.to_pylist() == [1.0]
    assert result.user_indices.type == pa.int64()  # as pyarrow infers it from Python ints
    with pytest.raises(AttributeError):
        result.risks = first
    forced = run([A], [1], [0], "location", 1, force_instances=True)
    assert forced.row_indices.to_pylist() == [0]
    assert forced_rows(run([A], [1], [0], "unique_location", 1, force_instances=True))[0][2] == NO_LOCATION


def test_reading_without_pyarrow_raises_import_error():
    out = run_python("""
        import sys
        sys.modules["pyarrow"] = None
        import numpy as np
        import korvane._core as core
        r = core.privacy_assess_risk(np.array([45.0]), np.array([7.0]), np.array([1], np.uint64),
                                     np.array([0], np.uint64), "location", 1)
        for name in ("user_indices", "risks", "probs"):
            try:
                getattr(r, name)
            except ImportError:
                print("ImportError", name)
    """)
    assert out.split("\n")[:3] == ["ImportError user_indices", "ImportError risks", "ImportError probs"]


def test_thread_counts_agree(same_for_thread_counts):
    same_for_thread_counts("""
        import numpy as np, pyarrow as pa
        import korvane._core as core
        rng = np.random.default_rng(3)
        n = 300_000
        lat = pa.array(45.0 + rng.random(n) * 0.05)
        lng = pa.array(7.0 + rng.random(n) * 0.05)
        ends = pa.array(np.arange(1, 1001, dtype=np.uint64) * 300)
        r = core.privacy_assess_risk(lat, lng, ends, pa.array(np.arange(0, 1000, 50, dtype=np.uint64)),
                                     "unique_location", 1, h3_resolution=10)
        print(r.user_indices.to_pylist(), r.risks.to_pylist())
    """)


def test_large_instance_count_runs_in_small_memory():
    # Two users with the same 64 places: C(64, 5) = 7,624,512 instances, each matched by both.
    # Listing them all first would take hundreds of megabytes.
    out = run_python("""
        import resource
        import numpy as np, pyarrow as pa
        import h3
        import korvane._core as core
        cells = [h3.str_to_int(c) for c in h3.grid_disk(h3.latlng_to_cell(45.0, 7.0, 9), 5)][:64]
        ids = pa.array(cells * 2, pa.uint64())
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        r = core.privacy_assess_risk(pa.array([45.0] * 128), pa.array([7.0] * 128), pa.array([64, 128], pa.uint64()),
                                     pa.array([0], pa.uint64()), "location", 5, location_ids=ids)
        after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print(r.risks.to_pylist(), (after - before) // 1024)
    """)
    risks_text, grown_mb = out.rsplit(" ", 1)
    assert risks_text == "[0.5]"
    assert int(grown_mb) < 50
