"""NumPy columns straight in: the measures on NumPy arrays, also while another thread writes them."""

import threading
import time

import pyarrow as pa

import korvane._core as core


def run(ctx):
    indices = pa.array(ctx.indices).to_numpy().copy()
    ends = pa.array(ctx.ends).to_numpy().copy()
    start = time.perf_counter()
    rog, valid = core.radius_of_gyration_indexed(ctx.lat, ctx.lng, indices, ends)
    t_numpy = time.perf_counter() - start
    same = pa.array(rog).equals(pa.array(core.radius_of_gyration_indexed(
        ctx.latitudes, ctx.longitudes, ctx.indices, ctx.ends)[0]))
    print(f"radius of gyration from NumPy columns in {t_numpy * 1000:.1f} ms, "
          f"{'identical to' if same else 'DIFFERENT from'} the Arrow call")

    # Another Python thread sets the first group end to 2^64 - 1 and back while the
    # measure runs: each call sees one value or the other, never a position outside the rows.
    stop, good = threading.Event(), int(ends[0])

    def write():
        while not stop.is_set():
            ends[0] = 2**64 - 1
            time.sleep(0)
            ends[0] = good
            time.sleep(0)

    writer = threading.Thread(target=write)
    writer.start()
    outcomes = {"answered": 0, "refused": 0}
    try:
        for _ in range(100):
            try:
                core.radius_of_gyration_indexed(ctx.lat, ctx.lng, indices, ends)
                outcomes["answered"] += 1
            except ValueError:
                outcomes["refused"] += 1
    finally:
        stop.set()
        writer.join()
    print(f"with a writer thread on `ends`: {outcomes['answered']} calls answered, "
          f"{outcomes['refused']} refused the bad end with ValueError")

    rows = indices[:good]  # the first user's rows in time order
    jumps = core.jump_lengths_km(ctx.lat[rows], ctx.lng[rows])
    print(f"one user's trajectory as NumPy arrays: {len(jumps)} jumps, longest {max(jumps, default=0.0):.2f} km")
