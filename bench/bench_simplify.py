"""Douglas-Peucker simplification of 10^7 GPS points in 10^5 trajectories against shapely, which
a user would otherwise reach for: one linestring per trajectory on the same local-plane
coordinates, simplified without topology preservation."""

import numpy as np
import pyarrow as pa
import shapely

import korvane._core as core
from bench_cleaning import tracks
from common import best_seconds, report

R_KM = 6371.0088


def local_plane(lat, lng, ends):
    """x, y in km on the plane tangent at each trajectory's mean latitude."""
    starts = np.concatenate([[0], ends[:-1]]).astype(np.int64)
    mean_lat = np.add.reduceat(lat, starts) / np.diff(np.concatenate([starts, [len(lat)]]))
    c = np.repeat(np.cos(np.radians(mean_lat)), np.diff(np.concatenate([starts, [len(lat)]])))
    return c * np.radians(lng) * R_KM, np.radians(lat) * R_KM


def main(n=10_000_000, users=100_000, epsilon_km=0.1):
    lat, lng, seconds, user, ends = tracks(n, users)
    starts = np.concatenate([[0], ends[:-1]]).astype(np.int64)
    ranges = list(zip(starts.tolist(), ends.tolist()))
    L, G, S = pa.array(lat), pa.array(lng), pa.array(seconds)
    x, y = local_plane(lat, lng, ends)
    coords = np.stack([x, y], axis=1)

    def shapely_simplify():
        return shapely.simplify(shapely.linestrings(coords, indices=user), epsilon_km, preserve_topology=False)

    config = core.SimplifyConfig("douglas_peucker", epsilon_km=epsilon_km)
    kept = int(np.count_nonzero(pa.array(core.simplify_trajectory_presorted(L, G, S, ranges, config))
                                .to_numpy(zero_copy_only=False)))
    peer_kept = int(shapely.get_num_coordinates(shapely_simplify()).sum())
    peers = {"shapely linestrings + simplify": best_seconds(shapely_simplify, repeat=3)}
    report(f"simplify_trajectory_presorted (douglas_peucker, {epsilon_km * 1000:g} m), {n:,} points / "
           f"{users:,} trajectories ({kept:,} kept; shapely {peer_kept:,})", "korvane",
           best_seconds(lambda: core.simplify_trajectory_presorted(L, G, S, ranges, config)), peers)

    perm = np.random.default_rng(1).permutation(n)
    sh_lat, sh_lng, sh_ms = np.empty_like(lat), np.empty_like(lng), np.empty(n, np.int64)
    sh_lat[perm], sh_lng[perm], sh_ms[perm] = lat, lng, (seconds * 1000).astype(np.int64)
    indexed = (pa.array(sh_lat), pa.array(sh_lng), pa.array(sh_ms), pa.array(perm.astype(np.uint64)), pa.array(ends))
    report(f"simplify_trajectory_indexed (douglas_peucker), {n:,} points / {users:,} trajectories (rows unsorted)",
           "korvane", best_seconds(lambda: core.simplify_trajectory_indexed(*indexed, config)), peers)


if __name__ == "__main__":
    main()
