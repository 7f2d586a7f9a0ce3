"""Trips and tours: the walkers' pauses become staypoints and their moves triplegs.

Each user's records in time order alternate: a staypoint at the record's place (an activity
when the pause lasts 30 minutes or more), then a tripleg to the next record that ends when the
next pause begins. Places are the factorized latitudes (a return copies a place exactly).
"""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core

MISSING = np.iinfo(np.int64).min
DAY_US = 86_400_000_000


def timeline(ctx):
    """One staypoint row per record and one tripleg row between consecutive records of a user,
    interleaved in time order; staypoint k has id k, the tripleg after it id records + k."""
    order = pa.array(ctx.indices).to_numpy().astype(np.int64)
    uid, lat, lng = ctx.uid[order], ctx.lat[order], ctx.lng[order]
    ts_us = ctx.ts_ms[order] * 1000
    records = len(order)
    last = np.r_[uid[1:] != uid[:-1], True]  # a user's last record: no tripleg after it
    pause_us = np.where(last, 0, np.r_[ts_us[1:], 0] - ts_us)
    # Moves at 30 km/h, taking at most half of the pause before the next record.
    move_us = np.minimum(core.haversine_m_batch(lat, lng, np.r_[lat[1:], 0.0], np.r_[lng[1:], 0.0])
                         / (30_000 / 3600) * 1e6, pause_us / 2).astype(np.int64)
    # Rows 2k (staypoint of record k) and 2k + 1 (tripleg after it), without the triplegs after
    # each user's last record.
    keep = np.ones(2 * records, bool)
    keep[1::2] = ~last
    rows = np.flatnonzero(keep)
    record = rows // 2
    is_leg = rows % 2 == 1
    return {
        "uid": uid[record], "kind": is_leg.astype(np.uint8),
        "activity": ~is_leg & (pause_us[record] >= 30 * 60_000_000),
        "id": np.where(is_leg, records + record, record).astype(np.int64),
        "start": np.where(is_leg, ts_us[record] + pause_us[record] - move_us[record], ts_us[record]),
        "finish": np.where(is_leg, ts_us[record] + pause_us[record], ts_us[record] + pause_us[record] - move_us[record]),
        # A tripleg's point is its departure: the step into it is 0, the step out of it the move.
        "lat": lat[record], "lng": lng[record],
        "place": pa.array(core.factorize_arrow(pa.array(lat))[0]).to_numpy().astype(np.int64)[record],
    }


def run(ctx):
    t = timeline(ctx)
    start = time.perf_counter()
    uids, starts, finishes, origins, destinations, leg_offsets, _ = core.trips_from_timeline(
        pa.array(t["uid"]), pa.array(t["kind"]), pa.array(t["activity"]), pa.array(t["id"]),
        pa.array(t["id"]), pa.array(t["start"]), pa.array(t["finish"]))
    t_trips = time.perf_counter() - start

    # Tours need the places where trips begin and end: a staypoint id is its row's record.
    place_of_staypoint = t["place"][t["kind"] == 0]
    origins, destinations = pa.array(origins).to_numpy(), pa.array(destinations).to_numpy()
    origin_places = np.where(origins == MISSING, MISSING, place_of_staypoint[np.maximum(origins, 0)])
    destination_places = np.where(destinations == MISSING, MISSING, place_of_staypoint[np.maximum(destinations, 0)])
    n_trips = len(origins)
    start = time.perf_counter()
    tours = core.tours_from_trips(uids, pa.array(np.arange(n_trips, dtype=np.int64)), starts, finishes,
                                  pa.array(origin_places), pa.array(destination_places))
    t_tours = time.perf_counter() - start

    start = time.perf_counter()
    _, segments, km = core.tripleg_lengths_attributed(
        pa.array(t["uid"]), pa.array(t["id"]), pa.array(t["kind"] == 0), pa.array(t["lat"]), pa.array(t["lng"]))
    t_lengths = time.perf_counter() - start
    segments, km = pa.array(segments).to_numpy(), pa.array(km).to_numpy()
    leg_km = km[segments >= len(place_of_staypoint)]

    ts = t["start"]
    bounds = np.flatnonzero(np.r_[True, t["uid"][1:] != t["uid"][:-1], True])
    days = float(np.sum((ts[bounds[1:] - 1] - ts[bounds[:-1]]) / DAY_US))
    in_tours = int(tours[4][-1])
    print(f"{len(t['uid']):,} timeline rows: {n_trips:,} trips in {t_trips * 1000:.1f} ms, "
          f"{len(tours[4]) - 1:,} tours in {t_tours * 1000:.1f} ms, "
          f"{len(leg_km):,} tripleg lengths in {t_lengths * 1000:.1f} ms")
    print(f"trips per user-day: {n_trips / days:.2f}; "
          f"share of trips in tours: {in_tours / n_trips:.3f}; "
          f"median triplegs per trip: {np.median(np.diff(leg_offsets)):.0f}")
    print(f"tripleg length: median {np.median(leg_km):.2f} km, mean {np.mean(leg_km):.2f} km")
