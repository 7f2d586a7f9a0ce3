"""Implementations a user would otherwise write with NumPy/pandas, used as baselines."""

import numpy as np
import pandas as pd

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


def pandas_k_radius_of_gyration_km(frame, k):
    """k-radius of gyration per user with pandas: each location's visit count and first
    visit, the k most visited (earlier first visit first), then the count-weighted centroid
    and mean squared distance. frame: uid, lat, lng, ts."""
    visits = (frame.groupby(["uid", "lat", "lng"], sort=False)
              .agg(count=("ts", "size"), first_ts=("ts", "min")).reset_index())
    top = (visits.sort_values(["uid", "count", "first_ts"], ascending=[True, False, True], kind="stable")
           .groupby("uid", sort=False).head(k))
    w = top["count"].to_numpy(float)
    grouped = top.assign(wlat=w * top["lat"], wlng=w * top["lng"], w=w).groupby("uid", sort=True)
    total = grouped["w"].transform("sum").to_numpy()
    c_lat = grouped["wlat"].transform("sum").to_numpy() / total
    c_lng = grouped["wlng"].transform("sum").to_numpy() / total
    d = numpy_haversine_m(top["lat"].to_numpy(), top["lng"].to_numpy(), c_lat, c_lng) / 1000.0
    wd2 = top.assign(wd2=w * d * d, w=w).groupby("uid", sort=True)[["wd2", "w"]].sum()
    return np.sqrt(wd2["wd2"] / wd2["w"]).to_numpy()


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


def pandas_markov_diary_fit(uids, timestamps_ns, loc_codes, n_individuals, slots_per_day=24):
    """The diary chain the way a pandas user writes it, vectorised: per-user location ranks and
    per-slot modes by groupby, time lines forward-filled by np.repeat, transitions counted with
    bincount, rows normalised and summed up. Returns the S x S cumulative rows."""
    spd, s = slots_per_day, 2 * slots_per_day
    slot_ns = (86_400 // spd) * 1_000_000_000
    frame = pd.DataFrame({"uid": uids, "loc": loc_codes, "slot": timestamps_ns // slot_ns,
                          "pos": np.arange(len(uids))})
    frame = frame[frame.uid < n_individuals]
    stats = frame.groupby(["uid", "loc"], sort=False).agg(count=("pos", "size"), first=("pos", "min")).reset_index()
    stats = stats.sort_values(["uid", "count", "first", "loc"], ascending=[True, False, True, True])
    stats["rank"] = stats.groupby("uid").cumcount() + 1
    in_slot = frame.groupby(["uid", "slot", "loc"], sort=False).size().rename("n").reset_index()
    in_slot = in_slot.merge(stats[["uid", "loc", "rank"]], on=["uid", "loc"])
    in_slot = in_slot.sort_values(["uid", "slot", "n", "rank"], ascending=[True, True, False, True])
    mode = in_slot.drop_duplicates(["uid", "slot"])
    uid, slot, rank = mode.uid.to_numpy(), mode.slot.to_numpy(), mode["rank"].to_numpy()
    # Forward fill: each observed slot holds until the next one of the same user.
    same_user = np.r_[uid[1:] == uid[:-1], False]
    lengths = np.where(same_user, np.r_[slot[1:], 0] - slot, 1)
    v = np.repeat(rank, lengths)
    u = np.repeat(uid, lengths)
    first = np.repeat(slot, lengths)
    d = (first + (np.arange(v.size) - np.repeat(np.cumsum(lengths) - lengths, lengths))) % spd
    flag = (v == 1).astype(np.int64)
    state = 2 * d + flag
    nxt_same = np.r_[u[1:] == u[:-1], False]
    # Base steps: every k whose next value is the base.
    k = np.flatnonzero(nxt_same & np.r_[v[1:] == 1, False])
    flat = [state[k] * s + state[k + 1]]
    # Away runs: maximal runs of one value other than the base.
    starts = np.flatnonzero((v != 1) & ~np.r_[False, nxt_same[:-1] & (v[1:] == v[:-1])])
    run_end = np.flatnonzero((v != 1) & ~np.r_[nxt_same[:-1] & (v[1:] == v[:-1]), False])
    user_start = np.r_[True, u[1:] != u[:-1]]
    inner = ~user_start[starts]
    flat.append(state[starts[inner] - 1] * s + 2 * d[run_end[inner]])
    lead = user_start[starts] & (run_end > starts)
    flat.append(state[starts[lead]] * s + 2 * d[run_end[lead]])
    counts = np.bincount(np.concatenate(flat), minlength=s * s).astype(np.float64).reshape(s, s)
    totals = counts.sum(axis=1, keepdims=True)
    probs = np.divide(counts, totals, out=counts.copy(), where=totals > 0)
    return np.cumsum(probs, axis=1).ravel()


def numpy_markov_diaries(cdf, diary_length, start_ts, n_agents, seed, slots_per_day=24):
    """Diaries the way a NumPy user writes them: one Python loop per agent and step, each step a
    searchsorted on the state's cumulative row. Returns a list of (timestamps, locations)."""
    rng = np.random.default_rng(seed)
    spd, s = slots_per_day, 2 * slots_per_day
    step = 86_400 // spd
    rows = cdf.reshape(s, s)
    out = []
    for _ in range(n_agents):
        slot, flag, elapsed, t, away = 0, 1, 0, start_ts, 1
        ts, locs = [start_ts], [0]
        while elapsed < diary_length:
            row = rows[2 * slot + flag]
            if row[-1] > 0:
                nxt = min(int(np.searchsorted(row, rng.random() * row[-1], side="left")), s - 1)
            else:
                nxt = 2 * ((slot + 1) % spd) + flag
            ns, nf = divmod(nxt, 2)
            advance = ns - slot if ns > slot else ns - slot + spd
            if nf == 1:
                t += step
                if locs[-1] != 0:
                    ts.append(t), locs.append(0)
                away = 1
            else:
                ts.append(t + step), locs.append(away)
                t += step * advance
                away += 1
            elapsed += advance
            slot, flag = ns, nf
        out.append((np.array(ts), np.array(locs)))
    return out


def numpy_ditras_agents(lat, lng, relevances, diaries, rho, gamma, seed):
    """DITRAS agents over the diaries of numpy_markov_diaries: one Python loop per agent and
    entry, gravity rows vectorised and kept per origin. Returns (ids, locations, times)."""
    rng = np.random.default_rng(seed)
    n = len(lat)
    phi, lam = np.radians(lat), np.radians(lng)
    cos_phi = np.cos(phi)
    rows = {}
    ids, locations, times = [], [], []
    for agent, (ts, locs) in enumerate(diaries):
        start = current = int(rng.integers(n))
        counts = {start: 1}
        ids.append(agent + 1), locations.append(start), times.append(int(ts[0]))
        for t, a in zip(ts[1:].tolist(), locs[1:].tolist()):
            if a == 0:
                nxt = start
            else:
                s = len(counts)
                if s == 1 or (s < n and rng.random() <= rho * s ** -gamma):
                    row = rows.get(current)
                    if row is None:
                        row = rows[current] = numpy_gravity_cdf_row(phi, lam, cos_phi, relevances, current, -2.0)
                    for _ in range(16):
                        nxt = min(int(np.searchsorted(row, rng.random() * row[-1])), n - 1)
                        if nxt not in counts:
                            break
                    else:
                        weights = np.diff(row, prepend=0.0)
                        weights[list(counts)] = 0.0
                        nxt = int(rng.choice(n, p=weights / weights.sum()))
                else:
                    others = [(loc, c) for loc, c in counts.items() if loc != start]
                    if not others:
                        nxt = current
                    else:
                        weights = np.array([c for _, c in others], dtype=np.float64)
                        nxt = others[int(rng.choice(len(others), p=weights / weights.sum()))][0]
            counts[nxt] = counts.get(nxt, 0) + 1
            ids.append(agent + 1), locations.append(nxt), times.append(t)
            current = nxt
    return np.array(ids), np.array(locations), np.array(times)


def numpy_shape_signature(lats, lngs, depth):
    """One trajectory's shape signature: cumulative lengths, every level's samples by one
    np.interp, the distances between consecutive samples of a level over the length."""
    cum = np.concatenate([[0.0], np.cumsum(numpy_haversine_m(lats[:-1], lngs[:-1], lats[1:], lngs[1:]))])
    length = cum[-1]
    if not length > 0:
        return np.zeros(depth * (depth + 1) // 2)
    levels = [np.arange(k + 1) / k for k in range(1, depth + 1)]
    targets = np.concatenate(levels) * length
    sample_lat, sample_lng = np.interp(targets, cum, lats), np.interp(targets, cum, lngs)
    # Pairs within a level: every consecutive pair except those that straddle two levels.
    keep = np.ones(len(targets) - 1, dtype=bool)
    keep[np.cumsum([k + 1 for k in range(1, depth)]) - 1] = False
    steps = numpy_haversine_m(sample_lat[:-1], sample_lng[:-1], sample_lat[1:], sample_lng[1:])
    return steps[keep] / length


def numpy_nearest_event_within_window(query_lat, query_lng, query_time, ref_lat, ref_lng, ref_time, ref_index,
                                      window):
    """Window bounds by searchsorted, every (query, candidate) pair expanded, distances
    vectorised, then the first smallest distance per query."""
    start = np.searchsorted(ref_time, query_time - window, side="left")
    end = np.searchsorted(ref_time, query_time + window, side="right")
    counts = np.maximum(end - start, 0)
    query = np.repeat(np.arange(len(query_lat)), counts)
    first = np.cumsum(counts) - counts
    candidate = np.repeat(start - first, counts) + np.arange(counts.sum())
    distance = numpy_haversine_m(query_lat[query], query_lng[query], ref_lat[candidate], ref_lng[candidate])
    distance[np.isnan(distance)] = np.inf
    # Sort by (query, distance); the stable order keeps the earliest event first among ties.
    order = np.lexsort((distance, query))
    heads = order[np.r_[True, query[order][1:] != query[order][:-1]]] if len(order) else order
    index = np.full(len(query_lat), -1, dtype=np.int64)
    best = np.full(len(query_lat), np.inf)
    found = np.isfinite(distance[heads])
    index[query[heads][found]] = ref_index[candidate[heads][found]]
    best[query[heads][found]] = distance[heads][found]
    return index, best


def numpy_sts_epr_agents(lat, lng, relevances, neighbor_starts, neighbors, diary_ts, diary_locs, diary_starts,
                         diary_ends, rho, gamma, alpha, start_ts, end_ts, window, dt, seed):
    """STS-EPR agents the way a NumPy user writes them: windows in a Python loop, one Python step per
    agent and diary entry, gravity rows vectorised and kept per origin, similarities by dot products.
    Returns (ids, locations, times)."""
    rng = np.random.default_rng(seed)
    n, n_agents = len(lat), len(diary_starts)
    phi, lam = np.radians(lat), np.radians(lng)
    cos_phi = np.cos(phi)
    rows = {}
    counts = np.zeros((n_agents, n))
    start = rng.integers(n, size=n_agents)
    counts[np.arange(n_agents), start] = 1
    current = start.copy()
    cursor = np.ones(n_agents, dtype=np.int64)
    ids, locations, times = list(range(1, n_agents + 1)), start.tolist(), [start_ts] * n_agents
    t0 = start_ts
    while t0 < end_ts:
        t1 = min(end_ts, t0 + window)
        events = []
        for a in range(n_agents):
            while diary_starts[a] + cursor[a] < diary_ends[a] and diary_ts[diary_starts[a] + cursor[a]] < t1:
                k = diary_starts[a] + cursor[a]
                t = int(diary_ts[k])
                if diary_locs[k] == 0:
                    nxt = start[a]
                else:
                    s = max(np.count_nonzero(counts[a]), 1)
                    explore = rng.random() < rho * s ** -gamma
                    friends = neighbors[neighbor_starts[a]:neighbor_starts[a + 1]]
                    nxt = None
                    if len(friends) and rng.random() < alpha:
                        sims = counts[friends] @ counts[a] / (np.linalg.norm(counts[friends], axis=1) *
                                                              np.linalg.norm(counts[a]) + 1e-300)
                        f = friends[rng.choice(len(friends), p=sims / sims.sum())] if sims.sum() > 0 else \
                            friends[rng.integers(len(friends))]
                        mask = (counts[f] > 0) & ((counts[a] == 0) if explore else (counts[a] > 0))
                        if mask.any():
                            w = counts[f] * mask
                            nxt = int(rng.choice(n, p=w / w.sum()))
                    if nxt is None and explore:
                        row = rows.get(current[a])
                        if row is None:
                            row = rows[current[a]] = numpy_gravity_cdf_row(phi, lam, cos_phi, relevances,
                                                                           current[a], -2.0)
                        w = np.diff(row, prepend=0.0) * (counts[a] == 0)
                        if w.sum() > 0:
                            nxt = int(rng.choice(n, p=w / w.sum()))
                    if nxt is None:
                        nxt = int(rng.choice(n, p=counts[a] / counts[a].sum()))
                events.append((t, a, nxt))
                cursor[a] += 1
        for t, a, nxt in sorted(events):
            counts[a, nxt] += 1
            current[a] = nxt
            ids.append(a + 1), locations.append(nxt), times.append(t)
        t0 = t1
    return np.array(ids), np.array(locations), np.array(times)


def _first_break(lat, lng, a, broke, chunk=64):
    """(j, distance) of the first point j > a for which broke(lo, hi, distances_km) flags the
    chunk lo..hi, scanning in growing vectorised chunks from anchor a; (len(lat), None) when
    there is none."""
    n = len(lat)
    lo = a + 1
    while lo < n:
        hi = min(n, lo + chunk)
        d = numpy_haversine_m(lat[a], lng[a], lat[lo:hi], lng[lo:hi]) / 1000.0
        hits = np.flatnonzero(broke(lo, hi, d))
        if len(hits):
            return lo + int(hits[0]), d[hits[0]]
        lo, chunk = hi, chunk * 2
    return n, None


def numpy_stay_locations(lat, lng, t, ends, radius_km, min_duration_s, max_gap_s):
    """Stay points of presorted users as a NumPy user writes them (no speed trim, open runs
    at the end dropped): per user, duplicates removed, then from each anchor the first fix
    after a gap or outside the radius, found with vectorised distances. Returns (lat, lng,
    start, end, user) arrays."""
    out = ([], [], [], [], [])
    start = 0
    for g, end in enumerate(np.asarray(ends, dtype=np.int64)):
        la, ln, tt = lat[start:end], lng[start:end], t[start:end]
        start = end
        keep = np.ones(len(tt), dtype=bool)
        keep[1:] = ~((la[1:] == la[:-1]) & (ln[1:] == ln[:-1]) & (tt[1:] == tt[:-1]))
        la, ln, tt = la[keep], ln[keep], tt[keep]
        gap = np.concatenate([[False], np.diff(tt) > max_gap_s])
        a = 0
        while a < len(tt) - 1:
            j, d = _first_break(la, ln, a, lambda lo, hi, d: gap[lo:hi] | (d >= radius_km))
            if j == len(tt):
                break
            if not gap[j] and tt[j] - tt[a] >= min_duration_s:
                for column, v in zip(out, (np.median(la[a:j]), np.median(ln[a:j]), tt[a], tt[j], g)):
                    column.append(v)
            a = j
    return tuple(np.array(c) for c in out)


def numpy_compress_representatives(lat, lng, ends, radius_km):
    """Compression of presorted users as a NumPy user writes it: per user, from each group's
    first fix the first fix farther than the radius, found with vectorised distances; per group
    (first row, median latitude, median longitude)."""
    rows, out_lat, out_lng = [], [], []
    start = 0
    for end in np.asarray(ends, dtype=np.int64):
        la, ln = lat[start:end], lng[start:end]
        a = 0
        while a < len(la):
            j, _ = _first_break(la, ln, a, lambda lo, hi, d: d > radius_km)
            rows.append(start + a)
            out_lat.append(np.median(la[a:j]))
            out_lng.append(np.median(ln[a:j]))
            a = j
        start = end
    return np.array(rows, dtype=np.uint64), np.array(out_lat), np.array(out_lng)
