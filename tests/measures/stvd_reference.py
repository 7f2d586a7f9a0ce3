"""The candidate graph of stvd_emd transcribed point by point over the h3 package.

Costs follow the module's order of operations with the same libm (math), rounded
to float32; candidates beyond 64 are cut by (total order of the float32 cost,
target index); occupied cells are listed in order of their first point.
"""

import math

import h3
import numpy as np

from support import reference_km

TWO_PI = 2.0 * math.pi
MIN_CANDIDATES, MAX_CANDIDATES, INITIAL_RING, MAX_RING, RESOLUTION = 8, 64, 2, 32, 8


def cycle_angle(t, period):
    r = math.fmod(t, period)
    if r < 0:
        r = r + period
    return ((r / period) * 2.0) * math.pi


def f32(x):
    with np.errstate(over="ignore", invalid="ignore"):
        return np.float32(x)


def cost(s, p, scale):
    """s and p are (lat, lng, angle); the source comes first in the haversine."""
    d = reference_km(s[0], s[1], p[0], p[1]) * 1000.0
    gap = math.fmod(abs(s[2] - p[2]), TWO_PI)
    dtheta = min(gap, TWO_PI - gap)
    time_term = math.sin(dtheta * 0.5) * (2.0 * scale)
    return f32(math.sqrt(d * d + time_term * time_term))


def total_order_key(c):
    bits = int(np.float32(c).view(np.int32))
    return bits ^ ((bits >> 31) & 0x7FFFFFFF)


def index_by_cell(points):
    cells = {}
    for i, (lat, lng, _) in enumerate(points):
        cells.setdefault(h3.latlng_to_cell(lat, lng, RESOLUTION), []).append(i)
    return cells


def candidates(source, targets, target_cells, scale):
    cell = h3.latlng_to_cell(source[0], source[1], RESOLUTION)
    k = INITIAL_RING or 1
    while True:
        found = [p for c in h3.grid_disk(cell, k) if c in target_cells for p in target_cells[c]]
        if len(found) >= MIN_CANDIDATES or k >= MAX_RING:
            break
        k = min(2 * k, MAX_RING)
    if not found:
        occupied = list(target_cells)
        best = occupied[0]
        if len(occupied) > 1:
            best_km = None
            for c in occupied:
                lat, lng = h3.cell_to_latlng(c)
                km = reference_km(source[0], source[1], lat, lng)
                if best_km is None or km < best_km:
                    best, best_km = c, km
        found = target_cells[best]
    out = [(p, cost(source, targets[p], scale)) for p in found]
    if len(out) > MAX_CANDIDATES:
        out.sort(key=lambda e: (total_order_key(e[1]), e[0]))
        out = out[:MAX_CANDIDATES]
    return out


def candidate_graph(a, b, alpha, period):
    """a and b are lists of (lat, lng, time); returns {(i, j): float32 cost}."""
    scale = (alpha * period) / TWO_PI
    pa = [(lat, lng, cycle_angle(t, period)) for lat, lng, t in a]
    pb = [(lat, lng, cycle_angle(t, period)) for lat, lng, t in b]
    cells_a, cells_b = index_by_cell(pa), index_by_cell(pb)
    edges = {}
    for i, s in enumerate(pa):
        for j, c in candidates(s, pb, cells_b, scale):
            edges.setdefault((i, j), c)
    for j, s in enumerate(pb):
        for i, c in candidates(s, pa, cells_a, scale):
            edges.setdefault((i, j), c)
    return edges
