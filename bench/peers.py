"""Implementations a user would otherwise write with NumPy/pandas, used as baselines."""

import numpy as np

EARTH_RADIUS_M = 6371008.8


def numpy_haversine_m(lat1, lng1, lat2, lng2):
    """Vectorised NumPy haversine in metres."""
    p1, p2 = np.radians(lat1), np.radians(lat2)
    dphi, dlmb = np.radians(lat2 - lat1), np.radians(lng2 - lng1)
    h = np.sin(dphi / 2) ** 2 + np.cos(p1) * np.cos(p2) * np.sin(dlmb / 2) ** 2
    return 2 * EARTH_RADIUS_M * np.arcsin(np.sqrt(np.minimum(h, 1.0)))


def numpy_jump_lengths_km(lat, lng, ends):
    """Jumps of presorted users, vectorised: every consecutive pair, then the pairs that
    straddle two users dropped. Returns (starts, ends, values) like the module."""
    ends = np.asarray(ends, dtype=np.int64)
    steps = numpy_haversine_m(lat[:-1], lng[:-1], lat[1:], lng[1:]) / 1000.0
    keep = np.ones(len(steps), dtype=bool)
    boundaries = ends[:-1][(ends[:-1] > 0) & (ends[:-1] < len(lat))] - 1
    keep[boundaries] = False
    counts = np.maximum(np.diff(np.concatenate([[0], ends])) - 1, 0)
    value_ends = np.cumsum(counts)
    return value_ends - counts, value_ends, steps[keep]


def pandas_jump_lengths_km(frame):
    """Jumps per user with a pandas groupby: the previous row of the same user by shift."""
    previous = frame.groupby("uid", sort=False)[["lat", "lng"]].shift()
    ok = previous["lat"].notna()
    return numpy_haversine_m(previous["lat"][ok].to_numpy(), previous["lng"][ok].to_numpy(),
                             frame["lat"][ok].to_numpy(), frame["lng"][ok].to_numpy()) / 1000.0


def numpy_radius_of_gyration_km(lat, lng, uid, users):
    """Radius of gyration per user with bincount sums (rows in any order)."""
    counts = np.bincount(uid, minlength=users)
    with np.errstate(invalid="ignore", divide="ignore"):
        c_lat = np.bincount(uid, lat, minlength=users) / counts
        c_lng = np.bincount(uid, lng, minlength=users) / counts
        d = numpy_haversine_m(lat, lng, c_lat[uid], c_lng[uid]) / 1000.0
        return np.sqrt(np.bincount(uid, d * d, minlength=users) / counts)


def pandas_radius_of_gyration_km(frame):
    """Radius of gyration per user with a pandas groupby: centroid by transform, then the
    mean squared distance."""
    grouped = frame.groupby("uid", sort=True)
    c_lat = grouped["lat"].transform("mean").to_numpy()
    c_lng = grouped["lng"].transform("mean").to_numpy()
    d = numpy_haversine_m(frame["lat"].to_numpy(), frame["lng"].to_numpy(), c_lat, c_lng) / 1000.0
    return np.sqrt(frame.assign(d2=d * d).groupby("uid", sort=True)["d2"].mean())


def numpy_gravity_matrix(lat, lng, relevances, tot_outflows, deterrence_arg):
    """Power-law gravity flows normalised per origin, by NumPy broadcasting over n x n."""
    phi, lam = np.radians(lat), np.radians(lng)
    h = (np.sin((phi[:, None] - phi[None, :]) / 2) ** 2
         + np.cos(phi)[:, None] * np.cos(phi)[None, :] * np.sin((lam[:, None] - lam[None, :]) / 2) ** 2)
    d = 2 * 6371.01 * np.arcsin(np.sqrt(np.minimum(h, 1.0)))
    with np.errstate(divide="ignore", invalid="ignore"):
        m = d ** deterrence_arg * relevances[None, :] * relevances[:, None]
    m[~np.isfinite(m)] = 0.0
    np.fill_diagonal(m, 0.0)
    s = m.sum(axis=1, keepdims=True)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(s != 0.0, m / s, 0.0) * tot_outflows[:, None]
