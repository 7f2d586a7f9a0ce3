"""Population laws: a truncated power law fitted to the jump lengths, distinct places per day,
the visitation law and the crowd of each area through a typical week.

Places are H3 cells (resolution 7, about 5 km²); a user's home is the cell it visits most. A
stay lasts from one record to the user's next one (at most a day) and is counted in the
H3 cell of resolution 4 (about 1,800 km²) where it began.
"""

import time

import numpy as np
import pandas as pd
import pyarrow as pa

import korvane._core as core


def run(ctx, resolution=7, area_resolution=4):
    jumps = ctx.jumps_km
    start = time.perf_counter()
    (c, r0, beta, kappa), x, _ = core.fit_truncated_powerlaw_grid(jumps, 40)
    elapsed = time.perf_counter() - start
    print(f"truncated power law of {len(jumps):,} jump lengths in {elapsed * 1000:.1f} ms, {len(x)} occupied bins: "
          f"P(r) ~ (r + {r0:.3f})^-{beta:.2f} exp(-r / {kappa:.0f} km) "
          "(exploration drawn with 1.75 up to 1000 km; returns to far places flatten the tail)")

    cells = core.latlng_to_h3_numpy(ctx.lat, ctx.lng, resolution)
    timestamps = pa.array(ctx.ts_ms * 1000, pa.timestamp("us"))
    start = time.perf_counter()
    k, users_days = (pa.array(a).to_numpy() for a in core.daily_unique_location_histogram_arrow(
        pa.array(ctx.uid), pa.array(cells), timestamps))
    elapsed = time.perf_counter() - start
    share = users_days / users_days.sum()
    print(f"distinct places per user-day in {elapsed * 1000:.1f} ms over {users_days.sum():,} user-days: "
          + ", ".join(f"{kk}: {s:.1%}" for kk, s in zip(k[:6], share[:6]))
          + f"; mean {np.dot(k, share):.2f}")

    # Visits per (user, cell); the home is the user's most visited cell.
    visits = pd.DataFrame({"user": ctx.uid, "cell": cells}).value_counts().rename("f").reset_index()
    home = visits.drop_duplicates("user").set_index("user").cell  # value_counts sorts by count
    lat, lng = (pa.array(a).to_numpy() for a in core.h3_to_latlng_arrow(pa.array(visits.cell.to_numpy())))
    home_lat, home_lng = (pa.array(a).to_numpy() for a in core.h3_to_latlng_arrow(
        pa.array(home.loc[visits.user].to_numpy())))
    start = time.perf_counter()
    r_km = core.visitation_distances(*(pa.array(a) for a in (home_lat, home_lng, lat, lng)))
    centres, densities = (pa.array(a).to_numpy() for a in core.bin_visitation_law_arrow(
        pa.array(visits.user.to_numpy()), pa.array(visits.cell.to_numpy()), pa.array(r_km),
        pa.array(visits.f.to_numpy().astype(np.float64)), 12, 2.0))
    elapsed = time.perf_counter() - start
    slope = np.polyfit(np.log10(centres), np.log10(densities), 1)[0]
    print(f"visitation law of {len(visits):,} (user, cell) pairs in {elapsed * 1000:.1f} ms: {len(centres)} bins of "
          f"distance x frequency, density of visitors falling as (r f)^{slope:.2f}")

    order = pa.array(ctx.indices).to_numpy()
    ends = pa.array(ctx.ends).to_numpy().astype(np.int64)
    last = np.zeros(len(order), bool)
    last[ends[ends > 0] - 1] = True
    starts_us = ctx.ts_ms[order] * 1000
    stay_ends = np.minimum(np.roll(starts_us, -1), starts_us + 86_400_000_000)
    keep = ~last
    areas, _ = core.factorize_arrow(core.latlng_to_h3_arrow(
        pa.array(ctx.lat[order][keep]), pa.array(ctx.lng[order][keep]), area_resolution))
    start = time.perf_counter()
    area, minute, volume = (pa.array(a).to_numpy() for a in core.mean_area_volume_arrow(
        areas, pa.array(ctx.uid[order][keep]), pa.array(starts_us[keep], pa.timestamp("us")),
        pa.array(stay_ends[keep], pa.timestamp("us"))))
    elapsed = time.perf_counter() - start
    busiest = np.argmax(volume)
    print(f"area volume of {keep.sum():,} stays in {elapsed * 1000:.1f} ms: {len(np.unique(area)):,} areas; "
          f"the most crowded slot holds {volume[busiest]:.1f} users on a typical day, "
          f"at {minute[busiest] // 60:02d}:{minute[busiest] % 60:02d} UTC")
