"""home_location_presorted and home_location_indexed."""

import math

import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import as_list, assert_same_floats, f64, location_key, make_population, total_order_key, u64
from support import run_python


def home(lat, lng, hours, rows, start, end):
    rows = list(rows)
    if not rows:
        return (math.nan, math.nan)
    night = [r for r in rows if hours[r] >= start or hours[r] < end]
    counts = {}
    for r in night or rows:
        key = location_key(lat[r], lng[r])
        counts[key] = (lat[r], lng[r], counts.get(key, (0, 0, 0))[2] + 1)
    best = min(counts.values(), key=lambda e: (-e[2], total_order_key(e[0]), total_order_key(e[1])))
    return best[0], best[1]


WINDOWS = [(22.0, 6.0), (6.0, 22.0), (24.0, 0.0), (0.0, 0.0), (20.0, 3.0)]


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("window", WINDOWS)
def test_presorted_matches_oracle(seed, window):
    pop = make_population(seed, special=False)
    lat, lng, _, ends = pop.presorted()
    hours = np.random.default_rng(seed).integers(0, 24, len(lat)) * 1.0
    hours[::11] = np.nan  # never a night hour, but the row still counts by day
    got = core.home_location_presorted(f64(lat), f64(lng), f64(hours), u64(ends), *window)
    starts = np.concatenate([[0], ends[:-1]]).astype(int)
    expected = [home(lat, lng, hours, range(s, e), *window) for s, e in zip(starts, ends.astype(int))]
    assert_same_floats(as_list(got[0]), [e[0] for e in expected])
    assert_same_floats(as_list(got[1]), [e[1] for e in expected])


@pytest.mark.parametrize("seed", [3, 4])
@pytest.mark.parametrize("window", WINDOWS)
def test_indexed_matches_oracle(seed, window):
    pop = make_population(seed)
    rng = np.random.default_rng(seed)
    hours = rng.integers(0, 24, len(pop.lat)) * 1.0
    hours[rng.random(len(hours)) < 0.05] = np.nan
    hours_null = rng.random(len(hours)) < 0.05
    got = core.home_location_indexed(pop.arrow("lat"), pop.arrow("lng"), pa.array(hours, mask=hours_null),
                                     u64(pop.indices), u64(pop.ends), *window)
    expected = [home(pop.lat, pop.lng, hours,
                     [r for r in rows if pop.coordinate_usable(r) and not hours_null[r] and math.isfinite(hours[r])],
                     *window) for rows in pop.groups()]
    assert_same_floats(as_list(got[0]), [e[0] for e in expected])
    assert_same_floats(as_list(got[1]), [e[1] for e in expected])


def test_example():
    # A at 23, 2, 14 and B at 10..13 -> A; only daytime records -> the most visited; empty -> NaN.
    lat = f64([1.0, 1.0, 1.0, 2.0, 2.0, 2.0, 2.0, 5.0, 6.0, 6.0])
    hours = f64([23.0, 2.0, 14.0, 10.0, 11.0, 12.0, 13.0, 9.0, 10.0, 17.0])
    home_lat, _ = core.home_location_presorted(lat, lat, hours, u64([7, 10, 10]), 22, 6)
    values = as_list(home_lat)
    assert values[:2].tolist() == [1.0, 6.0]
    assert values[2:].view(np.uint64).tolist() == [0x7FF8000000000000]


@pytest.mark.parametrize("call,exc,message", [
    (lambda: core.home_location_presorted(f64([1, 2]), f64([1, 2]), pa.array([1.0, None]), u64([2]), 22.0, 6.0),
     ValueError, "^Arrow array for times must not contain nulls$"),
    (lambda: core.home_location_indexed(f64([1, 2]), f64([1, 2]), pa.array([1, 2]), u64([0]), u64([1]), 22.0, 6.0),
     ValueError, "^expected float64 Arrow array for times$"),
    (lambda: core.home_location_presorted(f64([1, 2]), f64([1, 2]), f64([1]), u64([2]), 22.0, 6.0),
     ValueError, "^latitudes, longitudes, and time values must have the same length$"),
    (lambda: core.home_location_indexed(f64([1, 2]), f64([1, 2]), f64([1]), u64([0]), u64([9]), 22.0, 6.0),
     ValueError, "^latitudes, longitudes, and time values must have the same length$"),
    (lambda: core.home_location_presorted(f64([1, 2]), f64([1]), f64([1]), u64([2]), 22.0, 6.0),
     ValueError, "^latitudes and longitudes must have the same length$"),
    (lambda: core.home_location_presorted(f64([1, 2]), f64([1, 2]), f64([1, 2]), u64([3]), 22, 6),
     ValueError, "^range end must be within array bounds$"),
    (lambda: core.home_location_indexed(f64([1, 2]), f64([1, 2]), f64([1, 2]), u64([0, 2]), u64([1]), 22, 6),
     ValueError, "^index must be within coordinate array bounds$"),
    (lambda: core.home_location_presorted(f64([1, 2]), f64([1, 2]), f64([1, 2]), u64([2]), "22", 6),
     TypeError, "^argument 'start_night'"),
])
def test_errors(call, exc, message):
    with pytest.raises(exc, match=message):
        call()


def test_null_hour_makes_an_indexed_row_unusable():
    lat = f64([1.0, 2.0, 2.0])
    home_lat, _ = core.home_location_indexed(lat, lat, pa.array([23.0, None, 1.0]), u64([0, 1, 2]), u64([1, 3]), 22, 6)
    assert as_list(home_lat).tolist() == [1.0, 2.0]
    empty = core.home_location_presorted(f64([]), f64([]), f64([]), u64([]), 22, 6)
    assert [len(as_list(a)) for a in empty] == [0, 0]


def test_same_for_thread_counts(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib, numpy as np, pyarrow as pa, korvane._core as core
        rng = np.random.default_rng(2)
        n = 200_000
        lat, lng = pa.array(rng.integers(0, 30, n) * 1.0), pa.array(rng.integers(0, 30, n) * 1.0)
        hours = pa.array(rng.integers(0, 24, n) * 1.0)
        ends = pa.array(np.sort(rng.integers(0, n, 2000)).tolist() + [n], pa.uint64())
        for a in core.home_location_presorted(lat, lng, hours, ends, 22, 6):
            print(hashlib.sha256(pa.array(a).to_numpy().tobytes()).hexdigest())
    """)


@pytest.mark.parametrize("rows", [60_000, 70_000], ids=["counted on one thread", "counted on the pool"])
def test_a_usable_row_rewritten_between_the_passes_is_refused(rows):
    """A group's rows are read twice, whether any is usable and then the count; another thread
    turns the one usable latitude into NaN and back behind a zero-copy Arrow view, so the count
    may find none: a ValueError, never a read of a home that is not there (in a fresh
    interpreter, so a crash fails the test)."""
    out = run_python(f"""
        import sys, threading
        import numpy as np, pyarrow as pa
        import korvane._core as core

        sys.setswitchinterval(1e-6)
        n = {rows}
        lat, lng, hours = np.full(n, np.nan), np.full(n, 9.0), np.full(n, 12.0)
        lat[-1] = 45.0  # the one usable row, last and by day: every usable row counts
        view = pa.Array.from_buffers(pa.float64(), n, [None, pa.py_buffer(lat)])
        indices, ends = pa.array(np.arange(n, dtype=np.uint64)), pa.array(np.array([n], np.uint64))
        stop = threading.Event()

        def flip():
            while not stop.is_set():
                lat[-1] = np.nan
                lat[-1] = 45.0

        writer = threading.Thread(target=flip)
        writer.start()
        refused = None
        try:
            for _ in range(3000):
                try:
                    core.home_location_indexed(view, lng, hours, indices, ends, 22.0, 7.0)
                except ValueError as e:
                    refused = str(e)
                    break
        finally:
            stop.set()
            writer.join()
        print(refused)
    """)
    assert out.strip() == "latitudes, longitudes or hours changed while the call ran"
