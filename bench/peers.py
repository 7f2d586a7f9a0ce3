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


def numpy_gravity_cdf_row(phi, lam, cos_phi, relevances, origin, deterrence_arg):
    """Cumulative power-law gravity probabilities of one origin, vectorised over destinations."""
    h = (np.sin((phi - phi[origin]) / 2) ** 2
         + cos_phi * cos_phi[origin] * np.sin((lam - lam[origin]) / 2) ** 2)
    d = 2 * EARTH_RADIUS_M / 1000.0 * np.arcsin(np.sqrt(np.minimum(h, 1.0)))
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        w = d ** deterrence_arg * relevances * relevances[origin]
    w[origin] = 0.0
    w[~np.isfinite(w)] = 0.0
    total = w.sum()
    return np.cumsum(w / total) if total > 0 else np.linspace(1.0 / len(w), 1.0, len(w))


def numpy_epr_agents(lat, lng, relevances, rho, gamma, beta, tau, xmin, end_s, n_agents, seed):
    """EPR agents the way a NumPy user writes them: one Python loop per agent and move, gravity
    rows vectorised and kept per origin, waits by rejection. Returns (ids, locations, times)."""
    rng = np.random.default_rng(seed)
    phi, lam = np.radians(lat), np.radians(lng)
    cos_phi = np.cos(phi)
    rows = {}
    ids, locations, times = [], [], []

    def wait_s():
        while True:
            u1, u2 = rng.random(2)
            t = xmin - np.log(1.0 - u1) * tau
            if (t / xmin) ** -(1.0 + beta) > u2:
                return int(t * 3600.0)

    for agent in range(n_agents):
        current = int(rng.integers(len(lat)))
        counts = {current: 1}
        t = 0
        ids.append(agent + 1), locations.append(current), times.append(t)
        t += wait_s()
        while t < end_s:
            s = len(counts)
            if s == 1 or (s < len(lat) and rng.random() <= rho * s ** -gamma):
                row = rows.get(current)
                if row is None:
                    row = rows[current] = numpy_gravity_cdf_row(phi, lam, cos_phi, relevances, current, -2.0)
                nxt = min(int(np.searchsorted(row, rng.random() * row[-1], side="right")), len(lat) - 1)
            else:
                others = [(loc, c) for loc, c in counts.items() if loc != current]
                weights = np.array([c for _, c in others], dtype=np.float64)
                nxt = others[int(rng.choice(len(others), p=weights / weights.sum()))][0]
            counts[nxt] = counts.get(nxt, 0) + 1
            ids.append(agent + 1), locations.append(nxt), times.append(t)
            t += wait_s()
            current = nxt
    return np.array(ids), np.array(locations), np.array(times)


def numpy_radiation_probabilities(lat, lng, relevances, tot_outflows):
    """Radiation probabilities per origin: distances, a stable argsort and an exclusive cumsum of
    the relevances in that order. Returns (origins, destinations, probabilities)."""
    phi, lam = np.radians(lat), np.radians(lng)
    cos_phi = np.cos(phi)
    total = relevances.sum()
    out = ([], [], [])
    for i in np.flatnonzero(tot_outflows > 0):
        h = np.sin((phi - phi[i]) / 2) ** 2 + cos_phi * cos_phi[i] * np.sin((lam - lam[i]) / 2) ** 2
        h[i] = np.inf
        order = np.argsort(h, kind="stable")[:-1]
        m = relevances[order]
        s = np.cumsum(m) - m
        m_i = relevances[i]
        out[0].append(np.full(len(order), i, dtype=np.uint32))
        out[1].append(order.astype(np.uint32))
        out[2].append(m_i * m / (1.0 - m_i / total) / ((m_i + s) * (m_i + s + m)))
    return tuple(np.concatenate(c) if c else np.empty(0) for c in out)


def numpy_radiation_sampled_flows(lat, lng, relevances, tot_outflows, seed):
    """Trips per origin drawn with one multinomial per origin over its radiation probabilities."""
    rng = np.random.default_rng(seed)
    origins, destinations, p = numpy_radiation_probabilities(lat, lng, relevances, tot_outflows)
    starts = np.flatnonzero(np.r_[True, origins[1:] != origins[:-1]]) if len(origins) else np.empty(0, int)
    ends = np.r_[starts[1:], len(origins)]
    trips = np.empty(len(origins))
    for a, b in zip(starts, ends):
        row = p[a:b]
        trips[a:b] = rng.multinomial(int(tot_outflows[origins[a]]), row / row.sum())
    keep = trips > 0
    return origins[keep], destinations[keep], trips[keep]
