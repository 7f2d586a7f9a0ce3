"""Random per-user timelines, trip rows and tracks, and independent transcriptions of trips,
tours and attributed tripleg lengths: pandas for trips, a plain loop of the cursor rule for
tours, a dict filled in row order with the math module's haversine for lengths."""

import numpy as np
import pandas as pd
import pyarrow as pa

from measures.individual_oracles import km

MISSING = -(2**63)
U8, U32, I64, F64, BOOL = pa.uint8(), pa.uint32(), pa.int64(), pa.float64(), pa.bool_()


def user_runs(rng, runs, max_length, pool=12):
    """User codes of consecutive runs drawn from a small pool (so codes recur in later runs),
    the top code included; adjacent runs may share a code and then form one run."""
    codes = rng.integers(0, pool, runs).astype(np.uint32)
    codes[codes == pool - 1] = np.iinfo(np.uint32).max
    lengths = rng.integers(1, max_length + 1, runs)
    return np.repeat(codes, lengths)


def random_timeline(seed, runs=80, max_length=30):
    """Kinds 0 to 3, repeated ids, some -2^63 staypoints, starts after finishes, and junk in
    the fields a row's kind does not read."""
    rng = np.random.default_rng(seed)
    uid = user_runs(rng, runs, max_length)
    n = len(uid)
    staypoint_ids = rng.integers(-5, 25, n)
    staypoint_ids[rng.random(n) < 0.05] = MISSING
    return {
        "uid_codes": uid,
        "kind_codes": rng.choice(np.array([0, 1, 2, 3], np.uint8), n, p=[0.4, 0.45, 0.1, 0.05]),
        "activity": rng.random(n) < 0.5,
        "staypoint_ids": staypoint_ids,
        "tripleg_ids": rng.integers(0, 60, n),
        "started_at_us": rng.integers(-1000, 1000, n),
        "finished_at_us": rng.integers(-1000, 1000, n),
    }


TIMELINE_TYPES = {"uid_codes": U32, "kind_codes": U8, "activity": BOOL, "staypoint_ids": I64,
                  "tripleg_ids": I64, "started_at_us": I64, "finished_at_us": I64}


def trips_by_pandas(t):
    """Trips via run ids, filled activity staypoints and a cumulative activity count, grouped
    by (user, segment) in order of first appearance."""
    df = pd.DataFrame(t)
    run = (df.uid_codes != df.uid_codes.shift()).cumsum()
    is_activity = (df.kind_codes == 0) & df.activity
    activity_ids = df.staypoint_ids.astype("Int64").where(is_activity)
    df["origin"] = activity_ids.groupby(run).ffill().fillna(MISSING).astype(np.int64)
    df["destination"] = activity_ids.groupby(run).bfill().fillna(MISSING).astype(np.int64)
    df["segment"] = is_activity.astype(np.int64).groupby(run).cumsum() - is_activity.astype(np.int64)
    legs = df[df.kind_codes == 1]
    trips = legs.groupby(["uid_codes", "segment"], sort=False).agg(
        start=("started_at_us", "min"), finish=("finished_at_us", "max"), origin=("origin", "first"),
        destination=("destination", "first"), ids=("tripleg_ids", list))
    offsets = np.concatenate(([0], np.cumsum([len(ids) for ids in trips.ids]))).astype(np.uint64)
    return ([int(u) for u, _ in trips.index], trips.start.tolist(), trips.finish.tolist(), trips.origin.tolist(),
            trips.destination.tolist(), offsets.tolist(), [i for ids in trips.ids for i in ids])


def random_trip_rows(seed, runs=60, max_length=120):
    """Runs that draw their locations from pools of different sizes, so tours close after a
    few trips in some runs and far away (or never) in others; some locations unknown."""
    rng = np.random.default_rng(seed)
    uid = user_runs(rng, runs, max_length)
    n = len(uid)
    run_index = np.cumsum(np.r_[0, uid[1:] != uid[:-1]])
    pool = rng.choice([2, 4, 40, 400], runs)[run_index]
    origin = (rng.random(n) * pool).astype(np.int64)
    destination = (rng.random(n) * pool).astype(np.int64)
    origin[rng.random(n) < 0.05] = MISSING
    destination[rng.random(n) < 0.05] = MISSING
    return {
        "uid_codes": uid,
        "trip_ids": rng.integers(0, 1000, n),
        "started_at_us": rng.integers(-1000, 1000, n),
        "finished_at_us": rng.integers(-1000, 1000, n),
        "origin_location_ids": origin,
        "destination_location_ids": destination,
    }


TRIP_TYPES = {"uid_codes": U32, "trip_ids": I64, "started_at_us": I64, "finished_at_us": I64,
              "origin_location_ids": I64, "destination_location_ids": I64}


def tours_by_loop(t):
    """The cursor rule as a plain loop with a linear search for the closing trip."""
    uid, ids = list(t["uid_codes"]), list(t["trip_ids"])
    origin, destination = list(t["origin_location_ids"]), list(t["destination_location_ids"])
    tours = ([], [], [], [], [0], [])
    n, s = len(uid), 0
    while s < n:
        e = s
        while e < n and uid[e] == uid[s]:
            e += 1
        a = s
        while a < e:
            b = None
            if origin[a] != MISSING:
                b = next((b for b in range(a, e) if destination[b] == origin[a]), None)
            if b is None:
                a += 1
                continue
            tours[0].append(int(uid[a]))
            tours[1].append(int(t["started_at_us"][a]))
            tours[2].append(int(t["finished_at_us"][b]))
            tours[3].append(int(origin[a]))
            tours[5].extend(int(i) for i in ids[a:b + 1])
            tours[4].append(len(tours[5]))
            a = b + 1
        s = e
    return tours


def random_track(seed, runs=60, max_length=40):
    """Segment ids from a small range with negatives (so ids recur within and across users),
    random stop flags, and a few NaN and infinite coordinates."""
    rng = np.random.default_rng(seed)
    uid = user_runs(rng, runs, max_length)
    n = len(uid)
    lat, lng = rng.uniform(-80, 80, n), rng.uniform(-180, 180, n)
    lat[rng.random(n) < 0.01] = np.nan
    lng[rng.random(n) < 0.01] = np.inf
    # Segments mostly span several consecutive points.
    segment = np.repeat(rng.integers(-6, 12, n), rng.integers(1, 5, n))[:n]
    return {"uid_codes": uid, "segment_ids": segment, "is_stop": rng.random(n) < 0.4, "latitudes": lat,
            "longitudes": lng}


TRACK_TYPES = {"uid_codes": U32, "segment_ids": I64, "is_stop": BOOL, "latitudes": F64, "longitudes": F64}


def step_keys(t):
    """(row j, key) of every step, in row order."""
    uid, seg, stop = t["uid_codes"], t["segment_ids"], t["is_stop"]
    for j in range(1, len(uid)):
        if uid[j] != uid[j - 1]:
            continue
        key = seg[j - 1] if seg[j] != seg[j - 1] and stop[j] else seg[j]
        yield j, (int(uid[j]), int(key))


def lengths_by_dict(t):
    """Sums in row order from 0.0 in a dict, then the keys in ascending order."""
    lat, lng = t["latitudes"], t["longitudes"]
    sums = {}
    for j, key in step_keys(t):
        sums[key] = sums.get(key, 0.0) + km(float(lat[j - 1]), float(lng[j - 1]), float(lat[j]), float(lng[j]))
    keys = sorted(sums)
    return [k[0] for k in keys], [k[1] for k in keys], [sums[k] for k in keys]


def arrays(columns, types):
    """The columns as Arrow arrays, in argument order."""
    return [pa.array(np.asarray(columns[name]), types[name]) for name in types]


def as_lists(result):
    """Arrow items as Python lists; the NumPy offsets checked for dtype and writeability."""
    out = []
    for item in result:
        if isinstance(item, np.ndarray):
            assert item.dtype == np.uint64 and item.ndim == 1 and item.flags.writeable
            out.append(item.tolist())
        else:
            out.append(pa.array(item).to_pylist())
    return tuple(out)
