"""factorize_arrow against pandas.factorize, pyarrow dictionary_encode and polars, over a matrix of
column types, lengths and cardinalities; a NumPy copy of the column is the yardstick of the dense path."""

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pyarrow.compute as pc

import korvane._core as core
from common import best_seconds

DAY_MS = 86_400_000


def _identifiers(n, cardinality, rng, wide):
    """n draws from `cardinality` identifiers: consecutive integers (the dense path's
    range) or random 62-bit integers (the hash path)."""
    pool = rng.integers(0, 2**62, cardinality) if wide else rng.permutation(cardinality) + 1_000_000
    return pool[rng.integers(0, cardinality, n)] if cardinality < n else pool[rng.permutation(n)]


# Column kinds: name -> (numpy values from (n, cardinality, rng), Arrow type). Other
# kinds (strings, dictionaries) are added to this table by their own benchmark.
COLUMNS = {
    "Int64": (lambda n, c, rng: _identifiers(n, c, rng, wide=False), pa.int64()),
    "UInt64": (lambda n, c, rng: _identifiers(n, c, rng, wide=True).astype(np.uint64), pa.uint64()),
    "Float64": (lambda n, c, rng: _identifiers(n, c, rng, wide=True) / 7.0, pa.float64()),
    "Timestamp": (lambda n, c, rng: _identifiers(n, c, rng, wide=False) * 1000, pa.timestamp("ms")),
    "Int32": (lambda n, c, rng: _identifiers(n, c, rng, wide=False).astype(np.int32), pa.int32()),
    "Date32": (lambda n, c, rng: (_identifiers(n, c, rng, wide=False) % 2_000_000_000).astype(np.int32), pa.date32()),
}


def arrow_column(values, type_):
    plain = pa.array(values)
    return plain if plain.type == type_ else plain.view(type_)


def polars_factorize(series):
    """First-appearance codes the fastest way polars offers for the type."""
    frame = series.to_frame("v")
    uniques = frame.unique(maintain_order=True).with_row_index("code")
    return frame.join(uniques, on="v", how="left", maintain_order="left")["code"]


def peers(values, column, repeat):
    series = pl.from_arrow(column)
    return {
        "pandas.factorize": best_seconds(lambda: pd.factorize(values), repeat),
        "pyarrow dictionary_encode": best_seconds(lambda: pc.dictionary_encode(column), repeat),
        "polars unique+join": best_seconds(lambda: polars_factorize(series), repeat),
    }


def run_matrix(kinds, lengths=(1_000_000, 10_000_000), cardinalities=(100, 10_000, 1_000_000, None)):
    rng = np.random.default_rng(0)
    header = f"{'column':<10} {'rows':>11} {'distinct':>11} {'korvane':>9}   " + "   ".join(
        f"{name:>26}" for name in ("pandas.factorize", "pyarrow dictionary_encode", "polars unique+join",
                                   "numpy copy"))
    print("\nfactorize_arrow (ms; other columns: ms and ratio to korvane)")
    print(header)
    for kind in kinds:
        make, type_ = COLUMNS[kind]
        for n in lengths:
            repeat = 5 if n <= 1_000_000 else 3
            for c in cardinalities:
                c = n if c is None else c
                values = make(n, c, rng)
                column = arrow_column(values, type_)
                ours = best_seconds(lambda: core.factorize_arrow(column), repeat)
                others = peers(values, column, repeat)
                others["numpy copy"] = best_seconds(lambda: values.copy(), repeat)
                cells = "   ".join(f"{s * 1e3:>10.1f} ({s / ours:>5.2f}x)".rjust(26) for s in others.values())
                print(f"{kind:<10} {n:>11,} {c:>11,} {ours * 1e3:>9.1f}   {cells}", flush=True)


def main():
    run_matrix(list(COLUMNS))


if __name__ == "__main__":
    main()
