"""Routing: the population's trips moved into a generated grid city, snapped, routed and loaded onto its streets.

Each walker's track is shifted so that its first place lies at a random spot of the city (its
offsets in metres kept); a trip is a pair of consecutive records that both stay inside the city.
"""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core
from grid_city import grid_city, handle_columns, road_class


def city_trips(ctx, city, limit):
    """Origins and destinations (lat, lng) of the trips that stay inside the city."""
    order = pa.array(ctx.indices).to_numpy()
    ends = pa.array(ctx.ends).to_numpy().astype(np.int64)
    lat, lng = ctx.lat[order], ctx.lng[order]
    first = np.concatenate([[0], ends[:-1]])
    user_of_row = np.repeat(np.arange(len(ends)), np.diff(np.concatenate([[0], ends])))
    rng = np.random.default_rng(3)
    south, north = city["node_lat"].min(), city["node_lat"].max()
    west, east = city["node_lng"].min(), city["node_lng"].max()
    home_lat = rng.uniform(south, north, len(ends))[user_of_row]
    home_lng = rng.uniform(west, east, len(ends))[user_of_row]
    start_lat, start_lng = lat[first][user_of_row], lng[first][user_of_row]
    lat = home_lat + (lat - start_lat)
    lng = home_lng + (lng - start_lng) * np.cos(np.radians(start_lat)) / np.cos(np.radians(home_lat))
    inside = (lat >= south) & (lat <= north) & (lng >= west) & (lng <= east)
    has_next = np.ones(len(lat), dtype=bool)
    has_next[ends[ends > 0] - 1] = False
    trip = np.flatnonzero(has_next[:-1] & inside[:-1] & inside[1:])[:limit]
    return lat[trip], lng[trip], lat[trip + 1], lng[trip + 1]


def run(ctx, side=120, trips=50_000):
    city = grid_city(side, side)
    start = time.perf_counter()
    handle = core.RoadNetworkHandle(*handle_columns(city))
    print(f"a {side} x {side} grid city ({side * side:,} junctions, {len(city['edge_from']):,} one-way street "
          f"segments, 30/50/80 km/h) prepared in {time.perf_counter() - start:.2f} s")

    olat, olng, dlat, dlng = city_trips(ctx, city, trips)
    start = time.perf_counter()
    nodes, snapped = handle.batch_nearest_nodes(pa.array(np.concatenate([olat, dlat])),
                                                pa.array(np.concatenate([olng, dlng])), 200.0)
    nodes = pa.array(nodes).to_numpy()
    origin, destination = pa.array(nodes[:len(olat)]), pa.array(nodes[len(olat):])
    metres, found = (pa.array(a).to_numpy(zero_copy_only=False)
                     for a in handle.batch_distances(origin, destination))
    tails, heads, totals, unrouted = handle.route_edge_flows(origin, destination,
                                                             pa.array(np.ones(len(olat))))
    elapsed = time.perf_counter() - start
    print(f"{len(olat):,} trips snapped, measured and loaded onto the streets in {elapsed * 1000:.0f} ms")

    o, d = nodes[:len(olat)], nodes[len(olat):]
    straight = core.haversine_m_batch(city["node_lat"][o], city["node_lng"][o],
                                      city["node_lat"][d], city["node_lng"][d])
    real = found & (straight > 0)
    detour = metres[real] / straight[real]
    print(f"detour factor (street length / straight line) over {real.sum():,} trips: "
          f"median {np.median(detour):.3f}, mean {detour.mean():.3f}; {unrouted:.0f} trips without a route")

    tails, heads, totals = (pa.array(a).to_numpy() for a in (tails, heads, totals))
    by_edge = {(a, b): k for k, (a, b) in enumerate(zip(city["edge_from"], city["edge_to"]))}
    print("the ten busiest street segments (trips per segment):")
    for a, b, flow in zip(tails[:10].tolist(), heads[:10].tolist(), totals[:10]):
        line = a // side if abs(b - a) == 1 else a % side
        print(f"  {a:6d} -> {b:6d}  {road_class(line)!s:8}  ({city['node_lat'][a]:.5f}, {city['node_lng'][a]:.5f})"
              f"  {flow:8.0f}   {city['edge_length_m'][by_edge[(a, b)]]:6.1f} m")

    # One of the longest trips as a route of at most eight waypoints.
    k = int(np.argmax(np.where(real, metres, 0)))
    lats, lngs, weights, *_ = handle.batch_routes(origin[k:k + 1], destination[k:k + 1], 8)
    stops = ", ".join(f"({la:.4f}, {ln:.4f}) {w / 600:.1f} min" for la, ln, w in
                      zip(*(pa.array(x).to_pylist() for x in (lats, lngs, weights))))
    print(f"longest trip, {metres[k] / 1000:.1f} km: {stops}")
