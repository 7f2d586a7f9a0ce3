"""A pure-Python definition of fixed-width factorization, and random columns to feed it."""

import math

import numpy as np
import pyarrow as pa

_NAN = object()  # every NaN is one category


def _key(v):
    if isinstance(v, float):
        if math.isnan(v):
            return _NAN
        if v == 0.0:
            return 0.0  # -0.0 and 0.0 are one category
    return v


def _order(k):
    return (1, 0.0) if k is _NAN else (0, k)


def oracle(values, sort=False):
    """values: Python numbers with None for nulls. First-appearance codes (nulls one
    category), or value order (NaN after every number) with the null category last."""
    first = {}
    keys = [None if v is None else _key(v) for v in values]
    for i, k in enumerate(keys):
        first.setdefault(k, i)
    cats = list(first)
    if sort:
        cats = sorted((c for c in cats if c is not None), key=_order) + ([None] if None in first else [])
    code = {c: i for i, c in enumerate(cats)}
    return [code[k] for k in keys], [first[c] for c in cats]


INTEGER_TYPES = [pa.int8(), pa.uint8(), pa.int16(), pa.uint16(), pa.int32(), pa.uint32(), pa.int64(), pa.uint64()]
TEMPORAL_TYPES = [pa.date32(), pa.date64(), pa.timestamp("s"), pa.timestamp("ms", tz="UTC"), pa.timestamp("us"),
                  pa.timestamp("ns", tz="Europe/Paris")]
FLOAT_TYPES = [pa.float32(), pa.float64()]
ALL_TYPES = INTEGER_TYPES + TEMPORAL_TYPES + FLOAT_TYPES

DAY_MS = 86_400_000

_STORAGE = {pa.date32(): np.int32, pa.date64(): np.int64}


def storage_dtype(type_):
    if pa.types.is_timestamp(type_):
        return np.int64
    if type_ in _STORAGE:
        return _STORAGE[type_]
    return type_.to_pandas_dtype()


def typed_array(values, type_, mask=None):
    """An Arrow array of type_ over the stored values (counts for dates and timestamps)."""
    dtype = np.dtype(storage_dtype(type_))
    return pa.array(np.asarray(values).astype(dtype), type=pa.from_numpy_dtype(dtype), mask=mask).view(type_)


def random_column(type_, n, cardinality, null_fraction, rng, wide=False):
    """(arrow array, Python values with None for nulls). Integers are drawn from
    `cardinality` values spread over the type's range (`wide`) or packed near an
    offset; floats include both zeros, NaNs of both signs and infinities."""
    dtype = np.dtype(storage_dtype(type_))
    pick = rng.integers(0, cardinality, n)
    if dtype.kind == "f":
        specials = np.array([0.0, -0.0, np.nan, -np.nan, np.inf, -np.inf], dtype=dtype)
        pool = np.concatenate([specials, (rng.standard_normal(cardinality) * 1e3).astype(dtype)])
        data = pool[pick % len(pool)]
    else:
        info = np.iinfo(dtype)
        # Date64 values must be whole days: draw day counts and scale them.
        scale = DAY_MS if type_ == pa.date64() else 1
        low, high = int(info.min) // scale + 1 if scale > 1 else int(info.min), int(info.max) // scale
        if wide:
            pool = rng.integers(low, high, cardinality, dtype=dtype, endpoint=True)
            pool[: min(2, cardinality)] = [low, high][: min(2, cardinality)]
        else:
            base = low + 3 if low < 0 else high // 2
            pool = (base + np.arange(cardinality, dtype=np.int64) * 3).astype(dtype)
        data = pool[pick] * dtype.type(scale)
    mask = rng.random(n) < null_fraction if null_fraction else None
    arr = typed_array(data, type_, mask)
    py = [None if mask is not None and mask[i] else (float(x) if dtype.kind == "f" else int(x))
          for i, x in enumerate(data)]
    return arr, py
