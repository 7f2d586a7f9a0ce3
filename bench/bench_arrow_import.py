"""Import with full validation against pyarrow's own full validation of the same arrays."""

import numpy as np
import pyarrow as pa

import korvane._testhooks as hooks
from common import best_seconds, report


def main(n=5_000_000):
    rng = np.random.default_rng(0)
    words = np.array([f"user-{i}-é" for i in range(1000)], dtype=object)
    strings = pa.array(words[rng.integers(0, 1000, n)], pa.string())
    views = strings.cast(pa.string_view())
    with_nulls = pa.array(rng.random(n), mask=rng.random(n) < 0.1)
    keys = pa.DictionaryArray.from_arrays(pa.array(rng.integers(0, 1000, n), pa.int32()), pa.array(words, pa.string()))
    for title, array in [("float64 with nulls", with_nulls), ("utf8", strings), ("utf8 view", views),
                         ("dictionary<int32, utf8>", keys)]:
        ours = best_seconds(lambda: hooks.arrow_import(array))
        theirs = best_seconds(lambda: array.validate(full=True))
        report(f"import of {n:,} rows, {title}", "korvane (import + full validation)", ours,
               {"pyarrow validate(full=True)": theirs})


if __name__ == "__main__":
    main()
