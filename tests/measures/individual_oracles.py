"""Random mobility data and straightforward per-user oracles for the individual measures.

The oracles loop over each user's rows in Python with the math module (the same libm as
the module), in the order of operations the measures fix, so that results can be compared
bit for bit.
"""

import math
from dataclasses import dataclass

import numpy as np
import pyarrow as pa

from support import DEG, reference_km

EARTH_RADIUS_KM = 6371.0088
INT64_MIN = np.iinfo(np.int64).min


@dataclass
class Population:
    """Rows of many users in random order, with an indexed grouping over them."""

    lat: np.ndarray
    lng: np.ndarray
    lat_null: np.ndarray
    lng_null: np.ndarray
    ts_ms: np.ndarray
    ts_null: np.ndarray
    uid: np.ndarray
    indices: np.ndarray  # row positions user by user, each user in time order
    ends: np.ndarray  # one end per user code 0..n_users-1, empty users included

    def arrow(self, name):
        values, nulls = {"lat": (self.lat, self.lat_null), "lng": (self.lng, self.lng_null),
                         "ts": (self.ts_ms, self.ts_null)}[name]
        return pa.array(values, mask=nulls if nulls.any() else None)

    def groups(self):
        """Row positions of each group, in listed order."""
        starts = np.concatenate([[0], self.ends[:-1]]).astype(np.int64)
        return [self.indices[s:e] for s, e in zip(starts, self.ends.astype(np.int64))]

    def coordinate_usable(self, row):
        return (not self.lat_null[row] and not self.lng_null[row]
                and math.isfinite(self.lat[row]) and math.isfinite(self.lng[row]))

    def presorted(self):
        """The same users with rows made contiguous (and null-free: nulls become NaN)."""
        order = self.indices
        lat = np.where(self.lat_null, np.nan, self.lat)[order]
        lng = np.where(self.lng_null, np.nan, self.lng)[order]
        ts = np.where(self.ts_null, INT64_MIN, self.ts_ms)[order]
        return lat, lng, ts, self.ends.copy()


def make_population(seed, n_users=60, n_rows=3000, special=True):
    """Users visit a small set of places (so locations repeat) with a few far jumps; some
    users have no rows. With `special`, some values are null, NaN, infinite or -0.0."""
    rng = np.random.default_rng(seed)
    places_lat = rng.uniform(-60, 60, 40)
    places_lng = rng.uniform(-179, 179, 40)
    place = rng.integers(0, 40, n_rows)
    lat = places_lat[place].copy()
    lng = places_lng[place].copy()
    wander = rng.random(n_rows) < 0.3
    lat[wander] += rng.normal(0, 0.05, wander.sum())
    lng[wander] += rng.normal(0, 0.05, wander.sum())
    lat_null = np.zeros(n_rows, bool)
    lng_null = np.zeros(n_rows, bool)
    ts_null = np.zeros(n_rows, bool)
    ts_ms = rng.integers(1_600_000_000_000, 1_600_000_000_000 + 86_400_000 * 30, n_rows)
    ts_ms[rng.random(n_rows) < 0.05] = 1_600_000_000_000  # equal timestamps
    if special:
        pick = lambda frac: rng.random(n_rows) < frac  # noqa: E731
        lat_null |= pick(0.03)
        lng_null |= pick(0.03)
        ts_null |= pick(0.03)
        lat[pick(0.02)] = np.nan
        lng[pick(0.02)] = np.inf
        lat[pick(0.01)] = -np.inf
        lat[pick(0.01)] = -0.0
        lat[pick(0.01)] = 0.0
        ts_ms[pick(0.01)] = INT64_MIN
    # Users 0..n_users-1 with a few empty ones.
    uid = rng.integers(0, n_users, n_rows)
    uid[np.isin(uid, [1, 7, n_users - 1])] = 0
    order = np.lexsort((np.arange(n_rows), np.where(ts_null, INT64_MIN, ts_ms), uid))
    ends = np.cumsum(np.bincount(uid, minlength=n_users)).astype(np.uint64)
    return Population(lat, lng, lat_null, lng_null, ts_ms, ts_null, uid, order.astype(np.uint64), ends)


def assert_same_floats(got, expected):
    """Bit-equal floats, except that any NaN matches any NaN: the sign of a NaN made by an
    invalid operation (sin of infinity) depends on the hardware, not on the measure."""
    got = np.asarray(got, dtype=np.float64)
    expected = np.asarray(expected, dtype=np.float64)
    assert got.shape == expected.shape
    nan = np.isnan(expected)
    np.testing.assert_array_equal(np.isnan(got), nan)
    assert got[~nan].tobytes() == expected[~nan].tobytes()


def u64(values):
    return pa.array(np.asarray(values, dtype=np.uint64), type=pa.uint64())


def f64(values):
    return pa.array(np.asarray(values, dtype=np.float64), type=pa.float64())


def as_list(arrow_result):
    return pa.array(arrow_result).to_numpy(zero_copy_only=False)


def flat_lists(lists):
    """The PerUserValues layout (starts, ends, values) of a list of per-group lists."""
    lengths = np.array([len(x) for x in lists], dtype=np.uint64)
    ends = np.cumsum(lengths).astype(np.uint64)
    starts = ends - lengths
    values = np.array([v for x in lists for v in x], dtype=np.float64)
    return starts, ends, values


def km(lat1, lng1, lat2, lng2):
    """reference_km, with the NaN that libm's sin gives for an infinite angle (Python's
    math.sin raises instead)."""
    if math.isinf(lat1) or math.isinf(lng1) or math.isinf(lat2) or math.isinf(lng2):
        return math.nan
    return reference_km(lat1, lng1, lat2, lng2)


def jumps(lat, lng, rows):
    return [km(lat[a], lng[a], lat[b], lng[b]) for a, b in zip(rows[:-1], rows[1:])]


def radius_of_gyration(lat, lng, rows):
    n = len(rows)
    if n == 0:
        return 0.0
    if not all(math.isfinite(lat[r]) and math.isfinite(lng[r]) for r in rows):
        return math.nan  # a NaN or infinity reaches the centroid and every distance
    sum_lat = sum_lng = 0.0
    for r in rows:
        sum_lat += lat[r]
        sum_lng += lng[r]
    phi_c = (sum_lat / n) * DEG
    lambda_c = (sum_lng / n) * DEG
    cos_c = math.cos(phi_c)
    acc = 0.0
    for r in rows:
        phi = DEG * lat[r]
        s_phi = math.sin((phi - phi_c) * 0.5)
        s_lambda = math.sin((DEG * lng[r] - lambda_c) * 0.5)
        a = (s_lambda * s_lambda) * (math.cos(phi) * cos_c) + s_phi * s_phi
        d = (math.asin(math.sqrt(a)) + math.asin(math.sqrt(a))) * EARTH_RADIUS_KM
        acc += d * d
    return math.sqrt(acc / n)


def total_distance(lat, lng, rows):
    total = 0.0
    for d in jumps(lat, lng, rows):
        total += d
    return total


def maximum_distance(lat, lng, rows):
    if len(rows) < 2:
        return math.nan
    return max([0.0] + [d for d in jumps(lat, lng, rows) if not math.isnan(d)])


def location_key(lat, lng):
    return (np.float64(lat).tobytes(), np.float64(lng).tobytes())


def uncorrelated_entropy(lat, lng, rows, normalize):
    counts = {}
    for r in rows:  # dicts keep first-insertion order
        key = location_key(lat[r], lng[r])
        counts[key] = counts.get(key, 0) + 1
    if not counts:
        return 0.0
    total = float(len(rows))
    h = 0.0
    for c in counts.values():
        p = c / total
        h = h - math.log2(p) * p
    if normalize:
        return 0.0 if len(counts) == 1 else h / math.log2(len(counts))
    return h


def total_order_key(x):
    bits = int(np.float64(x).view(np.int64))
    return bits ^ 0x7FFFFFFFFFFFFFFF if bits < 0 else bits


def weighted_radius(points, counts, k):
    if not points or k == 0:
        return 0.0
    m = min(len(points), k)
    total = 0.0
    for c in counts[:m]:
        total += float(c)
    if total == 0.0:
        return 0.0
    s_lat = s_lng = 0.0
    for (la, ln), c in zip(points[:m], counts[:m]):
        s_lat += float(c) * la
        s_lng += float(c) * ln
    c_lat, c_lng = s_lat / total, s_lng / total
    acc = 0.0
    for (la, ln), c in zip(points[:m], counts[:m]):
        d = km(la, ln, c_lat, c_lng)
        acc += d * (d * float(c))
    return math.sqrt(acc / total)


def k_radius(lat, lng, seconds, rows, k):
    stats = {}
    for r in rows:
        key = location_key(lat[r], lng[r])
        s = stats.setdefault(key, [lat[r], lng[r], 0, seconds[r], r])
        s[2] += 1
        if (total_order_key(seconds[r]), r) < (total_order_key(s[3]), s[4]):
            s[3], s[4] = seconds[r], r
    ordered = sorted(stats.values(), key=lambda s: (-s[2], total_order_key(s[3]), s[4]))
    return weighted_radius([(s[0], s[1]) for s in ordered], [s[2] for s in ordered], k)


def max_distance_from_point(point_lat, point_lng, lat, lng, rows):
    farthest = 0.0
    for r in rows:
        d = km(point_lat, point_lng, lat[r], lng[r])
        if d > farthest:
            farthest = d
    return farthest


def seconds_of(ts_ms):
    out = ts_ms.astype(np.float64) / 1000.0
    out[ts_ms == INT64_MIN] = np.nan
    return out


def presorted_arrays(pop):
    """The users' rows made contiguous, keeping nulls as nulls: (latitudes, longitudes, ends)."""
    order = pop.indices
    return (pa.array(pop.lat[order], mask=pop.lat_null[order] if pop.lat_null.any() else None),
            pa.array(pop.lng[order], mask=pop.lng_null[order] if pop.lng_null.any() else None),
            u64(pop.ends))


def indexed_arrays(pop):
    """(latitudes, longitudes, indices, ends) of the indexed grouping."""
    return pop.arrow("lat"), pop.arrow("lng"), u64(pop.indices), u64(pop.ends)
