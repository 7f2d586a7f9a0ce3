"""Plain-Python transcriptions of the speed and loop filter, outlier removal and
segmentation of one trajectory, with the math module (the same libm as the module), so
results can be compared bit for bit."""

import math

from measures.individual_oracles import km
from preprocessing.stay_reference import detect_stay_locations, total_order_key


def filter_keep(lat, lng, t, max_speed_kmh=500.0, include_loops=False, speed_kmh=5.0, max_loop=6,
                ratio_max=0.25):
    n = len(t)
    keep = [True] * n
    if n < 2:
        return keep
    a = 0
    for j in range(1, n):
        dt = t[j] - t[a]
        if dt == 0.0:
            keep[j] = False
            continue
        if km(lat[a], lng[a], lat[j], lng[j]) / dt * 3600.0 > max_speed_kmh:
            keep[j] = False
            continue
        a = j
    if not include_loops:
        return keep
    kept = [k for k in range(n) if keep[k]]
    K = len(kept)
    removed = [False] * n
    i = 0
    while i + 1 < K:
        w = min(K - 1 - i, max_loop)
        if w == 0:
            i += 1
            continue
        anchor = kept[i]
        d = [km(lat[anchor], lng[anchor], lat[kept[i + 1 + q]], lng[kept[i + 1 + q]]) for q in range(w)]
        s = [t[kept[i + 1 + q]] - t[anchor] for q in range(w)]
        m = 0
        for q in range(w):
            if total_order_key(d[q]) >= total_order_key(d[m]):
                m = q
        back = next((q for q in range(m, w) if ratio_max * d[m] > d[q]), None)
        if back is None:
            i += 1
            continue
        if back == 0:
            i += 2
            continue
        D = S = 0.0
        for q in range(back):
            D += d[q]
            S += s[q]
        if S > 0 and D / S * 3600.0 > speed_kmh:
            removed[kept[i + 1 + m]] = True
            i += 1
        else:
            i += 2
    return [k and not r for k, r in zip(keep, removed)]


def _within(lat, lng, t, limit, a, b):
    dt = t[b] - t[a]
    if not dt > 0:
        return False
    return limit >= km(lat[a], lng[a], lat[b], lng[b]) / dt * 3600.0


def outlier_keep(lat, lng, t, method="hampel", window_size=5, n_sigma=3.0, max_speed_kmh=100.0, min_seg_size=1):
    n = len(t)
    keep = [True] * n
    if n == 0:
        return keep
    if method == "hampel":
        speeds = [0.0] * n
        for i in range(1, n):
            dt = t[i] - t[i - 1]
            if dt > 0:
                speeds[i] = km(lat[i - 1], lng[i - 1], lat[i], lng[i]) / dt * 3600.0
        h = window_size // 2
        c = n_sigma * 1.4826
        for j in range(h, n - h):
            window = sorted(speeds[j - h:j + h + 1], key=total_order_key)
            med = window[h]
            mad = sorted((abs(x - med) for x in window), key=total_order_key)[h]
            if abs(speeds[j] - med) > c * mad:
                keep[j] = False
    elif method == "greedy":
        for i in range(1, n):
            keep[i] = _within(lat, lng, t, max_speed_kmh, i - 1, i)
    elif method == "smart_greedy":
        chains, pred = [], [None] * n
        for k in range(n):
            best, absorbed = 1, []
            for ci, (last, length) in enumerate(chains):
                if _within(lat, lng, t, max_speed_kmh, last, k):
                    absorbed.append(ci)
                    if length + 1 > best:
                        best, pred[k] = length + 1, last
            chains = [c for ci, c in enumerate(chains) if ci not in absorbed] + [(k, best)]
        chosen = max(range(len(chains)), key=lambda ci: (chains[ci][1], ci))
        keep = [False] * n
        p = chains[chosen][0]
        while p is not None:
            keep[p] = True
            p = pred[p]
    elif method == "zheng":
        if n == 1:
            return [True]
        keep = [False] * n
        start = 0
        for i in range(1, n + 1):
            if i < n and _within(lat, lng, t, max_speed_kmh, i - 1, i):
                continue
            if i - start > min_seg_size:
                keep[start:i] = [True] * (i - start)
            start = i
    return keep


def _speed(lat, lng, t, a, b):
    dt = t[b] - t[a]
    return km(lat[a], lng[a], lat[b], lng[b]) / dt * 3600.0 if dt > 0 else 0.0


def _bearing(lat, lng, a, b):
    r = 0.017453292519943295
    pa, pb, dl = lat[a] * r, lat[b] * r, (lng[b] - lng[a]) * r
    y = math.sin(dl) * math.cos(pb)
    x = math.cos(pa) * math.sin(pb) - math.sin(pa) * math.cos(pb) * math.cos(dl)
    return math.fmod(math.atan2(y, x) * 57.29577951308232 + 360.0, 360.0)


def segment_ids(lat, lng, t, buckets=None, method="value_change", min_angle_deg=45.0, angle_min_speed_kmh=0.0,
                gap_s=3600.0, speed_min_kmh=0.0, speed_max_kmh=math.inf, duration_s=300.0, stop_radius_km=0.2,
                stop_minutes_for_a_stop=20.0, stop_no_data_for_minutes=1e12, stop_min_speed_kmh=math.inf):
    n = len(t)
    ids = [0] * n
    if n == 0:
        return ids
    if method == "angle_change" and n >= 2:
        ref, c = _bearing(lat, lng, 0, 1), 0
        for i in range(n - 1):
            if _speed(lat, lng, t, i, i + 1) >= angle_min_speed_kmh:
                b = _bearing(lat, lng, i, i + 1)
                d = abs(ref - b)
                if d > 180:
                    d = abs(d - 360)
                if d >= min_angle_deg:
                    c, ref = c + 1, b
            ids[i + 1] = c
    elif method == "observation_gap":
        for i in range(1, n):
            ids[i] = ids[i - 1] + (t[i] - t[i - 1] > gap_s)
    elif method == "speed":
        def in_band(k):
            v = _speed(lat, lng, t, k - 1, k)
            return speed_min_kmh <= v <= speed_max_kmh
        c, k = 0, 1
        while k < n:
            if in_band(k):
                ids[k] = c
                k += 1
                continue
            first = k
            while k < n and not in_band(k):
                k += 1
            own = t[k - 1] - t[first] >= duration_s
            for i in range(first, k):
                ids[i] = c + 1 if own else c
            if own:
                c += 2
    elif method == "stop":
        stays = detect_stay_locations(lat, lng, t, stop_radius_km, stop_minutes_for_a_stop,
                                      stop_no_data_for_minutes, stop_min_speed_kmh, True)
        if stays:
            j, prev = 0, False
            for i in range(n):
                while j < len(stays) and t[i] > stays[j][3]:
                    j += 1
                inside = j < len(stays) and stays[j][2] <= t[i] <= stays[j][3]
                if i:
                    ids[i] = ids[i - 1] + (inside != prev)
                prev = inside
    elif method == "value_change" and buckets is not None:
        for i in range(1, n):
            ids[i] = ids[i - 1] + (buckets[i] != buckets[i - 1])
    return ids
