"""Space-time visitation distance between the two halves of the population.

Each half (even and odd user ids) becomes its area volumes within a region of about
330 x 380 km: distinct users per H3 cell of resolution 7 and hour of the day, a point at the
cell's centre and the hour's middle weighted by its volume. stvd_emd then prices moving one half's volumes onto the other's,
in metres, an hour apart on the daily cycle costing about alpha x 60 metres.
"""

import time

import numpy as np
import pyarrow as pa

import korvane._core as core


def area_volumes(cells, hours, users):
    """Distinct users per (cell, hour): (cells, hours, volumes)."""
    visits = np.unique(np.stack([cells.astype(np.uint64), hours.astype(np.uint64), users.astype(np.uint64)]), axis=1)
    keys, volumes = np.unique(visits[:2], axis=1, return_counts=True)
    return keys[0], keys[1], volumes.astype(np.float64)


REGION = (45.0, 48.0, 5.0, 10.0)  # latitudes, then longitudes, in degrees


def run(ctx):
    south, north, west, east = REGION
    inside = (ctx.lat > south) & (ctx.lat < north) & (ctx.lng > west) & (ctx.lng < east)
    cells = np.asarray(pa.array(core.latlng_to_h3_arrow(pa.array(ctx.lat[inside]), pa.array(ctx.lng[inside]), 7)))
    hours = (ctx.ts_ms[inside] // 3_600_000) % 24
    uid = ctx.uid[inside]
    sides = []
    for parity in (0, 1):
        mine = uid % 2 == parity
        cell, hour, volume = area_volumes(cells[mine], hours[mine], uid[mine])
        lat, lng = (np.asarray(pa.array(c)) for c in core.h3_to_latlng_arrow(pa.array(cell)))
        sides.append([pa.array(lat), pa.array(lng), pa.array(hour * 60.0 + 30.0), pa.array(volume)])
        print(f"half {parity}: {len(cell):,} (cell, hour) areas, {int(volume.sum()):,} user-hours")
    for alpha in (0.0, 10.0):
        start = time.perf_counter()
        d = core.stvd_emd(*sides[0], *sides[1], alpha=alpha, reg=500.0, max_iter=100)
        print(f"stvd_emd, alpha {alpha:>5} m/min: {d / 1000:9.2f} km ({(time.perf_counter() - start) * 1000:.0f} ms)")
