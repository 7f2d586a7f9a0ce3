"""Jump lengths and radius of gyration on 10^7 rows of 10^5 users, against a pandas
groupby implementation and a vectorised NumPy one; the k-radius of gyration of 10^5 users and
of one user holding every row, against pandas."""

import numpy as np
import pandas as pd
import pyarrow as pa

import korvane._core as core
from common import best_seconds, report
from peers import (numpy_jump_lengths_km, numpy_radius_of_gyration_km, pandas_jump_lengths_km,
                   pandas_k_radius_of_gyration_km, pandas_radius_of_gyration_km)


def population(n, users, seed=0):
    """Users wandering around a region; rows shuffled, as they arrive from a table."""
    rng = np.random.default_rng(seed)
    uid = rng.integers(0, users, n)
    ts = rng.integers(1_600_000_000_000, 1_600_000_000_000 + 30 * 86_400_000, n)
    lat = rng.normal(45.0, 0.5, n)
    lng = rng.normal(9.0, 0.5, n)
    order = np.lexsort((ts, uid))
    ends = np.cumsum(np.bincount(uid, minlength=users)).astype(np.uint64)
    return uid, lat, lng, order, ends


def main(n=10_000_000, users=100_000):
    uid, lat, lng, order, ends = population(n, users)
    s_lat, s_lng, s_uid = lat[order], lng[order], uid[order]
    frame = pd.DataFrame({"uid": s_uid, "lat": s_lat, "lng": s_lng})
    L, G, I, E = pa.array(lat), pa.array(lng), pa.array(order.astype(np.uint64)), pa.array(ends)
    SL, SG = pa.array(s_lat), pa.array(s_lng)

    # The peers agree with the module before they are timed.
    _, _, values = core.jump_lengths_presorted(SL, SG, E)
    np.testing.assert_allclose(pa.array(values).to_numpy(), numpy_jump_lengths_km(s_lat, s_lng, ends)[2], rtol=1e-9)
    np.testing.assert_allclose(pa.array(values).to_numpy(), pandas_jump_lengths_km(frame), rtol=1e-9)
    rog, _ = core.radius_of_gyration_indexed(L, G, I, E)
    np.testing.assert_allclose(pa.array(rog).to_numpy(), numpy_radius_of_gyration_km(lat, lng, uid, users),
                               rtol=1e-6, atol=1e-9)

    peers = {"pandas groupby": best_seconds(lambda: pandas_jump_lengths_km(frame), repeat=3),
             "numpy vectorised": best_seconds(lambda: numpy_jump_lengths_km(s_lat, s_lng, ends), repeat=3)}
    report(f"jump_lengths_presorted, {n:,} rows / {users:,} users", "korvane",
           best_seconds(lambda: core.jump_lengths_presorted(SL, SG, E), repeat=10), peers)
    report(f"jump_lengths_indexed, {n:,} rows / {users:,} users (rows unsorted)", "korvane",
           best_seconds(lambda: core.jump_lengths_indexed(L, G, I, E), repeat=10), peers)

    peers = {"pandas groupby": best_seconds(lambda: pandas_radius_of_gyration_km(frame), repeat=3),
             "numpy vectorised": best_seconds(lambda: numpy_radius_of_gyration_km(lat, lng, uid, users), repeat=3)}
    report(f"radius_of_gyration_presorted, {n:,} rows / {users:,} users", "korvane",
           best_seconds(lambda: core.radius_of_gyration_presorted(SL, SG, E), repeat=10), peers)
    report(f"radius_of_gyration_indexed, {n:,} rows / {users:,} users (rows unsorted)", "korvane",
           best_seconds(lambda: core.radius_of_gyration_indexed(L, G, I, E), repeat=10), peers)

    # k-radius: places snapped to a 0.01-degree grid, so locations repeat and counts differ.
    k = 3
    for users_k in (users, 1):
        uid_k = uid % users_k
        ts = np.random.default_rng(1).integers(1_600_000_000_000, 1_600_000_000_000 + 30 * 86_400_000, n)
        order_k = np.lexsort((ts, uid_k))
        ends_k = pa.array(np.cumsum(np.bincount(uid_k, minlength=users_k)).astype(np.uint64))
        g_lat, g_lng, g_ts = np.round(lat[order_k], 2), np.round(lng[order_k], 2), ts[order_k]
        frame_k = pd.DataFrame({"uid": uid_k[order_k], "lat": g_lat, "lng": g_lng, "ts": g_ts})
        args = (pa.array(g_lat), pa.array(g_lng), pa.array(g_ts), ends_k, k)
        np.testing.assert_allclose(pa.array(core.k_radius_of_gyration_presorted(*args)).to_numpy(),
                                   pandas_k_radius_of_gyration_km(frame_k, k), rtol=1e-9)
        report(f"k_radius_of_gyration_presorted (k = {k}), {n:,} rows / {users_k:,} users", "korvane",
               best_seconds(lambda: core.k_radius_of_gyration_presorted(*args), repeat=5),
               {"pandas groupby": best_seconds(lambda: pandas_k_radius_of_gyration_km(frame_k, k), repeat=2)})


if __name__ == "__main__":
    main()
