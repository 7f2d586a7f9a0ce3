"""Large groups split their per-row work into blocks on the pool: every grouped measure must
give the same bytes with the blocking forced onto small groups (through the test hook) as on
the one-task-per-group path, and the same bytes for 1, 3 and 8 threads. The indexed forms
gather their usable rows into presorted order first: they must equal the presorted forms on
the rows a walk over the positions keeps."""

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
import korvane._testhooks as hooks
from support import run_python

SCRIPT = r"""
import hashlib, struct
import numpy as np
import pyarrow as pa
import korvane._core as core
import korvane._testhooks as hooks


def encode(x):
    if isinstance(x, float):
        return struct.pack("<d", x)
    if isinstance(x, np.ndarray):
        return (x.dtype.str, x.tobytes())
    if isinstance(x, (tuple, list)):
        return tuple(encode(v) for v in x)
    if isinstance(x, (int, bool, str, type(None))):
        return x
    return encode(pa.array(x).to_pylist())


def table(sizes, seed):
    rng = np.random.default_rng(seed)
    n = int(sum(sizes))
    ends = np.cumsum(sizes).astype(np.uint64)
    place = rng.integers(0, 13, n)  # half the rows at a few places, so locations repeat
    wander = rng.random(n) < 0.5
    lat = np.where(wander, 45 + rng.uniform(-0.5, 0.5, n), 45 + place * 0.01)
    lng = np.where(wander, 9 + rng.uniform(-0.5, 0.5, n), 9 - place * 0.02)
    ts = 1_600_000_000_000 + np.cumsum(rng.integers(0, 5000, n)) * 250
    hours = rng.uniform(0, 24, n)
    f64 = pa.array
    # Indexed form: the rows shuffled (row i now at where[i]), with nulls and NaN.
    where = rng.permutation(n)
    def shuffled(v):
        out = np.empty_like(v)
        out[where] = v
        return out
    slat, slng, sts, shours = shuffled(lat), shuffled(lng), shuffled(ts), shuffled(hours)
    clean = (f64(slat.copy()), f64(slng), pa.array(np.asarray(where, np.uint64)), pa.array(np.asarray(ends, np.uint64)))
    slat[rng.random(n) < 0.02] = np.nan
    null = rng.random(n) < 0.03
    u64 = lambda v: pa.array(np.asarray(v, np.uint64))
    p = (f64(lat), f64(lng), u64(ends))
    i = (f64(slat), pa.array(slng, mask=null), u64(where), u64(ends))
    points = (f64(np.full(len(sizes), 45.1)), f64(np.full(len(sizes), 9.1)))
    pts, its = pa.array(ts, pa.int64()), pa.array(sts, pa.int64())
    valid = rng.random(n) < 0.9
    return [
        ("radius_of_gyration_presorted", p),
        ("radius_of_gyration_indexed", i),
        ("radius_of_gyration_indexed", clean),
        ("k_radius_of_gyration_presorted", (p[0], p[1], pts, p[2], 3)),
        ("k_radius_of_gyration_indexed", (i[0], i[1], its, i[2], i[3], 3)),
        ("jump_lengths_presorted", p),
        ("jump_lengths_indexed", i),
        ("jump_lengths_indexed", clean),
        ("total_distance_presorted", p),
        ("total_distance_indexed", i),
        ("total_distance_indexed", clean),
        ("maximum_distance_presorted", p),
        ("maximum_distance_indexed", i),
        ("maximum_distance_indexed", clean),
        ("max_distance_from_point_presorted", points + p),
        ("max_distance_from_point_indexed", points + i),
        ("waiting_times_presorted", (pts, p[2])),
        ("waiting_times_indexed", (its, i[2], i[3])),
        ("waiting_times_indexed", (pa.array(sts, mask=null), i[2], i[3])),
        ("number_of_visits_indexed", (n, i[2], i[3], valid)),
        ("number_of_locations_presorted", p),
        ("number_of_locations_indexed", i),
        ("uncorrelated_entropy_indexed", i + (False,)),
        ("uncorrelated_entropy_indexed", i + (True,)),
        ("location_frequency_presorted", p[:2] + (p[2], True)),
        ("location_frequency_values_indexed", i + (False,)),
        ("frequency_rank_presorted", p),
        ("frequency_rank_indexed", i),
        ("recency_rank_presorted", p),
        ("recency_rank_values_indexed", i),
        ("home_location_presorted", (p[0], p[1], f64(hours), p[2], 22.0, 7.0)),
        ("home_location_indexed", (i[0], i[1], f64(shours), i[2], i[3], 22.0, 7.0)),
        ("home_location_indexed", (i[0], i[1], f64(shours), i[2], i[3], 25.0, -1.0)),  # no night rows
        ("individual_mobility_network_presorted", p + (False,)),
        ("individual_mobility_network_indexed", i + (True,)),
    ]


shapes = {
    "one huge user": [6000],
    "Zipf users": [3000 // k for k in range(1, 41)],
    "tiny users": [3] * 200 + [0, 1, 2],
}
digest = hashlib.sha256()
for shape, sizes in shapes.items():
    for name, args in table(sizes, 7):
        expected = encode(getattr(core, name)(*args))
        digest.update(repr(expected).encode())
        for large, block in ((2, 1), (2, 7), (3, 1000)):
            got = encode(hooks.with_row_blocking(large, block, name, args))
            if got != expected:
                print("differs:", shape, name, large, block)
print(digest.hexdigest())
"""


def test_blocked_measures_give_the_same_bytes_for_any_thread_count():
    digests = set()
    for threads in (1, 3, 8):
        out = run_python(SCRIPT, threads=threads).splitlines()
        assert out[:-1] == [], f"{threads} threads"
        digests.add(out[-1])
    assert len(digests) == 1


def as_bytes(result):
    if isinstance(result, tuple):
        return tuple(as_bytes(x) for x in result)
    if isinstance(result, np.ndarray):
        return result.dtype.str, result.tobytes()
    values = pa.array(result)
    return str(values.type), values.to_numpy(zero_copy_only=False).tobytes()


@pytest.mark.parametrize("blocking", [None, (2, 1), (2, 7), (3, 1000)])
def test_indexed_forms_equal_presorted_forms_on_the_kept_rows(blocking):
    # Rows listed at random (some twice, some never), empty and one-row groups, positions
    # after the last end; NaN and infinite coordinates and nulls are skipped by the walk.
    rng = np.random.default_rng(11)
    rows, sizes = 1500, [0, 2400, 3, 0, 700, 1]
    ends = np.cumsum(sizes).astype(np.uint64)
    indices = rng.integers(0, rows, int(ends[-1]) + 4).astype(np.uint64)
    lat, lng = 45 + rng.uniform(-1, 1, rows), 9 + rng.uniform(-1, 1, rows)
    lat[rng.random(rows) < 0.03] = np.nan
    lng[rng.random(rows) < 0.02] = np.inf
    null = rng.random(rows) < 0.05
    ts = 1_600_000_000_000 + rng.integers(0, 10**9, rows)

    def kept(usable):
        positions = [indices[b:e][usable[indices[b:e]]] for b, e in zip(np.r_[0, ends[:-1]], ends)]
        kept_ends = np.cumsum([len(p) for p in positions]).astype(np.uint64)
        return np.concatenate(positions), pa.array(kept_ends)

    def call(name, *args):
        return as_bytes(getattr(core, name)(*args) if blocking is None else hooks.with_row_blocking(*blocking, name, args))

    coords = (pa.array(lat), pa.array(lng, mask=null), pa.array(indices), pa.array(ends))
    order, kept_ends = kept(~null & np.isfinite(lat) & np.isfinite(lng))
    for measure in ("radius_of_gyration", "jump_lengths", "total_distance", "maximum_distance"):
        presorted = call(f"{measure}_presorted", pa.array(lat[order]), pa.array(lng[order]), kept_ends)
        assert call(f"{measure}_indexed", *coords) == presorted, measure
    order, kept_ends = kept(~null)
    presorted = call("waiting_times_presorted", pa.array(ts[order], pa.int64()), kept_ends)
    assert call("waiting_times_indexed", pa.array(ts, pa.int64(), mask=null), *coords[2:]) == presorted

    # No row dropped: the gaps and jumps are taken block by block while the rows are gathered.
    # A missing time (the smallest int64) or a null coordinate on the row listed last drops a
    # single row late in the table, so the kept rows are gathered first instead.
    last = int(indices[int(ends[-1]) - 1])
    missing = ts.copy()
    missing[last] = np.iinfo(np.int64).min
    for times in (ts, missing):
        order, kept_ends = kept(times != np.iinfo(np.int64).min)
        presorted = call("waiting_times_presorted", pa.array(times[order], pa.int64()), kept_ends)
        assert call("waiting_times_indexed", pa.array(times, pa.int64()), *coords[2:]) == presorted
    clean_lat, clean_lng = np.nan_to_num(lat, nan=45.0), np.nan_to_num(lng, posinf=9.0)
    for null_last in (None, np.arange(rows) == last):
        order, kept_ends = kept(np.ones(rows, bool) if null_last is None else ~null_last)
        presorted = call("jump_lengths_presorted", pa.array(clean_lat[order]), pa.array(clean_lng[order]), kept_ends)
        assert call("jump_lengths_indexed", pa.array(clean_lat, mask=null_last), pa.array(clean_lng),
                    *coords[2:]) == presorted
