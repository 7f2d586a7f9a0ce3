"""NumPy columns handed straight to the module. Every NumPy (buffer-protocol) argument is
copied while the interpreter lock is held, so that what a call checks is what its kernel
reads even when another Python thread writes the array meanwhile; large copies run on the
pool. The copies' cost shows against the same call on Arrow arrays, which are read in place,
and against vectorised NumPy peers: the indexed radius of gyration on 10^7 rows of 10^5
users, the gravity probabilities of one origin towards 10^7 locations, the row counts of 10^7
rows with a bool mask, and haversine_m_batch on 10^7 pairs (read in place: each distance reads
its own values once); then one trajectory as float64 NumPy arrays where a Python sequence is
taken (the buffer is copied in one pass, not item by item)."""

import numpy as np
import pyarrow as pa

import korvane._core as core
from bench_measures_individual import population
from common import best_seconds, report
from peers import (numpy_gravity_cdf_row, numpy_haversine_m, numpy_jump_lengths_km,
                   numpy_radius_of_gyration_km)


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

    rng = np.random.default_rng(1)
    pairs = [lat, lng, rng.permutation(lat), rng.permutation(lng)]
    np.testing.assert_allclose(core.haversine_m_batch(*pairs), numpy_haversine_m(*pairs), rtol=1e-9)
    report(f"haversine_m_batch, {n:,} pairs of NumPy arguments", "korvane (NumPy)",
           best_seconds(lambda: core.haversine_m_batch(*pairs), repeat=10),
           {"numpy vectorised": best_seconds(lambda: numpy_haversine_m(*pairs), repeat=3)})

    relevances = rng.random(n)
    phi, lam = np.radians(lat), np.radians(lng)
    cos_phi = np.cos(phi)
    row = core.model_gravity_od_row_numpy(7, lat, lng, relevances, "power_law", -2.0, 1.0, 1.0)
    np.testing.assert_allclose(np.cumsum(row), numpy_gravity_cdf_row(phi, lam, cos_phi, relevances, 7, -2.0),
                               rtol=1e-6)
    report(f"model_gravity_od_row_numpy, one origin towards {n:,} locations", "korvane (NumPy)",
           best_seconds(lambda: core.model_gravity_od_row_numpy(7, lat, lng, relevances, "power_law", -2.0, 1.0,
                                                                1.0), repeat=10),
           {"numpy vectorised (cumulative row)": best_seconds(
                lambda: numpy_gravity_cdf_row(phi, lam, cos_phi, relevances, 7, -2.0), repeat=3)})

    valid = rng.random(n) < 0.9
    assert core.number_of_visits_indexed(n, indices, ends, valid).sum() == valid.sum()
    report(f"number_of_visits_indexed, {n:,} rows with a NumPy bool valid_rows", "korvane (NumPy)",
           best_seconds(lambda: core.number_of_visits_indexed(n, indices, ends, valid), repeat=10),
           {"korvane (Arrow indices and ends)": best_seconds(
                lambda: core.number_of_visits_indexed(n, I, E, valid), repeat=10),
            "numpy bincount": best_seconds(lambda: np.bincount(uid[valid], minlength=users), repeat=3)})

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
