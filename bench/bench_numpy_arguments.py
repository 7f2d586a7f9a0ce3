"""NumPy columns handed straight to the measures, on 10^7 rows of 10^5 users: the integer
columns are copied at import (a concurrent writer cannot move a checked position), the
float columns are read in place. Against the same call on Arrow arrays, which are read in
place, and a vectorised NumPy peer; then one trajectory as float64 NumPy arrays where a
Python sequence is taken (the buffer is copied in one pass, not item by item)."""

import numpy as np
import pyarrow as pa

import korvane._core as core
from bench_measures_individual import population
from common import best_seconds, report
from peers import numpy_jump_lengths_km, numpy_radius_of_gyration_km


def main(n=10_000_000, users=100_000, points=1_000_000):
    uid, lat, lng, order, ends = population(n, users)
    indices = order.astype(np.uint64)
    L, G, I, E = pa.array(lat), pa.array(lng), pa.array(indices), pa.array(ends)
    rog_numpy, _ = core.radius_of_gyration_indexed(lat, lng, indices, ends)
    rog_arrow, _ = core.radius_of_gyration_indexed(L, G, I, E)
    assert pa.array(rog_numpy).equals(pa.array(rog_arrow))
    report(f"radius_of_gyration_indexed, {n:,} rows / {users:,} users, NumPy arguments", "korvane (NumPy)",
           best_seconds(lambda: core.radius_of_gyration_indexed(lat, lng, indices, ends), repeat=10),
           {"korvane (Arrow, nothing copied)": best_seconds(
                lambda: core.radius_of_gyration_indexed(L, G, I, E), repeat=10),
            "numpy vectorised": best_seconds(lambda: numpy_radius_of_gyration_km(lat, lng, uid, users), repeat=3)})

    t_lat, t_lng = lat[:points].copy(), lng[:points].copy()
    one = np.array([points], np.uint64)
    l_lat, l_lng = t_lat.tolist(), t_lng.tolist()
    np.testing.assert_allclose(core.jump_lengths_km(t_lat, t_lng), numpy_jump_lengths_km(t_lat, t_lng, one)[2],
                               rtol=1e-9)
    report(f"jump_lengths_km, one trajectory of {points:,} points as NumPy arrays", "korvane (NumPy array)",
           best_seconds(lambda: core.jump_lengths_km(t_lat, t_lng), repeat=5),
           {"korvane (Python lists)": best_seconds(
                lambda: core.jump_lengths_km(l_lat, l_lng), repeat=5),
            "numpy vectorised": best_seconds(lambda: numpy_jump_lengths_km(t_lat, t_lng, one), repeat=5)})


if __name__ == "__main__":
    main()
