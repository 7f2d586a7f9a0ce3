"""Stay locations and compression representatives on 10^7 fixes of 10^4 users, against a
per-user NumPy transcription; origin-destination edge counts against polars and pandas."""

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa

import korvane._core as core
from common import best_seconds, report
from peers import numpy_compress_representatives, numpy_stay_locations

KM_PER_DEG = 6371.0088 * np.pi / 180.0
RADIUS_KM, MINUTES, NO_DATA_MINUTES = 0.2, 15.0, 60.0
PEER_USERS = 1_000  # the Python-level peers are timed on these users and scaled up


def fixes(n, users, seed=0):
    """Users who dwell at places (fixes every 30 s to 5 min within tens of metres) and move on
    by about 2 km with probability 0.05 per fix; now and then the data pause for three hours.
    Rows contiguous per user and in time order; returns lat, lng, seconds, ends."""
    rng = np.random.default_rng(seed)
    per_user = n // users
    moves = rng.random((users, per_user)) < 0.05
    hop = np.where(moves[..., None], rng.normal(0.0, 2.0 / KM_PER_DEG, (users, per_user, 2)), 0.0)
    place = np.cumsum(hop, axis=1)
    home = np.stack([rng.uniform(35.0, 60.0, users), rng.uniform(-10.0, 30.0, users)], axis=1)
    point = home[:, None, :] + place + rng.normal(0.0, 0.02 / KM_PER_DEG, (users, per_user, 2))
    step_s = rng.integers(30, 300, (users, per_user)) + np.where(rng.random((users, per_user)) < 0.002, 3 * 3600, 0)
    seconds = (1_600_000_000 + np.cumsum(step_s, axis=1)).astype(np.float64)
    ends = np.arange(1, users + 1, dtype=np.uint64) * per_user
    return point[..., 0].ravel(), point[..., 1].ravel(), seconds.ravel(), ends


def as_numpy(column):
    return column if isinstance(column, np.ndarray) else pa.array(column).to_numpy(zero_copy_only=False)


def polars_od_counts(frame):
    pairs = frame.with_columns(next_cell=pl.col("cell").shift(-1), same=pl.col("user") == pl.col("user").shift(-1))
    pairs = pairs.filter(pl.col("same") & (pl.col("cell") != pl.col("next_cell")))
    return pairs.group_by("cell", "next_cell").len().sort("cell", "next_cell")


def pandas_od_counts(frame):
    nxt = frame["cell"].shift(-1)
    keep = (frame["user"] == frame["user"].shift(-1)) & (frame["cell"] != nxt)
    pairs = pd.DataFrame({"cell": frame["cell"][keep], "next_cell": nxt[keep].astype(np.uint64)})
    return pairs.groupby(["cell", "next_cell"], sort=True).size()


def main(n=10_000_000, users=10_000):
    lat, lng, seconds, ends = fixes(n, users)
    starts = np.concatenate([[0], ends[:-1]]).astype(np.int64)
    ranges = list(zip(starts.tolist(), ends.tolist()))
    L, G, S = pa.array(lat), pa.array(lng), pa.array(seconds)
    # The indexed form gets the rows shuffled, as from a table.
    perm = np.random.default_rng(1).permutation(n)
    sh_lat, sh_lng, sh_ms = np.empty_like(lat), np.empty_like(lng), np.empty(n, np.int64)
    sh_lat[perm], sh_lng[perm], sh_ms[perm] = lat, lng, (seconds * 1000).astype(np.int64)
    SL, SG, SMS = pa.array(sh_lat), pa.array(sh_lng), pa.array(sh_ms)
    I, E = pa.array(perm.astype(np.uint64)), pa.array(ends)
    params = (RADIUS_KM, MINUTES, NO_DATA_MINUTES, float("inf"), False)

    # The peers agree with the module on their users before they are timed.
    peer_end = int(ends[PEER_USERS - 1])
    peer_ends = ends[:PEER_USERS]
    scale = users / PEER_USERS
    stays = core.detect_stay_locations_batch_presorted(L, G, S, ranges[:PEER_USERS], *params)
    theirs = numpy_stay_locations(lat[:peer_end], lng[:peer_end], seconds[:peer_end], peer_ends,
                                  RADIUS_KM, MINUTES * 60.0, NO_DATA_MINUTES * 60.0)
    for ours, peer in zip(stays, theirs):
        np.testing.assert_allclose(as_numpy(ours), peer, rtol=1e-12)
    reps = core.compress_trajectory_representatives_presorted(L, G, ranges[:PEER_USERS], RADIUS_KM)
    theirs = numpy_compress_representatives(lat[:peer_end], lng[:peer_end], peer_ends, RADIUS_KM)
    for ours, peer in zip(reps, theirs):
        np.testing.assert_allclose(as_numpy(ours), peer, rtol=1e-12)

    peer_s = best_seconds(lambda: numpy_stay_locations(lat[:peer_end], lng[:peer_end], seconds[:peer_end], peer_ends,
                                                       RADIUS_KM, MINUTES * 60.0, NO_DATA_MINUTES * 60.0), repeat=1)
    peers = {f"numpy per user (timed on {PEER_USERS:,} users, scaled)": peer_s * scale}
    found = len(core.detect_stay_locations_batch_presorted(L, G, S, ranges, *params)[4])
    report(f"detect_stay_locations_batch_presorted, {n:,} fixes / {users:,} users ({found:,} stays)", "korvane",
           best_seconds(lambda: core.detect_stay_locations_batch_presorted(L, G, S, ranges, *params), repeat=5), peers)
    report(f"detect_stay_locations_batch_indexed, {n:,} fixes / {users:,} users (rows unsorted)", "korvane",
           best_seconds(lambda: core.detect_stay_locations_batch_indexed(SL, SG, SMS, I, E, *params), repeat=5),
           peers)

    peer_s = best_seconds(lambda: numpy_compress_representatives(lat[:peer_end], lng[:peer_end], peer_ends,
                                                                 RADIUS_KM), repeat=1)
    peers = {f"numpy per user (timed on {PEER_USERS:,} users, scaled)": peer_s * scale}
    report(f"compress_trajectory_representatives_presorted, {n:,} fixes / {users:,} users", "korvane",
           best_seconds(lambda: core.compress_trajectory_representatives_presorted(L, G, ranges, RADIUS_KM),
                        repeat=5), peers)
    report(f"compress_trajectory_representatives_indexed, {n:,} fixes / {users:,} users (rows unsorted)", "korvane",
           best_seconds(lambda: core.compress_trajectory_representatives_indexed(SL, SG, I, E, RADIUS_KM),
                        repeat=5), peers)

    # Flows between resolution-8 cells (about 0.7 km²), consecutive fixes of one user.
    cells = np.asarray(core.latlng_to_h3_numpy(lat, lng, 8), dtype=np.uint64)
    user = np.repeat(np.arange(users, dtype=np.uint32), n // users)
    C = pa.array(cells)
    frame_pl = pl.DataFrame({"user": user, "cell": cells})
    frame_pd = pd.DataFrame({"user": user, "cell": cells})
    origins, destinations, counts = core.od_edge_counts_presorted(C, E, True)
    expected = polars_od_counts(frame_pl)
    np.testing.assert_array_equal(pa.array(origins).to_numpy(), expected["cell"].to_numpy())
    np.testing.assert_array_equal(pa.array(destinations).to_numpy(), expected["next_cell"].to_numpy())
    np.testing.assert_array_equal(pa.array(counts).to_numpy(), expected["len"].to_numpy())
    np.testing.assert_array_equal(pa.array(counts).to_numpy(), pandas_od_counts(frame_pd).to_numpy())
    peers = {"polars shift + group_by": best_seconds(lambda: polars_od_counts(frame_pl), repeat=5),
             "pandas shift + groupby": best_seconds(lambda: pandas_od_counts(frame_pd), repeat=3)}
    report(f"od_edge_counts_presorted, {n:,} cells / {users:,} users ({len(counts):,} edges)", "korvane",
           best_seconds(lambda: core.od_edge_counts_presorted(C, E, True), repeat=5), peers)


if __name__ == "__main__":
    main()
