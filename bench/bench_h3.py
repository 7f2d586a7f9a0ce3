"""latlng_to_h3_arrow against the h3 package and h3ronpy at 10^7 points."""

import numpy as np
import pyarrow as pa

import korvane._core as core
from common import best_seconds, report


def main(n=10_000_000, res=9):
    rng = np.random.default_rng(0)
    lat = np.degrees(np.arcsin(rng.uniform(-1, 1, n)))
    lng = rng.uniform(-180, 180, n)
    lat_a, lng_a = pa.array(lat), pa.array(lng)
    ours = best_seconds(lambda: core.latlng_to_h3_arrow(lat_a, lng_a, res), repeat=3)
    peers = {}
    try:
        import h3ronpy.vector

        peers["h3ronpy coordinates_to_cells"] = best_seconds(
            lambda: h3ronpy.vector.coordinates_to_cells(lat, lng, res), repeat=3)
    except ImportError:
        print("h3ronpy not installed; skipped")
    import h3.api.numpy_int as h3n

    # The h3 package has no vectorised point conversion: time its per-point
    # call over a tenth of the points and scale up.
    m = n // 10
    lat_l, lng_l = lat[:m].tolist(), lng[:m].tolist()
    h3_s = best_seconds(lambda: [h3n.latlng_to_cell(a, b, res) for a, b in zip(lat_l, lng_l)], repeat=1)
    peers["h3 latlng_to_cell per point (x10 of 10^6)"] = h3_s * (n / m)
    report(f"latlng_to_h3_arrow, {n:,} points at resolution {res}", "korvane", ours, peers)


if __name__ == "__main__":
    main()
