"""NumPy arguments that another Python thread writes while a call runs.

A call may see either value of an entry being written, so its result may change, but
it never reads or writes outside its columns: every call returns or raises an
ordinary Python exception. Each script runs in a fresh interpreter so that a crash
fails the test instead of the test run.
"""

import pytest

from support import run_python

SETUP = """
import sys, threading
import numpy as np, pyarrow as pa
import korvane._core as core

sys.setswitchinterval(1e-6)
N, GROUPS = 5000, 20
rng = np.random.default_rng(7)
LAT, LNG = rng.uniform(-60, 60, N), rng.uniform(-170, 170, N)
TS = np.sort(rng.integers(0, 10**12, N)).astype(np.int64)
HOURS = rng.integers(0, 24, N).astype(np.float64)
IDS = rng.integers(0, 40, N).astype(np.uint32)
PURPOSES = pa.array(rng.integers(0, 3, N).astype(np.uint16))
STARTS = pa.array(TS * 1000, pa.timestamp("us"))
DURATIONS = rng.random(N)
H = (rng.uniform(-60, 60, GROUPS), rng.uniform(-170, 170, GROUPS))
CELLS = core.latlng_to_h3_numpy(LAT[:500], LNG[:500], 7)
LOOKUP = (pa.array([0, 1], pa.uint32()), pa.array([IDS[0], IDS[1]], pa.uint32()), pa.array([1, 2], pa.uint16()))


def columns():
    return {
        "indices": rng.permutation(N).astype(np.uint64),
        "ends": np.linspace(N // GROUPS, N, GROUPS).astype(np.uint64),
        "codes": IDS.copy(),
        "cells": CELLS.copy(),
    }


# A Python call: the writer may hand the lock over while a bad value is in place.
def pause():
    pass


def hammer(name, call, key, bads, calls):
    print("writing", key, "during", name, file=sys.stderr, flush=True)
    a = columns()
    target = a[key]
    position = 0 if key == "ends" else len(target) // 3
    good = target[position]
    stop = threading.Event()

    def flip():
        while not stop.is_set():
            for bad in bads:
                target[position] = bad
                pause()
                target[position] = good
                pause()

    writer = threading.Thread(target=flip)
    writer.start()
    outcomes = set()
    try:
        for _ in range(calls):
            try:
                call(a)
                outcomes.add("ok")
            except ValueError:
                outcomes.add("ValueError")
    finally:
        stop.set()
        writer.join()
    print(name, key, sorted(outcomes), flush=True)
"""

# The largest value wraps a position to one before the column; 2**40 points far outside it.
U64_BAD = (2**64 - 1, 2**40)
U32_BAD = (2**32 - 1, 2**31)

# name -> (call over the dict of NumPy columns, the columns to write while it runs)
INDEXED_BOTH = ("indices", "ends")
GROUPED = {
    "jump_lengths_presorted": ("core.jump_lengths_presorted(LAT, LNG, a['ends'])", ("ends",)),
    "jump_lengths_indexed": ("core.jump_lengths_indexed(LAT, LNG, a['indices'], a['ends'])", INDEXED_BOTH),
    "radius_of_gyration_presorted": ("core.radius_of_gyration_presorted(LAT, LNG, a['ends'])", ("ends",)),
    "radius_of_gyration_indexed": ("core.radius_of_gyration_indexed(LAT, LNG, a['indices'], a['ends'])",
                                   INDEXED_BOTH),
    "maximum_distance_presorted": ("core.maximum_distance_presorted(LAT, LNG, a['ends'])", ("ends",)),
    "maximum_distance_indexed": ("core.maximum_distance_indexed(LAT, LNG, a['indices'], a['ends'])", INDEXED_BOTH),
    "total_distance_presorted": ("core.total_distance_presorted(LAT, LNG, a['ends'])", ("ends",)),
    "total_distance_indexed": ("core.total_distance_indexed(LAT, LNG, a['indices'], a['ends'])", INDEXED_BOTH),
    "k_radius_of_gyration_presorted": ("core.k_radius_of_gyration_presorted(LAT, LNG, TS, a['ends'], 3)", ("ends",)),
    "k_radius_of_gyration_indexed": ("core.k_radius_of_gyration_indexed(LAT, LNG, TS, a['indices'], a['ends'], 3)",
                                     INDEXED_BOTH),
    "number_of_visits_presorted": ("core.number_of_visits_presorted(N, a['ends'])", ("ends",)),
    "number_of_visits_indexed": ("core.number_of_visits_indexed(N, a['indices'], a['ends'], np.ones(N, bool))",
                                 INDEXED_BOTH),
    "number_of_locations_presorted": ("core.number_of_locations_presorted(LAT, LNG, a['ends'])", ("ends",)),
    "number_of_locations_indexed": ("core.number_of_locations_indexed(LAT, LNG, a['indices'], a['ends'])",
                                    INDEXED_BOTH),
    "location_frequency_presorted": ("core.location_frequency_presorted(LAT, LNG, a['ends'], True)", ("ends",)),
    "location_frequency_values_indexed": (
        "core.location_frequency_values_indexed(LAT, LNG, a['indices'], a['ends'], True)", INDEXED_BOTH),
    "frequency_rank_presorted": ("core.frequency_rank_presorted(LAT, LNG, a['ends'])", ("ends",)),
    "frequency_rank_indexed": ("core.frequency_rank_indexed(LAT, LNG, a['indices'], a['ends'])", INDEXED_BOTH),
    "recency_rank_presorted": ("core.recency_rank_presorted(LAT, LNG, a['ends'])", ("ends",)),
    "recency_rank_values_indexed": ("core.recency_rank_values_indexed(LAT, LNG, a['indices'], a['ends'])",
                                    INDEXED_BOTH),
    "individual_mobility_network_presorted": (
        "core.individual_mobility_network_presorted(LAT, LNG, a['ends'], True)", ("ends",)),
    "individual_mobility_network_indexed": (
        "core.individual_mobility_network_indexed(LAT, LNG, a['indices'], a['ends'], True)", INDEXED_BOTH),
    "max_distance_from_point_presorted": ("core.max_distance_from_point_presorted(*H, LAT, LNG, a['ends'])",
                                          ("ends",)),
    "max_distance_from_point_indexed": (
        "core.max_distance_from_point_indexed(*H, LAT, LNG, a['indices'], a['ends'])", INDEXED_BOTH),
    "home_location_presorted": ("core.home_location_presorted(LAT, LNG, HOURS, a['ends'], 22, 7)", ("ends",)),
    "home_location_indexed": ("core.home_location_indexed(LAT, LNG, HOURS, a['indices'], a['ends'], 22, 7)",
                              INDEXED_BOTH),
    "waiting_times_presorted": ("core.waiting_times_presorted(TS, a['ends'])", ("ends",)),
    "waiting_times_presorted_flat": ("core.waiting_times_presorted_flat(TS, a['ends'])", ("ends",)),
    "waiting_times_indexed": ("core.waiting_times_indexed(TS, a['indices'], a['ends'])", INDEXED_BOTH),
    "waiting_times_indexed_flat": ("core.waiting_times_indexed_flat(TS, a['indices'], a['ends'])", INDEXED_BOTH),
    "uncorrelated_entropy_indexed": ("core.uncorrelated_entropy_indexed(LAT, LNG, a['indices'], a['ends'], True)",
                                     INDEXED_BOTH),
    "activity_transition_counts": ("core.activity_transition_counts(a['codes'], a['indices'], a['ends'], 40)",
                                   INDEXED_BOTH + ("codes",)),
    "daily_motifs_presorted": (
        "core.daily_motifs_presorted(a['codes'], PURPOSES, STARTS, STARTS, DURATIONS, a['ends'], 0)", ("ends",)),
    "daily_motifs_indexed": (
        "core.daily_motifs_indexed(a['codes'], PURPOSES, STARTS, STARTS, DURATIONS, a['indices'], a['ends'], 0)",
        INDEXED_BOTH),
    "daily_motifs_presorted_joined": (
        "core.daily_motifs_presorted_joined(a['codes'], STARTS, STARTS, None, *LOOKUP, a['ends'], 1, 0)", ("ends",)),
    "daily_motifs_indexed_joined": (
        "core.daily_motifs_indexed_joined(a['codes'], STARTS, STARTS, None, *LOOKUP, a['indices'], a['ends'], 1, 0)",
        INDEXED_BOTH),
    "trajectory_predictability_batch": ("core.trajectory_predictability_batch(a['codes'], a['ends'])", ("ends",)),
    "real_entropy_users": ("core.real_entropy_users(a['codes'], a['ends'], True)", ("ends",)),
    "diversity_users": ("core.diversity_users(a['codes'], a['ends'])", ("ends",)),
    "validate_timestamps_within_ends": ("core.validate_timestamps_within_ends(TS, a['ends'])", ("ends",)),
    "h3_cluster_labels_arrow": ("core.h3_cluster_labels_arrow(LAT, LNG, a['ends'], 7, 2)", ("ends",)),
}

# Integer columns whose values are checked against a bound and then used as positions.
CODED = {
    "activity_counts": ("core.activity_counts(a['codes'], 40)", "codes", U32_BAD),
    "daily_activity_percentages": (
        "core.daily_activity_percentages(a['codes'], TS, TS + 60000, np.ones(N, bool), 40, 15)", "codes", U32_BAD),
    "indexed_user_indices": ("core.indexed_user_indices(a['codes'], 40)", "codes", U32_BAD),
    "time_ordered_user_indices": ("core.time_ordered_user_indices(a['codes'], TS, 40)", "codes", U32_BAD),
    "h3_to_latlng_arrow": ("core.h3_to_latlng_arrow(a['cells'])", "cells", U64_BAD),
    "h3_cells_to_boundaries": ("core.h3_cells_to_boundaries(a['cells'])", "cells", U64_BAD),
}

CALLS = 200


def hammer_all(cases):
    lines = [f"hammer({name!r}, lambda a: {call}, {key!r}, {bads}, {CALLS})" for name, call, key, bads in cases]
    out = run_python(SETUP + "\n".join(lines)).splitlines()
    assert [line.split()[:2] for line in out] == [[name, key] for name, _, key, _ in cases]
    return out


def test_grouped_measures_survive_a_writer_of_their_index_arrays():
    out = hammer_all([(name, call, key, U32_BAD if key == "codes" else U64_BAD)
                      for name, (call, keys) in GROUPED.items() for key in keys])
    # The writer does reach the calls: some of them see a bad value and refuse it.
    assert any("ValueError" in line for line in out)


def test_coded_columns_survive_a_writer():
    hammer_all([(name, call, key, bads) for name, (call, key, bads) in CODED.items()])
