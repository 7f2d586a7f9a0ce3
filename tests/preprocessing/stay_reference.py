"""Plain-Python transcriptions of stay detection and trajectory compression.

They follow the rules step by step with the math module (the same libm as the module), so
results can be compared bit for bit. Trajectory segmentation's stop method runs the same
detector and can reuse `detect_stay_locations`.
"""

import math
import struct

from measures.individual_oracles import km


def total_order_key(v):
    """IEEE 754 totalOrder as an integer: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN."""
    bits = struct.unpack("<q", struct.pack("<d", v))[0]
    return bits ^ 0x7FFFFFFFFFFFFFFF if bits < 0 else bits


def median_f64(values):
    """Element len/2 in total order; for an even length the mean with the largest non-NaN
    element below it (negative infinity when there is none). Empty: NaN."""
    if not values:
        return math.nan
    ordered = sorted(values, key=total_order_key)
    mid = len(ordered) // 2
    upper = ordered[mid]
    if len(ordered) % 2:
        return upper
    lower = -math.inf
    for v in ordered[:mid]:
        if v > lower:
            lower = v
    return (lower + upper) * 0.5


def dedup_consecutive_points(lat, lng, t):
    keep = [i for i in range(len(t))
            if i == 0 or not (lat[i] == lat[i - 1] and lng[i] == lng[i - 1] and t[i] == t[i - 1])]
    return [lat[i] for i in keep], [lng[i] for i in keep], [t[i] for i in keep]


def detect_stays_in_track(lat, lng, t, stop_radius_km, minutes_for_a_stop, no_data_for_minutes,
                          min_speed_kmh, include_last):
    """Stays as (latitude, longitude, start, end) tuples."""
    n = len(t)
    if n < 2:
        return []
    D = minutes_for_a_stop * 60.0
    G = no_data_for_minutes * 60.0
    gap = [t[i + 1] - t[i] > G for i in range(n - 1)]
    stays = []
    a, speeds = 0, []
    for j in range(1, n):
        if gap[j - 1]:
            a, speeds = j, []
            continue
        dt = t[j] - t[a]
        d = km(lat[a], lng[a], lat[j], lng[j])
        speeds.append(d / dt * 3600.0 if dt > 0 else 0.0)
        close = d >= stop_radius_km and dt >= D
        if include_last and j == n - 1:
            close = True
        if close:
            c, end, duration = j - a, t[j], dt
            if math.isfinite(min_speed_kmh):
                passed = None
                for l, s in enumerate(reversed(speeds)):
                    if min_speed_kmh > s:
                        passed = l
                        break
                if passed is not None and passed >= 1:
                    q = j - passed
                    end, duration = t[q], t[q] - t[a]
                    c = c - passed - 1
            if c > 0 and duration >= D:
                stays.append((median_f64(lat[a:a + c]), median_f64(lng[a:a + c]), t[a], end))
            a, speeds = j, []
        elif d >= stop_radius_km:
            a, speeds = j, []
    return stays


def detect_stay_locations(lat, lng, t, *params):
    return detect_stays_in_track(*dedup_consecutive_points(lat, lng, t), *params)


def compress_range_groups(lat, lng, offset, radius_km):
    """Compression groups of one trajectory as (start, end) pairs shifted by offset."""
    n = len(lat)
    if n == 0:
        return []
    groups, start = [], 0
    for j in range(1, n):
        if km(lat[start], lng[start], lat[j], lng[j]) > radius_km:
            groups.append((offset + start, offset + j))
            start = j
    groups.append((offset + start, offset + n))
    return groups


def compress_representatives(lat, lng, rows, radius_km):
    """(row, median latitude, median longitude) per group; rows[k] is point k's row."""
    return [(rows[s], median_f64(lat[s:e]), median_f64(lng[s:e]))
            for s, e in compress_range_groups(lat, lng, 0, radius_km)]


def seconds_to_ms(v):
    """v * 1000 rounded half away from zero, saturating to int64, NaN -> 0."""
    x = v * 1000.0
    if math.isnan(x):
        return 0
    if math.isinf(x):
        return 2**63 - 1 if x > 0 else -(2**63)
    r = math.floor(abs(x))
    if abs(x) - r >= 0.5:
        r += 1
    r = r if x >= 0 else -r
    return max(-(2**63), min(2**63 - 1, r))
