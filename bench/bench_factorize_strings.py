"""factorize_arrow on string and dictionary columns against pandas, pyarrow and polars.

Columns: short identifiers (8 bytes), UUID strings (36 bytes) and a dictionary
column of short identifiers, at 10^6 and 10^7 rows with one distinct value per
ten rows. Every peer gets the column in its own native form, converted outside
the timing.

For dictionary columns no peer has an operation that renumbers the used values
by first appearance: pyarrow's dictionary_encode returns a dictionary column
unchanged, so it is timed on the column's indices instead (re-encoding those is
the work a dense first-appearance numbering needs); polars is timed on taking
the Arrow column in as a Categorical (where it maps the dictionary onto its own
categories) and reading the codes.

Peak memory: each call runs alone in a fresh interpreter that builds the
10^7-row column, resets the process's peak resident size and makes the one
call; the figure is the peak above the resident size just before the call.
"""

import subprocess
import sys

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pyarrow.compute as pc

import korvane._core as core
from common import best_seconds, peak_above, report, status_mebibytes

HEX = np.frombuffer(b"0123456789abcdef", dtype=np.uint8)


def fixed_width_strings(matrix):
    """A Utf8 array whose rows are the rows of a uint8 matrix."""
    n, width = matrix.shape
    offsets = np.arange(0, (n + 1) * width, width, dtype=np.int32)
    return pa.Array.from_buffers(pa.string(), n, [None, pa.py_buffer(offsets), pa.py_buffer(matrix.tobytes())])


def short_ids(distinct, rng):
    """'u' and seven decimal digits."""
    ids = rng.permutation(10_000_000)[:distinct]
    digits = (ids[:, None] // 10 ** np.arange(6, -1, -1)) % 10
    return np.hstack([np.full((distinct, 1), ord("u"), np.uint8), (digits + ord("0")).astype(np.uint8)])


def uuids(distinct, rng):
    nibbles = HEX[rng.integers(0, 16, (distinct, 32))]
    dash = np.full((distinct, 1), ord("-"), np.uint8)
    return np.hstack([nibbles[:, :8], dash, nibbles[:, 8:12], dash, nibbles[:, 12:16], dash, nibbles[:, 16:20],
                      dash, nibbles[:, 20:]])


def string_cell(name, uniques, n, rng):
    arr = fixed_width_strings(uniques[rng.integers(0, len(uniques), n)])
    objects = arr.to_numpy(zero_copy_only=False)
    series = pl.Series(arr)
    ours = best_seconds(lambda: core.factorize_arrow(arr))
    peers = {
        "pandas.factorize (object array)": best_seconds(lambda: pd.factorize(objects), repeat=2),
        "pyarrow.compute.dictionary_encode": best_seconds(lambda: pc.dictionary_encode(arr), repeat=2),
        "polars cast(Categorical)": best_seconds(lambda: series.cast(pl.Categorical), repeat=2),
    }
    report(f"{name}, {n:,} rows, {len(uniques):,} distinct", "korvane factorize_arrow", ours, peers)


def dictionary_cell(uniques, n, rng):
    indices = pa.array(rng.integers(0, len(uniques), n).astype(np.int32))
    arr = pa.DictionaryArray.from_arrays(indices, fixed_width_strings(uniques))
    categorical = arr.to_pandas()
    ours = best_seconds(lambda: core.factorize_arrow(arr))
    peers = {
        "pandas.factorize (Categorical)": best_seconds(lambda: pd.factorize(categorical), repeat=2),
        "pyarrow dictionary_encode (indices)": best_seconds(lambda: pc.dictionary_encode(indices), repeat=2),
        "polars from_arrow + to_physical": best_seconds(lambda: pl.from_arrow(arr).to_physical(), repeat=2),
    }
    report(f"dictionary<int32, utf8> of short ids, {n:,} rows, {len(uniques):,} entries",
           "korvane factorize_arrow", ours, peers)


PEAK_ROWS = 10_000_000
PEAK_CALLS = ["korvane factorize_arrow", "polars cast(Categorical)", "pyarrow.compute.dictionary_encode"]
PEAK_INPUTS = {"short ids (8 bytes)": short_ids, "UUID strings (36 bytes)": uuids}


def measure_peak(kind, call):
    """In a fresh process: builds the column, prepares the call, resets the
    peak resident size and prints the peak above the size before the call."""
    rng = np.random.default_rng(0)
    arr = fixed_width_strings(PEAK_INPUTS[kind](PEAK_ROWS // 10, rng)[rng.integers(0, PEAK_ROWS // 10, PEAK_ROWS)])
    if call == "polars cast(Categorical)":
        series = pl.Series(arr)
        run = lambda: series.cast(pl.Categorical)  # noqa: E731
    elif call == "pyarrow.compute.dictionary_encode":
        run = lambda: pc.dictionary_encode(arr)  # noqa: E731
    else:
        run = lambda: core.factorize_arrow(arr)  # noqa: E731
    before = status_mebibytes("VmRSS:")
    _, _, above = peak_above(run)
    print(f"{before:.1f} {above:.1f}")


def peak_cell(kind):
    print(f"\npeak resident memory above the input, {kind}, {PEAK_ROWS:,} rows, {PEAK_ROWS // 10:,} distinct"
          " (fresh process per call)")
    figures = {}
    for call in PEAK_CALLS:
        done = subprocess.run([sys.executable, __file__, "--peak", kind, call], capture_output=True, text=True,
                              check=True)
        before, above = map(float, done.stdout.split())
        figures[call] = above
        print(f"  {call:<40} {above:8.1f} MiB above {before:.0f} MiB")
    ours = figures["korvane factorize_arrow"]
    for call, above in figures.items():
        if call != "korvane factorize_arrow":
            print(f"  {call} / korvane: {above / ours:.2f}x")


def main():
    rng = np.random.default_rng(0)
    for n in (1_000_000, 10_000_000):
        string_cell("short ids (8 bytes)", short_ids(n // 10, rng), n, rng)
        string_cell("UUID strings (36 bytes)", uuids(n // 10, rng), n, rng)
        dictionary_cell(short_ids(n // 10, rng), n, rng)
    for kind in PEAK_INPUTS:
        peak_cell(kind)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--peak"]:
        measure_peak(*sys.argv[2:4])
    else:
        main()
