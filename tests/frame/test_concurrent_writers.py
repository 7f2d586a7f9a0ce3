"""Arguments that another Python thread rewrites while a call runs.

Every array argument the module accepts as a NumPy array (a NumPy function's own argument,
a buffer-protocol object where an Arrow array is taken, or a float64 buffer where a sequence
is taken) is read from a copy taken while the interpreter lock is held. A call may see either
value of an entry being written, so its result may change, but what it checked is what it
reads: every call returns or raises ValueError or MemoryError, in bounded time, never a
PanicException, a crash or a hang. One table lists every such function with the arguments
rewritten (where its checks live: ids, ends, sizes, coordinates that choose cells, outflows
that size rows, degrees) and, where the dtype's own extremes do not fit, the values written.
Each group of the table runs in a fresh interpreter, so that a crash fails the test instead
of the test run.

Arrow arrays are read in place, so the same table runs a second time with every array handed
over as a zero-copy Arrow view of the memory being rewritten (`ArrowView`: a NumPy array whose
__arrow_c_array__ exports its own buffer, and a validity bitmap of its own, all valid, that a
key "name.validity" rewrites). The caller then breaks Arrow's promise that the data does not
change, so a result may be wrong, but the call must still return or raise ValueError or
MemoryError. Functions that take only Arrow arrays (the grouping checks and orderings, the
factorizer, the purpose encoder) run in that mode alone, also over byte strings, dictionaries
and run-end encodings whose offsets, views, keys and run ends are rewritten.
"""

import pytest

import korvane._core as core
from support import run_python

SETUP = r'''
import math, sys, threading, time
import numpy as np, pyarrow as pa
import korvane._core as core

sys.setswitchinterval(1e-6)
U32, U64, I64, I32, F64, U16, U8 = np.uint32, np.uint64, np.int64, np.int32, np.float64, np.uint16, np.uint8
N, GROUPS = 5000, 20
rng = np.random.default_rng(7)
T0 = 1_700_000_000_000
DAY_S = 86_400
TS = np.sort(rng.integers(0, 10**12, N)).astype(I64)
LAT, LNG = rng.uniform(-60, 60, N), rng.uniform(-170, 170, N)
H = (rng.uniform(-60, 60, GROUPS), rng.uniform(-170, 170, GROUPS))
RANGES = [(i * 250, (i + 1) * 250) for i in range(N // 250)]

class ArrowView(np.ndarray):
    """A NumPy array that Arrow consumers read in place: __arrow_c_array__ exports the array's own
    memory as an Arrow array of `arrow_type` (the dtype's by default) with `validity` as its
    bitmap when set. Arrays derived from it (sums, copies) export their own memory, unmasked."""

    def __array_finalize__(self, obj):
        self.arrow_type = getattr(obj, "arrow_type", None) if obj is not None and obj.shape == self.shape else None
        self.validity = None

    def __arrow_c_array__(self, requested_schema=None):
        if self.dtype == np.bool_:  # Arrow packs booleans into bits: a copy, never rewritten in place
            return pa.array(np.asarray(self)).__arrow_c_array__(requested_schema)
        kind = self.arrow_type or pa.from_numpy_dtype(self.dtype)
        validity = None if self.validity is None else pa.py_buffer(self.validity)
        view = pa.Array.from_buffers(kind, len(self), [validity, pa.py_buffer(np.ascontiguousarray(self))])
        return view.__arrow_c_array__(requested_schema)


def arrow_view(array, arrow_type=None):
    view = array.view(ArrowView)
    view.arrow_type = arrow_type
    view.validity = np.full((len(array) + 7) // 8, 0xFF, U8)
    return view


def as_arrow(arrays):
    return {k: v if isinstance(v, ArrowView) else arrow_view(v) for k, v in arrays.items()}


# Byte-string layouts over rewritable buffers: offsets (or views, of any integer dtype) and data
# as NumPy arrays, and the rows' validity bitmap when given (an ArrowView's own, say, so that a key
# "offsets.validity" rewrites it).
def _buffer(array):
    return None if array is None else pa.py_buffer(array)


def utf8(offsets, data, kind=pa.utf8(), validity=None):
    return pa.Array.from_buffers(kind, len(offsets) - 1, [_buffer(validity), pa.py_buffer(offsets), pa.py_buffer(data)])


def string_view(views, data, kind=pa.string_view(), validity=None):
    return pa.Array.from_buffers(kind, views.nbytes // 16, [_buffer(validity), pa.py_buffer(views), pa.py_buffer(data)])


# Keys as rewritable int32 buffer, with the keys' own validity bitmap when they are an ArrowView.
def dictionary(keys, values):
    keys = pa.Array.from_buffers(pa.int32(), len(keys), [_buffer(getattr(keys, "validity", None)), pa.py_buffer(keys)])
    return pa.DictionaryArray.from_arrays(keys, values, safe=False)


def stream(array):
    return pa.chunked_array([array])


def view_buffers(words):
    """The views and the one data buffer of a Utf8View array of words."""
    views, data = np.zeros((len(words), 16), U8), bytearray()
    for i, word in enumerate(w.encode() for w in words):
        views[i, :4] = np.frombuffer(np.int32(len(word)).tobytes(), U8)
        if len(word) <= 12:
            views[i, 4:4 + len(word)] = np.frombuffer(word, U8)
        else:
            views[i, 4:8] = np.frombuffer(word[:4], U8)
            views[i, 12:] = np.frombuffer(np.int32(len(data)).tobytes(), U8)
            data += word
    return views.reshape(-1), np.frombuffer(bytes(data), U8)


WORDS = [("HOME" if i % 7 == 0 else f"place {i % 40} of a longer name" if i % 3 else f"w{i % 40}") for i in range(N)]
_STRINGS = pa.array(WORDS, pa.utf8())
STRING_VALUES = pa.array(sorted(set(WORDS)))
_VIEWS = view_buffers(WORDS)
# Views of long words only, as int64 words: the one rewritten holds a view's buffer and offset.
_LONG_VIEWS = view_buffers([f"place {i % 40} of a longer name" for i in range(N)])
_DICT_VALUES = pa.array(sorted(set(WORDS)), pa.utf8())

# Columns long enough for the parallel paths: the factorizer's (from 100,000 rows), the grouping's
# counting chunks and tie restoring (16,384 rows each), the parallel time sort (65,536 rows).
BIG = 120_000
_FEW = pa.array([WORDS[i % N] for i in range(BIG)], pa.utf8())  # 81 strings: chunk-local coding
_MANY = [f"user {i % 30_000} of a longer name" for i in range(BIG)]  # routed to shards first
_MANY_UTF8 = pa.array(_MANY, pa.utf8())
_MANY_VIEWS = view_buffers(_MANY)
# (code, time) ascending with ties, one stretch of ties across several scan chunks, then reversed.
_CODES = np.sort(rng.integers(0, 1000, BIG)).astype(U32)
_CODES[30_000:70_000] = _CODES[30_000]
_TIMES = T0 + rng.integers(0, 20, BIG) * 1000
_ORDER = np.lexsort((_TIMES, _CODES))
_CODES, _TIMES = _CODES[_ORDER], _TIMES[_ORDER]
_TIMES[30_000:70_000] = _TIMES[30_000]

# Contact events and their day graphs; places, a social graph and diaries for the models.
E = 300
EV_USERS = rng.integers(0, 40, E).astype(U32)
EV_LOCS = rng.integers(0, 6, E).astype(U32)
EV_STARTS = (T0 + rng.integers(0, 3 * 86_400_000, E)).astype(I64)
EV_ENDS = EV_STARTS + rng.integers(60_000, 3_600_000, E)
WINDOWS, OFFSETS, EDGE_FROM, EDGE_TO = (
    pa.array(g).to_numpy() for g in core.recast_event_graphs(EV_USERS, EV_LOCS, EV_STARTS, EV_ENDS, 60_000))
P = 60
P_LAT, P_LNG, P_REL = rng.uniform(45, 46, P), rng.uniform(7, 8, P), rng.uniform(1, 500, P)
SOC_STARTS, SOC_NEIGHBORS = (pa.array(g).to_numpy().astype(I64)
                             for g in core.model_social_graph_random_geometric(8, 0.5, 1))
CDF = core.markov_diary_build_cdf(core.markov_diary_normalize(rng.exponential(size=48 * 48)))
D_TS, D_LOCS, D_STARTS, D_ENDS = core.markov_diary_batch_generate(CDF, 48, T0 // 1000, 8, 5)


def base_arrays():
    c = {
        "lat": LAT, "lng": LNG, "ts_ms": TS, "ts_s": TS / 1000.0, "ts_us": TS * 1000, "ts_ns": TS * 1_000_000,
        "hours": rng.integers(0, 24, N).astype(F64), "durations": rng.random(N),
        "indices": rng.permutation(N).astype(U64), "ends": np.linspace(N // GROUPS, N, GROUPS).astype(U64),
        "codes": rng.integers(0, 40, N).astype(U32), "users": np.sort(rng.integers(0, GROUPS, N)).astype(U32),
        "cells": core.latlng_to_h3_numpy(LAT, LNG, 7), "valid": rng.random(N) < 0.9,
        "i64_codes": rng.integers(0, 40, N).astype(I64), "u64_codes": rng.integers(0, 40, N).astype(U64),
        "weights": rng.random(N), "flags": rng.random(N) < 0.5, "kinds": rng.integers(0, 3, N).astype(U8),
        "segments": np.sort(rng.integers(0, 200, N)).astype(I64), "buckets": rng.integers(0, 5, N).astype(I64),
        "queries_s": np.sort(rng.uniform(0, 10**9, 50)), "values": rng.pareto(1.5, N) + 1.0,
        "home_lat": H[0], "home_lng": H[1], "v_lat": H[1] / 3, "v_lng": H[0] * 2,
        "ev_users": EV_USERS, "ev_locs": EV_LOCS, "ev_starts": EV_STARTS, "ev_ends": EV_ENDS,
        "windows": WINDOWS, "offsets": OFFSETS, "edge_from": EDGE_FROM, "edge_to": EDGE_TO,
        "degrees": rng.integers(0, 12, 20_000).astype(U64),
        "p_lat": P_LAT, "p_lng": P_LNG, "p_rel": P_REL, "p_out": rng.uniform(0, 100, P),
        "p_start": rng.integers(0, P, 3).astype(I64),
        "soc_lat": P_LAT[:8], "soc_lng": P_LNG[:8], "soc_rel": P_REL[:8], "soc_dist": rng.uniform(0, 50, 64),
        "soc_starts": SOC_STARTS, "soc_neighbors": SOC_NEIGHBORS,
        "d_ts": D_TS, "d_locs": D_LOCS, "d_starts": np.asarray(D_STARTS, I64), "d_ends": np.asarray(D_ENDS, I64),
        "chain_values": rng.integers(0, 24, 200).astype(U64), "chain_counts": np.zeros(48 * 48),
        "matrix": rng.random(48 * 48), "cdf": CDF,
        "ctx_codes": rng.integers(0, 40, 60).astype(U32), "ctx_starts": np.arange(0, 60, 3, dtype=U64),
        "ctx_ends": np.arange(3, 63, 3, dtype=U64),
        "r_from": np.arange(50, dtype=I64), "r_to": (np.arange(50, dtype=I64) + 1) % 50,
        "r_weight": rng.integers(1, 100, 50).astype(I64), "r_length": rng.uniform(1, 100, 50),
        "r_lat": P_LAT[:50], "r_lng": P_LNG[:50],
        "nodes_from": rng.integers(0, 50, 40).astype(I64), "nodes_to": rng.integers(0, 50, 40).astype(I64),
        "flows": rng.random(40),
        "a_lat": LAT[:40], "a_lng": LNG[:40], "a_t": np.arange(40.0), "a_w": rng.random(40),
        "b_lat": LNG[:30] / 3, "b_lng": LAT[:30] * 2, "b_t": np.arange(30.0), "b_w": rng.random(30),
        "signatures": rng.random(40 * 6), "few_cells": core.latlng_to_h3_numpy(LAT[:500], LNG[:500], 7),
        "k_counts": rng.integers(1, 5, 40).astype(U64), "q_time": TS[rng.integers(0, N, 40)],
        "priv_lat": LAT[:400] / 100 + 45, "priv_lng": LNG[:400] / 100 + 7,
        "priv_ends": np.array([100, 200, 300, 400], U64), "priv_indices": rng.permutation(400).astype(U64),
        "targets": np.arange(4, dtype=U64),
        "purposes": rng.integers(0, 3, N).astype(U16), "lookup_users": np.array([0, 1], U32),
        "lookup_locations": np.array([3, 7], U32), "lookup_purposes": np.array([1, 2], U16),
        "str_offsets": np.frombuffer(_STRINGS.buffers()[1], I32), "str_data": np.frombuffer(_STRINGS.buffers()[2], U8),
        "sv_views": _VIEWS[0], "sv_data": _VIEWS[1],
        "dict_keys": rng.integers(0, len(STRING_VALUES), N).astype(I32),
        "lstr_offsets": np.frombuffer(_STRINGS.buffers()[1], I32).astype(I64),
        "lv_words": _LONG_VIEWS[0].view(I64), "lv_data": _LONG_VIEWS[1],
        "dv_offsets": np.frombuffer(_DICT_VALUES.buffers()[1], I32),
        "dv_data": np.frombuffer(_DICT_VALUES.buffers()[2], U8),
        "big_i64": rng.integers(0, 1000, BIG).astype(I64), "big_wide": rng.integers(-2**62, 2**62, BIG).astype(I64),
        "big_codes": rng.integers(0, 1000, BIG).astype(U32),
        "big_users": np.sort(rng.integers(0, 1000, BIG)).astype(U32),
        "few_offsets": np.frombuffer(_FEW.buffers()[1], I32), "few_data": np.frombuffer(_FEW.buffers()[2], U8),
        "many_offsets": np.frombuffer(_MANY_UTF8.buffers()[1], I32),
        "many_data": np.frombuffer(_MANY_UTF8.buffers()[2], U8),
        "many_views": _MANY_VIEWS[0], "many_view_data": _MANY_VIEWS[1],
        "big_dict_keys": rng.integers(0, len(STRING_VALUES), BIG).astype(I32),
        "rev_codes": _CODES[::-1],
    }
    c = {k: np.array(v, copy=True) for k, v in c.items()}
    # Timestamps that only Arrow can type: views in either mode.
    c["starts"] = arrow_view(TS * 1000, pa.timestamp("us"))
    c["stamps"] = arrow_view(TS.copy(), pa.timestamp("ms"))
    c["big_stamps"] = arrow_view(rng.integers(0, 10**12, BIG).astype(I64), pa.timestamp("ms"))
    c["rev_stamps"] = arrow_view(_TIMES[::-1].copy(), pa.timestamp("ms"))
    # Nanoseconds over centuries: too wide to pack with the row index, sorted by comparison.
    c["wide_stamps"] = arrow_view(rng.integers(-4 * 10**18, 4 * 10**18, N).astype(I64), pa.timestamp("ns"))
    c["big_wide_stamps"] = arrow_view(rng.integers(-4 * 10**18, 4 * 10**18, BIG).astype(I64), pa.timestamp("ns"))
    return c


ROAD = core.RoadNetworkHandle(*(base_arrays()[k] for k in ("r_from", "r_to", "r_weight", "r_length", "r_lat",
                                                            "r_lng")))
MODELS = core.NextLocationModels(*(base_arrays()[k] for k in ("codes", "indices", "ends")), 2)


def wild_values(array):
    kind = array.dtype.kind
    if kind == "f":
        return (math.nan, math.inf, -math.inf, -1e300, 1e300, -1.0)
    if kind == "b":
        return (2, 255)  # written through a uint8 view: bytes that NumPy reads as True
    info = np.iinfo(array.dtype)
    if kind == "i":
        return (int(info.min), int(info.max), -1)
    return (int(info.max), int(info.max) // 2 + 1)


# A Python call: the writer may hand the lock over while a wild value is in place.
def pause():
    pass


def hammer(name, call, key, wild, calls, limit_s, arrow):
    print("writing", key, "during", name, "as Arrow" if arrow else "", file=sys.stderr, flush=True)
    a = as_arrow(base_arrays()) if arrow else base_arrays()
    call(a)  # undisturbed, the call is valid
    array, _, part = key.partition(".")
    target = np.asarray(a[array].validity if part == "validity" else a[array])
    wild = ((0, 0x55) if part == "validity" else wild_values(target)) if wild is None else wild
    position = 0 if key == "ends" else len(target) // 3
    if target.dtype.kind == "b":
        target = target.view(U8)
    good = target[position]
    stop = threading.Event()

    def flip():
        while not stop.is_set():
            for value in wild:
                target[position] = value
                pause()
                target[position] = good
                pause()

    writer = threading.Thread(target=flip)
    writer.start()
    outcomes, slowest = set(), 0.0
    try:
        for _ in range(calls):
            began = time.perf_counter()
            try:
                call(a)
                outcomes.add("ok")
            except ValueError:
                outcomes.add("ValueError")
            except MemoryError:
                outcomes.add("MemoryError")
            slowest = max(slowest, time.perf_counter() - began)
    finally:
        stop.set()
        writer.join()
    assert slowest < limit_s, (name, key, slowest)
    print(name, key, sorted(outcomes), flush=True)
'''

# name -> (call over the dict `a` of fresh NumPy arrays, the arrays rewritten while it runs[, the
# values written per array when the dtype's extremes do not fit]). Calls of classes' methods
# run on one instance made beforehand.
MEASURES = {
    # The grouping is checked; coordinates choose the rows kept.
    "jump_lengths_presorted": ("core.jump_lengths_presorted(a['lat'], a['lng'], a['ends'])", ("ends", "lat")),
    "jump_lengths_indexed": ("core.jump_lengths_indexed(a['lat'], a['lng'], a['indices'], a['ends'])",
                             ("indices", "ends", "lat", "lat.validity")),
    "radius_of_gyration_presorted": ("core.radius_of_gyration_presorted(a['lat'], a['lng'], a['ends'])",
                                     ("ends", "lat")),
    "radius_of_gyration_indexed": ("core.radius_of_gyration_indexed(a['lat'], a['lng'], a['indices'], a['ends'])",
                                   ("indices", "ends", "lat")),
    "maximum_distance_presorted": ("core.maximum_distance_presorted(a['lat'], a['lng'], a['ends'])", ("ends", "lat")),
    "maximum_distance_indexed": ("core.maximum_distance_indexed(a['lat'], a['lng'], a['indices'], a['ends'])",
                                 ("indices", "ends", "lat")),
    "total_distance_presorted": ("core.total_distance_presorted(a['lat'], a['lng'], a['ends'])", ("ends", "lat")),
    "total_distance_indexed": ("core.total_distance_indexed(a['lat'], a['lng'], a['indices'], a['ends'])",
                               ("indices", "ends", "lat", "lng.validity")),
    "k_radius_of_gyration_presorted": (
        "core.k_radius_of_gyration_presorted(a['lat'], a['lng'], a['ts_ms'], a['ends'], 3)", ("ends", "lat", "ts_ms")),
    "k_radius_of_gyration_indexed": (
        "core.k_radius_of_gyration_indexed(a['lat'], a['lng'], a['ts_ms'], a['indices'], a['ends'], 3)",
        ("indices", "ends", "lat", "ts_ms", "ts_ms.validity")),
    "number_of_visits_presorted": ("core.number_of_visits_presorted(N, a['ends'])", ("ends",)),
    "number_of_visits_indexed": ("core.number_of_visits_indexed(N, a['indices'], a['ends'], a['valid'])",
                                 ("indices", "ends", "valid")),
    "number_of_locations_presorted": ("core.number_of_locations_presorted(a['lat'], a['lng'], a['ends'])",
                                      ("ends", "lat")),
    "number_of_locations_indexed": ("core.number_of_locations_indexed(a['lat'], a['lng'], a['indices'], a['ends'])",
                                    ("indices", "ends", "lat", "lat.validity")),
    # Frequency and recency ranks and networks keep nulls: their bitmaps are read in place.
    "location_frequency_presorted": ("core.location_frequency_presorted(a['lat'], a['lng'], a['ends'], True)",
                                     ("ends", "lat", "lat.validity")),
    "location_frequency_values_indexed": (
        "core.location_frequency_values_indexed(a['lat'], a['lng'], a['indices'], a['ends'], True)",
        ("indices", "ends", "lat", "lng.validity")),
    "frequency_rank_presorted": ("core.frequency_rank_presorted(a['lat'], a['lng'], a['ends'])",
                                 ("ends", "lat", "lng.validity")),
    "frequency_rank_indexed": ("core.frequency_rank_indexed(a['lat'], a['lng'], a['indices'], a['ends'])",
                               ("indices", "ends", "lat", "lat.validity")),
    "recency_rank_presorted": ("core.recency_rank_presorted(a['lat'], a['lng'], a['ends'])",
                               ("ends", "lat", "lat.validity")),
    "recency_rank_values_indexed": ("core.recency_rank_values_indexed(a['lat'], a['lng'], a['indices'], a['ends'])",
                                    ("indices", "ends", "lat", "lat.validity")),
    "individual_mobility_network_presorted": (
        "core.individual_mobility_network_presorted(a['lat'], a['lng'], a['ends'], True)",
        ("ends", "lat", "lat.validity")),
    "individual_mobility_network_indexed": (
        "core.individual_mobility_network_indexed(a['lat'], a['lng'], a['indices'], a['ends'], True)",
        ("indices", "ends", "lat", "lng.validity")),
    "max_distance_from_point_presorted": (
        "core.max_distance_from_point_presorted(a['home_lat'], a['home_lng'], a['lat'], a['lng'], a['ends'])",
        ("ends", "lat", "home_lat", "lat.validity")),
    "max_distance_from_point_indexed": (
        "core.max_distance_from_point_indexed(a['home_lat'], a['home_lng'], a['lat'], a['lng'], a['indices'], "
        "a['ends'])", ("indices", "ends", "lat", "home_lat", "lng.validity")),
    "home_location_presorted": ("core.home_location_presorted(a['lat'], a['lng'], a['hours'], a['ends'], 22, 7)",
                                ("ends", "lat", "hours")),
    "home_location_indexed": (
        "core.home_location_indexed(a['lat'], a['lng'], a['hours'], a['indices'], a['ends'], 22, 7)",
        ("indices", "ends", "lat", "hours", "hours.validity")),
    "waiting_times_presorted": ("core.waiting_times_presorted(a['ts_ms'], a['ends'])", ("ends", "ts_ms")),
    "waiting_times_presorted_flat": ("core.waiting_times_presorted_flat(a['ts_ms'], a['ends'])", ("ends", "ts_ms")),
    "waiting_times_indexed": ("core.waiting_times_indexed(a['ts_ms'], a['indices'], a['ends'])",
                              ("indices", "ends", "ts_ms", "ts_ms.validity")),
    "waiting_times_indexed_flat": ("core.waiting_times_indexed_flat(a['ts_ms'], a['indices'], a['ends'])",
                                   ("indices", "ends", "ts_ms")),
    "uncorrelated_entropy_indexed": (
        "core.uncorrelated_entropy_indexed(a['lat'], a['lng'], a['indices'], a['ends'], True)",
        ("indices", "ends", "lat", "lat.validity")),
    "activity_counts": ("core.activity_counts(a['codes'], 40)", ("codes",)),
    "activity_transition_counts": ("core.activity_transition_counts(a['codes'], a['indices'], a['ends'], 40)",
                                   ("indices", "ends", "codes")),
    "daily_activity_percentages": (
        "core.daily_activity_percentages(a['codes'], a['ts_ms'], a['ts_ms'] + 60000, a['valid'], 40, 15)",
        ("codes", "ts_ms", "valid")),
    "daily_motifs_presorted": (
        "core.daily_motifs_presorted(a['codes'], a['purposes'], a['starts'], a['starts'], a['durations'], a['ends'], 0)",
        ("ends", "codes", "durations", "purposes", "starts")),
    "daily_motifs_indexed": (
        "core.daily_motifs_indexed(a['codes'], a['purposes'], a['starts'], a['starts'], a['durations'], a['indices'], "
        "a['ends'], 0)", ("indices", "ends", "codes", "durations", "purposes", "starts")),
    "daily_motifs_presorted_joined": (
        "core.daily_motifs_presorted_joined(a['codes'], a['starts'], a['starts'], None, a['lookup_users'], "
        "a['lookup_locations'], a['lookup_purposes'], a['ends'], 1, 0)",
        ("ends", "codes", "starts", "lookup_users", "lookup_locations")),
    "daily_motifs_indexed_joined": (
        "core.daily_motifs_indexed_joined(a['codes'], a['starts'], a['starts'], None, a['lookup_users'], "
        "a['lookup_locations'], a['lookup_purposes'], a['indices'], a['ends'], 1, 0)",
        ("indices", "ends", "codes", "starts", "lookup_users", "lookup_purposes")),
    "trajectory_predictability_batch": ("core.trajectory_predictability_batch(a['codes'], a['ends'])",
                                        ("ends", "codes")),
    "real_entropy_users": ("core.real_entropy_users(a['codes'], a['ends'], True)", ("ends", "codes")),
    "diversity_users": ("core.diversity_users(a['codes'], a['ends'])", ("ends", "codes")),
    "mean_square_displacement_indexed": (
        "core.mean_square_displacement_indexed(a['lat'], a['lng'], a['ts_ms'], a['indices'], a['ends'], 3600.0)",
        ("indices", "ends", "lat", "ts_ms", "ts_ms.validity")),
    "h3_cluster_labels_arrow": ("core.h3_cluster_labels_arrow(a['lat'], a['lng'], a['ends'], 7, 2)",
                                ("ends", "lat", "lng")),
}

# Contact event times (within three days from T0): besides the extremes, times days before and after
# them, which stretch a stay over more day pieces or end it before it starts.
_T0, _DAY_MS = 1_700_000_000_000, 86_400_000
EVENT_TIMES = {key: (-(2**63), 2**63 - 1, -1, _T0 - 5 * _DAY_MS, _T0 + 10 * _DAY_MS) for key in ("ev_starts", "ev_ends")}

COLLECTIVE_AND_GRAPHS = {
    # Collective measures, evaluation, fitting.
    "interest_network": ("core.interest_network(a['users'], a['codes'])", ("users", "codes")),
    "mean_area_volume_arrow": (
        "core.mean_area_volume_arrow(a['codes'], a['users'], a['starts'], a['starts'])",
        ("codes", "users", "starts", "starts.validity")),
    "bin_visitation_law_arrow": (
        "core.bin_visitation_law_arrow(a['users'], a['codes'], a['values'], a['weights'], 10, 1.0)",
        ("users", "codes", "values", "weights")),
    "aggregate_visitation_cells_arrow": (
        "core.aggregate_visitation_cells_arrow(a['users'], a['cells'], a['ts_ms'], a['lat'], a['lng'])",
        ("users", "cells", "ts_ms", "lat")),
    "fit_truncated_powerlaw_grid": ("core.fit_truncated_powerlaw_grid(a['values'], 20)", ("values",)),
    "daily_unique_location_histogram_arrow": (
        "core.daily_unique_location_histogram_arrow(a['users'], a['codes'], a['starts'])",
        ("users", "codes", "starts")),
    "stvd_emd": ("core.stvd_emd(a['a_lat'], a['a_lng'], a['a_t'], a['a_w'], a['b_lat'], a['b_lng'], a['b_t'], "
                 "a['b_w'], max_iter=20)", ("a_lat", "a_t", "a_w", "b_lng")),
    "common_part_of_commuters": (
        "core.common_part_of_commuters(a['codes'], a['users'], a['weights'], a['users'], a['codes'], a['values'])",
        ("codes", "weights")),
    "common_part_of_commuters_u64": (
        "core.common_part_of_commuters_u64(a['u64_codes'], a['u64_codes'], a['weights'], a['u64_codes'], "
        "a['u64_codes'], a['values'])", ("u64_codes", "weights")),
    "common_part_of_links": (
        "core.common_part_of_links(a['codes'], a['users'], a['weights'], a['users'], a['codes'], a['values'])",
        ("codes", "weights")),
    "common_part_of_links_u64": (
        "core.common_part_of_links_u64(a['u64_codes'], a['u64_codes'], a['weights'], a['u64_codes'], "
        "a['u64_codes'], a['values'])", ("u64_codes", "weights")),
    "common_part_of_commuters_distance": ("core.common_part_of_commuters_distance(a['weights'], a['values'])",
                                          ("weights",)),
    "wasserstein": ("core.wasserstein(a['weights'], a['values'])", ("weights",)),
    "jensen_shannon": ("core.jensen_shannon(a['weights'], a['values'])", ("weights",)),
    "kullback_leibler_divergence": ("core.kullback_leibler_divergence(a['weights'], a['values'])", ("weights",)),
    # Contact graphs: endpoints are checked against node_count, degrees sort the nodes.
    "contact_graph_metrics": ("core.contact_graph_metrics(40, a['edge_from'], a['edge_to'])", ("edge_to",)),
    "recast_local_clustering_coefficients": (
        "core.recast_local_clustering_coefficients(40, a['edge_from'], a['edge_to'])", ("edge_to",)),
    "recast_topological_overlaps": ("core.recast_topological_overlaps(40, a['edge_from'], a['edge_to'])",
                                    ("edge_to",)),
    "recast_expected_degree_graph": ("core.recast_expected_degree_graph(a['degrees'], 3)", ("degrees",),
                                     {"degrees": (2**63, 2**40, 0, 10**6)}),
    # Offsets delimit the windows' edges; event times choose the day pieces, which are counted, then cut.
    "recast_aggregate_event_graphs": ("core.recast_aggregate_event_graphs(a['offsets'], a['edge_from'], a['edge_to'])",
                                      ("offsets", "edge_to"), {"offsets": (2**64 - 1, 0, 1)}),
    "recast_event_graphs": ("core.recast_event_graphs(a['ev_users'], a['ev_locs'], a['ev_starts'], a['ev_ends'], "
                            "60000)", ("ev_users", "ev_locs", "ev_starts", "ev_ends"), EVENT_TIMES),
    "recast_classify": ("core.recast_classify(40, a['ev_users'], a['ev_locs'], a['ev_starts'], a['ev_ends'], 60000, "
                        "0.5, 2, 1)", ("ev_users", "ev_starts", "ev_ends"), EVENT_TIMES),
    "recast_validate": ("core.recast_validate(40, a['ev_users'], a['ev_locs'], a['ev_starts'], a['ev_ends'], 60000, "
                        "0.5, 2, 1)", ("ev_users", "ev_starts", "ev_ends"), EVENT_TIMES),
    "recast_rnd": ("core.recast_rnd(40, a['edge_from'], a['edge_to'], 1)", ("edge_from", "edge_to"),
                   {"edge_to": (40, 2**32 - 1, 0)}),
    "recast_t_rnd": ("core.recast_t_rnd(40, a['windows'], a['offsets'], a['edge_from'], a['edge_to'], 0, 1)",
                     ("offsets", "edge_to"), {"offsets": (2**64 - 1, 0, 1), "edge_to": (40, 2**32 - 1, 0)}),
    # Trips and tours.
    "tripleg_lengths_attributed": (
        "core.tripleg_lengths_attributed(a['users'], a['segments'], a['flags'], a['lat'], a['lng'])",
        ("users", "segments", "flags", "lat")),
    "trips_from_timeline": (
        "core.trips_from_timeline(a['users'], a['kinds'], a['flags'], a['i64_codes'], a['segments'], a['ts_us'], "
        "a['ts_us'] + 5)", ("users", "kinds", "i64_codes", "ts_us")),
    "tours_from_trips": (
        "core.tours_from_trips(a['users'], a['segments'], a['ts_us'], a['ts_us'] + 5, a['i64_codes'], "
        "a['i64_codes'])", ("users", "segments", "ts_us", "i64_codes")),
    # Road networks and events: node ids are checked, coordinates choose tree cells.
    "RoadNetworkHandle": ("core.RoadNetworkHandle(a['r_from'], a['r_to'], a['r_weight'], a['r_length'], a['r_lat'], "
                          "a['r_lng'])", ("r_to", "r_weight", "r_lat")),
    "RoadNetworkHandle.batch_nearest_nodes": ("ROAD.batch_nearest_nodes(a['a_lat'], a['a_lng'], 10**7)", ("a_lat",)),
    "RoadNetworkHandle.batch_distances": ("ROAD.batch_distances(a['nodes_from'], a['nodes_to'])", ("nodes_to",)),
    "RoadNetworkHandle.batch_routes": ("ROAD.batch_routes(a['nodes_from'], a['nodes_to'], 5)", ("nodes_to",)),
    "RoadNetworkHandle.route_edge_flows": ("ROAD.route_edge_flows(a['nodes_from'], a['nodes_to'], a['flows'])",
                                           ("nodes_to", "flows")),
    "subsample_waypoints": ("core.subsample_waypoints(a['lat'], a['lng'], a['ts_ms'], 100)", ("lat", "ts_ms")),
    "nearest_nodes_arrow": ("core.nearest_nodes_arrow(a['a_lat'], a['a_lng'], a['b_lat'], a['b_lng'], 10**7)",
                            ("a_lat", "b_lat", "b_lng")),
    "nearest_event_within_window": (
        "core.nearest_event_within_window(a['a_lat'], a['a_lng'], a['q_time'], a['lat'], a['lng'], a['ts_ms'], "
        "a['i64_codes'], 10**9)", ("q_time", "lat", "ts_ms", "i64_codes")),
}

TRAJECTORIES = {
    # Trajectory preprocessing.
    "filter_trajectory": ("core.filter_trajectory(a['lat'], a['lng'], a['ts_s'], RANGES, core.FilterConfig())",
                          ("lat", "ts_s")),
    "filter_trajectory_presorted": (
        "core.filter_trajectory_presorted(a['lat'], a['lng'], a['ts_s'], RANGES, core.FilterConfig())",
        ("lat", "ts_s")),
    "filter_trajectory_indexed": (
        "core.filter_trajectory_indexed(a['lat'], a['lng'], a['ts_ms'], a['indices'], a['ends'], core.FilterConfig())",
        ("indices", "ends", "lat", "ts_ms", "lat.validity", "ts_ms.validity")),
    "outlier_trajectory_presorted": (
        "core.outlier_trajectory_presorted(a['lat'], a['lng'], a['ts_s'], RANGES, core.OutlierConfig())",
        ("lat", "ts_s")),
    "outlier_trajectory_indexed": (
        "core.outlier_trajectory_indexed(a['lat'], a['lng'], a['ts_ms'], a['indices'], a['ends'], "
        "core.OutlierConfig())", ("indices", "ends", "lat", "ts_ms")),
    "compress_trajectory_batch": ("core.compress_trajectory_batch(a['lat'], a['lng'], RANGES, 0.5)", ("lat",)),
    "compress_trajectory_representatives_presorted": (
        "core.compress_trajectory_representatives_presorted(a['lat'], a['lng'], RANGES, 0.5)", ("lat",)),
    "compress_trajectory_representatives_indexed": (
        "core.compress_trajectory_representatives_indexed(a['lat'], a['lng'], a['indices'], a['ends'], 0.5)",
        ("indices", "ends", "lat", "lat.validity")),
    "simplify_trajectory_presorted": (
        "core.simplify_trajectory_presorted(a['lat'], a['lng'], a['ts_s'], RANGES, core.SimplifyConfig())",
        ("lat", "ts_s")),
    "simplify_trajectory_indexed": (
        "core.simplify_trajectory_indexed(a['lat'], a['lng'], a['ts_ms'], a['indices'], a['ends'], "
        "core.SimplifyConfig())", ("indices", "ends", "lat", "ts_ms")),
    "segment_trajectory_presorted": (
        "core.segment_trajectory_presorted(a['lat'], a['lng'], a['ts_s'], RANGES, core.SegmentConfig(), a['buckets'])",
        ("lat", "ts_s", "buckets")),
    "segment_trajectory_indexed": (
        "core.segment_trajectory_indexed(a['lat'], a['lng'], a['ts_ms'], a['indices'], a['ends'], "
        "core.SegmentConfig(), a['buckets'])", ("indices", "ends", "lat", "ts_ms", "buckets")),
    "expand_5min_trajectory_batch_indexed": (
        "core.expand_5min_trajectory_batch_indexed(a['ts_ms'], a['ts_ms'] + 600_000, a['indices'], a['ends'])",
        ("indices", "ends", "ts_ms")),
    "expand_5min_trajectory_with_imputation_batch_indexed": (
        "core.expand_5min_trajectory_with_imputation_batch_indexed(a['ts_ms'], a['ts_ms'] + 600_000, a['codes'], "
        "a['indices'], a['ends'])", ("indices", "ends", "ts_ms", "codes")),
    "detect_stay_locations_batch_presorted": (
        "core.detect_stay_locations_batch_presorted(a['lat'], a['lng'], a['ts_s'], RANGES, 0.2, 20.0, 1e9, 0.0, True)",
        ("lat", "ts_s")),
    "detect_stay_locations_batch_indexed": (
        "core.detect_stay_locations_batch_indexed(a['lat'], a['lng'], a['ts_ms'], a['indices'], a['ends'], 0.2, 20.0, "
        "1e9, 0.0, True)", ("indices", "ends", "lat", "ts_ms", "lat.validity")),
    "cdr_approx_travel_minutes": ("core.cdr_approx_travel_minutes(a['lat'], a['lng'], a['lng'], a['lat'], 30.0, 1.2)",
                                  ("lat",)),
    "cdr_visitation_stays": ("core.cdr_visitation_stays(a['i64_codes'], a['ts_s'], a['ends'])",
                             ("ends", "i64_codes", "ts_s")),
    "cdr_trip_indices": ("core.cdr_trip_indices(a['flags'], a['ends'])", ("ends", "flags")),
    "latlng_to_h3_numpy": ("core.latlng_to_h3_numpy(a['lat'], a['lng'], 9)", ("lat",)),
    "latlng_to_h3_arrow": ("core.latlng_to_h3_arrow(a['lat'], a['lng'], 9)", ("lat", "lat.validity")),
    "latlng_to_h3_centered_arrow": ("core.latlng_to_h3_centered_arrow(a['lat'], a['lng'], 9)", ("lat",)),
    "h3_to_latlng_arrow": ("core.h3_to_latlng_arrow(a['cells'])", ("cells", "cells.validity")),
    "h3_cells_to_boundaries": ("core.h3_cells_to_boundaries(a['few_cells'])", ("few_cells",)),
    "od_edge_counts_presorted": ("core.od_edge_counts_presorted(a['cells'], a['ends'], True)", ("ends", "cells")),
    "cluster_kmeans": ("core.cluster_kmeans(a['values'], 3)", ("values",)),
    "cluster_gmm": ("core.cluster_gmm(a['values'], 3)", ("values",)),
    "cluster_standardized_kmeans_arrow": ("core.cluster_standardized_kmeans_arrow(a['values'], a['weights'], 3)",
                                          ("values", "weights")),
    # Trajectory algorithms.
    "interpolate_trajectory_indexed": (
        "core.interpolate_trajectory_indexed(a['lat'], a['lng'], a['ts_ms'], a['indices'], a['ends'], "
        "core.InterpolationConfig(sampling_rate_s=10**8))", ("indices", "ends", "lat", "ts_ms")),
    "interpolate_trajectory_presorted": (
        "core.interpolate_trajectory_presorted(a['lat'], a['lng'], a['ts_ms'], a['ends'], "
        "core.InterpolationConfig(sampling_rate_s=10**8))", ("ends", "lat", "ts_ms")),
    "interpolate_at_indexed": (
        "core.interpolate_at_indexed(a['lat'], a['lng'], a['ts_ms'], a['indices'], a['ends'], a['queries_s'], "
        "'linear')", ("indices", "ends", "lat", "ts_ms", "queries_s", "lat.validity", "ts_ms.validity")),
    "interpolate_at_presorted": (
        "core.interpolate_at_presorted(a['lat'], a['lng'], a['ts_ms'], a['ends'], a['queries_s'], 'linear')",
        ("ends", "lat", "ts_ms", "queries_s")),
    "trajectory_distance": ("core.trajectory_distance(a['a_lat'], a['a_lng'], a['b_lat'], a['b_lng'], "
                            "core.DistanceConfig())", ("a_lat", "b_lng")),
    "smooth_trajectory_indexed": (
        "core.smooth_trajectory_indexed(a['lat'], a['lng'], a['ts_ms'], a['indices'], a['ends'], core.SmoothConfig())",
        ("indices", "ends", "lat", "ts_ms", "ts_ms.validity")),
    "smooth_trajectory_presorted": (
        "core.smooth_trajectory_presorted(a['lat'], a['lng'], a['ts_ms'], a['ends'], core.SmoothConfig())",
        ("ends", "lat", "ts_ms")),
    "trajectory_shape_signatures": (
        "core.trajectory_shape_signatures([(a['a_lat'], a['a_lng']), (a['b_lat'], a['b_lng'])], 2)",
        ("a_lat", "b_lng")),
    "cluster_trajectory_shape_signatures": (
        "core.cluster_trajectory_shape_signatures(a['signatures'], 6, 0.5, 2)", ("signatures",)),
    "jump_lengths_km": ("core.jump_lengths_km(a['lat'], a['lng'])", ("lat",)),
    "visitation_distances_km": ("core.visitation_distances_km(a['home_lat'], a['home_lng'], a['v_lat'], a['v_lng'])",
                                ("home_lat", "a_lat")),
    "visitation_distances": ("core.visitation_distances(a['home_lat'], a['home_lng'], a['v_lat'], a['v_lng'])",
                             ("home_lat", "a_lat")),
    "k_radius_of_gyration_km": ("core.k_radius_of_gyration_km(list(zip(a['a_lat'], a['a_lng'])), a['k_counts'], 3)",
                                ("k_counts",)),
    "haversine_m_batch": ("core.haversine_m_batch(a['lat'], a['lng'], a['lng'], a['lat'])", ("lat",)),
}

MODELS = {
    # Generative models: outflows size rows, ids index places and graphs.
    "model_gravity_matrix_numpy": (
        "core.model_gravity_matrix_numpy(a['p_lat'], a['p_lng'], a['p_rel'], a['p_out'], 'power_law', -2.0, 1.0, 1.0, "
        "'singly constrained', 'flows')", ("p_lat", "p_rel", "p_out")),
    "model_gravity_od_row_numpy": (
        "core.model_gravity_od_row_numpy(3, a['p_lat'], a['p_lng'], a['p_rel'], 'power_law', -2.0, 1.0, 1.0)",
        ("p_lat", "p_rel")),
    "model_gravity_flows_arrow": (
        "core.model_gravity_flows_arrow(a['p_lat'], a['p_lng'], a['p_rel'], a['p_out'], 'power_law', -2.0, 1.0, 1.0, "
        "'singly constrained', 'flows')", ("p_lat", "p_rel", "p_out")),
    "model_radiation_probabilities": (
        "core.model_radiation_probabilities(a['p_lat'], a['p_lng'], a['p_rel'], a['p_out'])", ("p_lat", "p_out")),
    "model_radiation_flows_arrow": (
        "core.model_radiation_flows_arrow(a['p_lat'], a['p_lng'], a['p_rel'], a['p_out'], 'flows')",
        ("p_lat", "p_rel", "p_out")),
    "model_radiation_sample_flows_arrow": (
        "core.model_radiation_sample_flows_arrow(a['p_lat'], a['p_lng'], a['p_rel'], a['p_out'], 1)",
        ("p_lat", "p_rel", "p_out")),
    "model_distance_matrix_numpy": ("core.model_distance_matrix_numpy(a['p_lat'], a['p_lng'])", ("p_lat",)),
    "model_epr_simulate_agents": (
        "core.model_epr_simulate_agents(a['p_lat'], a['p_lng'], a['p_rel'], 0.6, 0.21, 0.8, 17.0, 1.0, 0, 20 * DAY_S, "
        "'power_law', -2.0, 1.0, 1.0, 3, 1, a['p_start'])", ("p_lat", "p_rel", "p_start")),
    "model_epr_simulate_agents_arrow": (
        "core.model_epr_simulate_agents_arrow(a['p_lat'], a['p_lng'], a['p_rel'], 0.6, 0.21, 0.8, 17.0, 1.0, 0, "
        "20 * DAY_S, 'power_law', -2.0, 1.0, 1.0, 3, 1, a['p_start'])", ("p_lat", "p_rel", "p_start")),
    "model_social_graph_edges_to_csr": (
        "core.model_social_graph_edges_to_csr(a['i64_codes'], a['i64_codes'][::-1].copy(), 40)", ("i64_codes",)),
    "model_social_graph_edges_to_csr_arrow": (
        "core.model_social_graph_edges_to_csr_arrow(a['i64_codes'], a['i64_codes'][::-1].copy(), 40)", ("i64_codes",)),
    "markov_diary_update_chain": ("core.markov_diary_update_chain(a['chain_values'], 0, a['chain_counts'])",
                                  ("chain_values", "chain_counts")),
    "markov_diary_normalize": ("core.markov_diary_normalize(a['matrix'])", ("matrix",)),
    "markov_diary_build_cdf": ("core.markov_diary_build_cdf(a['matrix'])", ("matrix",)),
    "markov_diary_fit_from_arrays": (
        "core.markov_diary_fit_from_arrays(a['users'].astype(I64), a['ts_ns'], a['i64_codes'], GROUPS)",
        ("ts_ns", "i64_codes")),
    "markov_diary_fit_from_arrow": (
        "core.markov_diary_fit_from_arrow(a['users'].astype(I64), a['ts_ns'], a['i64_codes'], GROUPS)",
        ("ts_ns", "i64_codes")),
    "markov_diary_batch_generate": ("core.markov_diary_batch_generate(a['cdf'], 48, 0, 3, 1)", ("cdf",)),
    "markov_diary_batch_generate_arrow": ("core.markov_diary_batch_generate_arrow(a['cdf'], 48, 0, 3, 1)", ("cdf",)),
    "markov_diary_generate": ("core.markov_diary_generate(a['cdf'], 48, 0, 1)", ("cdf",)),
    "NextLocationModels": ("core.NextLocationModels(a['codes'], a['indices'], a['ends'], 2)",
                           ("codes", "indices", "ends")),
    "NextLocationModels.predict_batch": (
        "MODELS.predict_batch(a['ctx_codes'], a['ctx_starts'], a['ctx_ends'], 3)",
        ("ctx_codes", "ctx_starts", "ctx_ends")),
    "model_geosim_simulate_agents": (
        "core.model_geosim_simulate_agents(a['soc_lat'], a['soc_lng'], a['soc_starts'], a['soc_neighbors'], 0.6, 0.21, "
        "0.5, 0.8, 17.0, 2.0, 0, 5 * DAY_S, 3600, 6 * 3600, 8, 3)", ("soc_lat", "soc_starts", "soc_neighbors")),
    "model_geosim_simulate_agents_arrow": (
        "core.model_geosim_simulate_agents_arrow(a['soc_lat'], a['soc_lng'], a['soc_starts'], a['soc_neighbors'], 0.6, "
        "0.21, 0.5, 0.8, 17.0, 2.0, 0, 5 * DAY_S, 3600, 6 * 3600, 8, 3)", ("soc_lat", "soc_starts", "soc_neighbors")),
    "model_sts_epr_simulate_agents": (
        "core.model_sts_epr_simulate_agents(a['soc_lat'], a['soc_lng'], a['soc_rel'], a['soc_dist'], a['soc_starts'], "
        "a['soc_neighbors'], a['d_ts'], a['d_locs'], a['d_starts'], a['d_ends'], 0.6, 0.21, 0.5, T0 // 1000, "
        "T0 // 1000 + 2 * DAY_S, 3600, 6 * 3600, 8, 3)",
        ("soc_starts", "soc_neighbors", "d_ts", "d_locs", "d_starts", "d_ends")),
    "model_sts_epr_simulate_agents_arrow": (
        "core.model_sts_epr_simulate_agents_arrow(a['soc_lat'], a['soc_lng'], a['soc_rel'], a['soc_dist'], "
        "a['soc_starts'], a['soc_neighbors'], a['d_ts'], a['d_locs'], "
        "a['d_starts'], a['d_ends'], 0.6, 0.21, 0.5, T0 // 1000, T0 // 1000 + 2 * DAY_S, 3600, 6 * 3600, 8, 3)",
        ("soc_starts", "soc_neighbors", "d_ts", "d_locs", "d_starts", "d_ends")),
    "model_ditras_simulate_agents": (
        "core.model_ditras_simulate_agents(a['p_lat'], a['p_lng'], a['p_rel'], a['d_ts'], a['d_locs'], a['d_starts'], "
        "a['d_ends'], 'power_law', -2.0, 1.0, 1.0, 0.6, 0.21, T0 // 1000, T0 // 1000 + 2 * DAY_S, 3, 1)",
        ("p_rel", "d_ts", "d_locs", "d_starts", "d_ends")),
    "model_ditras_simulate_agents_arrow": (
        "core.model_ditras_simulate_agents_arrow(a['p_lat'], a['p_lng'], a['p_rel'], a['d_ts'], a['d_locs'], "
        "a['d_starts'], a['d_ends'], 'power_law', -2.0, 1.0, 1.0, 0.6, 0.21, T0 // 1000, T0 // 1000 + 2 * DAY_S, 3, 1)",
        ("p_rel", "d_ts", "d_locs", "d_starts", "d_ends")),
    # Privacy.
    "privacy_assess_risk": (
        "core.privacy_assess_risk(a['priv_lat'], a['priv_lng'], a['priv_ends'], a['targets'], 'location', 2, "
        "indices=a['priv_indices'])", ("priv_lat", "priv_ends", "targets", "priv_indices")),
}

# The view word rewritten in lv_words holds (buffer index | offset << 32) of a long view.
_VIEW_WORDS = (1, 0x7FFFFFF0 << 32, 100 << 32, -1)

ARROW_ONLY = {
    # Functions that take Arrow arrays alone, run with Arrow views only: grouping checks and
    # orderings (ordered, reversed with ties, packed and compared time keys, many chunks), the
    # factorizer over every layout it reads and every path it takes, the purpose encoder.
    "time_ordered_user_indices": ("core.time_ordered_user_indices(a['codes'], a['stamps'], 40)",
                                  ("codes", "stamps", "stamps.validity")),
    "time_ordered_user_indices[ordered]": ("core.time_ordered_user_indices(a['users'], a['stamps'], GROUPS)",
                                           ("users", "stamps")),
    "time_ordered_user_indices[reversed]": ("core.time_ordered_user_indices(a['rev_codes'], a['rev_stamps'], 1000)",
                                            ("rev_codes", "rev_stamps")),
    "time_ordered_user_indices[big]": ("core.time_ordered_user_indices(a['big_codes'], a['big_stamps'], 1000)",
                                       ("big_codes", "big_stamps")),
    "time_ordered_user_indices[wide]": ("core.time_ordered_user_indices(a['codes'], a['wide_stamps'], 40)",
                                        ("codes", "wide_stamps")),
    "time_ordered_user_indices[one_user]": ("core.time_ordered_user_indices(None, a['big_wide_stamps'])",
                                            ("big_wide_stamps",)),
    "indexed_user_indices": ("core.indexed_user_indices(a['codes'], 40)", ("codes", "codes.validity")),
    "indexed_user_indices[big]": ("core.indexed_user_indices(a['big_codes'], 1000)", ("big_codes",)),
    "presorted_user_starts_ends": ("core.presorted_user_starts_ends(a['users'])", ("users", "users.validity")),
    "presorted_user_starts_ends[big]": ("core.presorted_user_starts_ends(a['big_users'])", ("big_users",)),
    "validate_timestamps_sorted": ("core.validate_timestamps_sorted(a['stamps'])", ("stamps", "stamps.validity")),
    "validate_timestamps_within_ends": ("core.validate_timestamps_within_ends(a['stamps'], a['ends'])",
                                        ("stamps", "ends", "stamps.validity")),
    "coordinates_all_finite": ("core.coordinates_all_finite(a['lat'], a['lng'])", ("lat", "lat.validity")),
    "value_run_boundaries": ("core.value_run_boundaries(a['segments'])", ("segments", "segments.validity")),
    "value_run_boundaries[big]": ("core.value_run_boundaries(a['big_users'])", ("big_users",)),
    "factorize_arrow": ("core.factorize_arrow(a['i64_codes'], True)", ("i64_codes", "i64_codes.validity")),
    "factorize_arrow[floats]": ("core.factorize_arrow(a['values'])", ("values", "values.validity")),
    "factorize_arrow[big_dense]": ("core.factorize_arrow(a['big_i64'])", ("big_i64", "big_i64.validity")),
    "factorize_arrow[big_hashed]": ("core.factorize_arrow(a['big_wide'], True)", ("big_wide", "big_wide.validity")),
    "factorize_arrow[utf8]": (
        "core.factorize_arrow(utf8(a['str_offsets'], a['str_data'], validity=a['str_offsets'].validity), True)",
        ("str_offsets", "str_data", "str_offsets.validity")),
    "factorize_arrow[large_utf8]": (
        "core.factorize_arrow(utf8(a['lstr_offsets'], a['str_data'], pa.large_utf8(), a['lstr_offsets'].validity))",
        ("lstr_offsets", "str_data", "lstr_offsets.validity")),
    "factorize_arrow[binary]": ("core.factorize_arrow(utf8(a['str_offsets'], a['str_data'], pa.binary()))",
                                ("str_offsets",)),
    "factorize_arrow[large_binary]": (
        "core.factorize_arrow(utf8(a['lstr_offsets'], a['str_data'], pa.large_binary()), True)", ("lstr_offsets",)),
    "factorize_arrow[string_view]": (
        "core.factorize_arrow(string_view(a['sv_views'], a['sv_data'], validity=a['sv_views'].validity), True)",
        ("sv_views", "sv_data", "sv_views.validity")),
    "factorize_arrow[binary_view]": (
        "core.factorize_arrow(string_view(a['lv_words'], a['lv_data'], pa.binary_view()), True)", ("lv_words",),
        {"lv_words": _VIEW_WORDS}),
    "factorize_arrow[big_utf8]": (
        "core.factorize_arrow(utf8(a['few_offsets'], a['few_data'], validity=a['few_offsets'].validity), True)",
        ("few_offsets", "few_data", "few_offsets.validity")),
    "factorize_arrow[big_routed]": ("core.factorize_arrow(utf8(a['many_offsets'], a['many_data']), True)",
                                    ("many_offsets", "many_data")),
    "factorize_arrow[big_routed_views]": (
        "core.factorize_arrow(string_view(a['many_views'], a['many_view_data']))", ("many_views", "many_view_data")),
    "factorize_arrow[dictionary]": ("core.factorize_arrow(dictionary(a['dict_keys'], STRING_VALUES), True)",
                                    ("dict_keys", "dict_keys.validity")),
    "factorize_arrow[dictionary_values]": (
        "core.factorize_arrow(dictionary(a['dict_keys'], utf8(a['dv_offsets'], a['dv_data'])), True)",
        ("dv_offsets", "dv_data")),
    "factorize_arrow[big_dictionary]": ("core.factorize_arrow(dictionary(a['big_dict_keys'], STRING_VALUES))",
                                        ("big_dict_keys", "big_dict_keys.validity")),
    "encode_motif_purposes": ("core.encode_motif_purposes(stream(utf8(a['str_offsets'], a['str_data'])))",
                              ("str_offsets", "str_data")),
    "encode_motif_purposes[large_utf8]": (
        "core.encode_motif_purposes(stream(utf8(a['lstr_offsets'], a['str_data'], pa.large_utf8(), "
        "a['lstr_offsets'].validity)))", ("lstr_offsets", "str_data", "lstr_offsets.validity")),
    "encode_motif_purposes[string_view]": (
        "core.encode_motif_purposes(stream(string_view(a['sv_views'], a['sv_data'])))", ("sv_views", "sv_data")),
    "encode_motif_purposes[big]": ("core.encode_motif_purposes(stream(utf8(a['few_offsets'], a['few_data'])))",
                                   ("few_offsets", "few_data")),
}

# Everything else the module offers takes no array: scalars, settings, nested lists of tuples.
NO_ARRAY_ARGUMENTS = {
    "haversine_km", "square_displacement_km2", "single_user_indices", "canonical_adjacency_form",
    "h3_polygons_to_cells", "model_truncated_power_law_samples", "model_social_graph_random_geometric",
    "model_social_graph_random_geometric_arrow", "FilterConfig", "OutlierConfig", "SimplifyConfig",
    "SegmentConfig", "InterpolationConfig", "DistanceConfig", "SmoothConfig", "PrivacyRiskResult",
}

CALLS = 200
LIMIT_S = 30.0  # a call's longest time, generous for the sanitizer build
TABLES = {"measures": MEASURES, "collective and graphs": COLLECTIVE_AND_GRAPHS, "trajectories": TRAJECTORIES,
          "models": MODELS}


def run_table(table, arrow):
    # A validity bitmap is rewritten only where the arrays are Arrow views.
    cases = [(name, entry[0], key, entry[2].get(key) if len(entry) > 2 else None)
             for name, entry in table.items() for key in entry[1] if arrow or not key.endswith(".validity")]
    lines = [f"hammer({name!r}, lambda a: {call}, {key!r}, {bads!r}, {CALLS}, {LIMIT_S}, {arrow})"
             for name, call, key, bads in cases]
    out = run_python(SETUP + "\n".join(lines)).splitlines()
    assert [line.split()[:2] for line in out] == [[name, key] for name, _, key, _ in cases]
    # The writer does reach the calls: some of them see a wild value and refuse it.
    assert any("ValueError" in line for line in out)


@pytest.mark.parametrize("arrow", [False, True], ids=["numpy", "arrow views"])
@pytest.mark.parametrize("group", TABLES)
def test_calls_survive_a_writer_of_their_arrays(group, arrow):
    run_table(TABLES[group], arrow)


def test_calls_taking_only_arrow_survive_a_writer_of_their_buffers():
    run_table(ARROW_ONLY, True)


def test_the_tables_list_every_function_that_takes_arrays():
    listed = {name.split(".")[0].split("[")[0] for table in [*TABLES.values(), ARROW_ONLY] for name in table}
    assert not listed & NO_ARRAY_ARGUMENTS
    assert listed | NO_ARRAY_ARGUMENTS == set(core.__all__)
