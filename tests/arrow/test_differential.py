"""Random arrays, many of them malformed, must be accepted by our import
exactly when pyarrow's import of the same C export passes full validation, and
must never crash it."""

import random
import struct

import numpy as np
import pyarrow as pa
import pytest

import korvane._testhooks as hooks
from raw_arrow import RawArray, bitmap, pack

ALPHABET = [b"a", b"bc", b"\xc3\xa9", b"\xe2\x82\xac", b"\xf0\x9f\x98\x80", b"\xff", b"\xc3", b"\x80", b"xyz0123456789"]


def maybe(rng, p):
    return rng.random() < p


def validity(rng, n):
    if maybe(rng, 0.5):
        return None, 0
    flags = [maybe(rng, 0.8) for _ in range(n)]
    return bitmap(flags), flags.count(False)


def offsets_for(rng, n, data_len):
    cuts = sorted(rng.randint(0, data_len) for _ in range(n + 1))
    if maybe(rng, 0.25) and n >= 1:  # corrupt: decreasing, negative, or past the data
        k = rng.randrange(n + 1)
        cuts[k] = rng.choice([-1, cuts[k] + 3, 0, data_len])
    return cuts


def gen_binary(rng, fmt, width):
    n = rng.randint(0, 6)
    data = b"".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 8)))
    offs = offsets_for(rng, n, len(data))
    bits, nulls = validity(rng, n)
    code = "i" if width == 4 else "q"
    # The data buffer covers every offset we generate, so no read leaves it.
    padded = data + b"\0" * 8
    return fmt, n, [bits, pack(code, offs), padded], nulls, [], None


def gen_view(rng, fmt):
    n = rng.randint(0, 6)
    data = b"".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 12)))
    views = b""
    for _ in range(n):
        length = rng.randint(0, 16)
        if length <= 12:
            inline = b"".join(rng.choice(ALPHABET) for _ in range(4))[:length]
            length = len(inline)
            pad = b"\0" * (12 - length) if not maybe(rng, 0.1) else b"\1" * (12 - length)
            views += struct.pack("<i", length) + inline + pad
        else:
            start = rng.randint(0, max(0, len(data) - 1))
            if maybe(rng, 0.2):
                start = rng.choice([-1, len(data)])
            prefix = data[start:start + 4] if 0 <= start else b"zzzz"
            if maybe(rng, 0.1):
                prefix = b"qqqq"
            index = 0 if not maybe(rng, 0.1) else rng.choice([1, -1])
            views += struct.pack("<i", length) + prefix.ljust(4, b"\0") + struct.pack("<ii", index, start)
    bits, nulls = validity(rng, n)
    return fmt, n, [bits, views, data + b"\0" * 32, pack("q", [len(data)])], nulls, [], None


def gen_dictionary(rng):
    n = rng.randint(0, 6)
    size = rng.randint(0, 3)
    keys = [rng.randint(-1, size) for _ in range(n)]
    bits, nulls = validity(rng, n)
    words = [b"x", b"y", b"z"][:size]
    dictionary = RawArray("u", size, [None, pack("i", np.cumsum([0] + [1] * size).tolist()), b"".join(words) or b"\0"])
    return "c", n, [bits, pack("b", keys)], nulls, [], dictionary


def gen_list(rng):
    n = rng.randint(0, 5)
    child_len = rng.randint(0, 6)
    offs = offsets_for(rng, n, child_len)
    bits, nulls = validity(rng, n)
    child = RawArray("i", child_len, [None, pack("i", range(child_len))])
    return "+l", n, [bits, pack("i", offs)], nulls, [child], None


def gen_time(rng):
    n = rng.randint(0, 5)
    values = [rng.choice([0, 5, 86_399, 86_400, -1]) for _ in range(n)]
    bits, nulls = validity(rng, n)
    return "tts", n, [bits, pack("i", values)], nulls, [], None


def gen_run_end(rng):
    runs = rng.randint(0, 4)
    ends = sorted(rng.randint(0, 8) for _ in range(runs))
    if maybe(rng, 0.7):
        ends = sorted(set(e + 1 for e in ends))
    length = rng.randint(0, ends[-1] + 1 if ends else 1)
    values = RawArray("l", len(ends), [None, pack("q", range(len(ends)))])
    run_ends = RawArray("i", len(ends), [None, pack("i", ends)], null_count=0)
    return "+r", length, [], 0, [run_ends, values], None


def gen_list_view(rng):
    n = rng.randint(0, 5)
    child_len = rng.randint(0, 6)
    offs = [rng.randint(-1, child_len) for _ in range(n)]
    sizes = [rng.randint(-1, child_len) for _ in range(n)]
    bits, nulls = validity(rng, n)
    child = RawArray("i", child_len, [None, pack("i", range(child_len))])
    return "+vl", n, [bits, pack("i", offs), pack("i", sizes)], nulls, [child], None


def gen_fixed_size_list(rng):
    n, width = rng.randint(0, 4), rng.randint(0, 3)
    child_len = n * width + rng.choice([0, 0, -1, 2]) if n * width else rng.randint(0, 2)
    child_len = max(child_len, 0)
    bits, nulls = validity(rng, n)
    return f"+w:{width}", n, [bits], nulls, [RawArray("c", child_len, [None, bytes(child_len)])], None


def gen_struct(rng):
    n = rng.randint(0, 4)
    bits, nulls = validity(rng, n)
    kids = [RawArray("c", max(0, n + rng.choice([0, 0, 1, -1])), [None, bytes(n + 1)], name=f"f{i}")
            for i in range(rng.randint(0, 2))]
    return "+s", n, [bits], nulls, kids, None


def gen_union(rng):
    n = rng.randint(0, 4)
    dense = maybe(rng, 0.5)
    ids = [rng.choice([2, 5, 5, 2, 3]) for _ in range(n)]
    kids = [RawArray("c", 3, [None, bytes(3)], name="a"), RawArray("g", 2, [None, bytes(16)], name="b")]
    if dense:
        offsets = [rng.randint(-1, 3) for _ in range(n)]
        return "+ud:2,5", n, [pack("b", ids), pack("i", offsets)], 0, kids, None
    kids = [RawArray("c", n + rng.choice([0, 0, -1]) if n else 0, [None, bytes(n + 1)], name="a"),
            RawArray("c", n, [None, bytes(n + 1)], name="b")]
    return "+us:2,5", n, [pack("b", ids)], 0, kids, None


def gen_decimal(rng):
    n = rng.randint(0, 4)
    precision = rng.randint(1, 5)
    values = []
    for _ in range(n):
        v = rng.choice([0, 9, 99999, 100000, -99999, -100000, 10**precision - 1, 10**precision, -(10**precision)])
        values += [v & (2**64 - 1), (v >> 64) & (2**64 - 1)]
    bits, nulls = validity(rng, n)
    return f"d:{precision},0", n, [bits, pack("Q", values)], nulls, [], None


def gen_wide_dictionary(rng):
    n = rng.randint(0, 5)
    size = rng.randint(0, 3)
    code = rng.choice(["q", "Q", "H", "h"])
    keys = [rng.randint(-1 if code.islower() else 0, size + 1) for _ in range(n)]
    bits, nulls = validity(rng, n)
    dictionary = RawArray("U", size, [None, pack("q", range(size + 1)), b"abc"[:size] or b"\0"])
    return {"q": "l", "Q": "L", "H": "S", "h": "s"}[code], n, [bits, pack(code, keys)], nulls, [], dictionary


GENERATORS = [
    gen_list_view,
    gen_fixed_size_list,
    gen_struct,
    gen_union,
    gen_decimal,
    gen_wide_dictionary,
    lambda rng: gen_binary(rng, "u", 4),
    lambda rng: gen_binary(rng, "U", 8),
    lambda rng: gen_binary(rng, "z", 4),
    lambda rng: gen_view(rng, "vu"),
    lambda rng: gen_view(rng, "vz"),
    gen_dictionary,
    gen_list,
    gen_time,
    gen_run_end,
]


def make_raw(rng):
    fmt, n, buffers, nulls, children, dictionary = rng.choice(GENERATORS)(rng)
    offset = 0
    if n > 0 and maybe(rng, 0.3):  # view a slice of the same buffers
        offset = rng.randint(0, n)
        n -= offset
        nulls = -1
    null_count = rng.choice([nulls, -1, nulls + 1]) if offset == 0 else -1
    null_count = min(null_count, n)
    if fmt == "+r" or fmt.startswith("+u"):
        offset, null_count = 0, 0
    return RawArray(fmt, n, buffers, null_count=null_count, offset=offset, children=children, dictionary=dictionary)


def known_divergence(raw, ours, theirs):
    """Cases where pyarrow's answer is not the sound one:
    - it refuses an empty view array at a non-zero offset, of which nothing is ever read;
    - it checks a fixed-size list's child length without the parent's offset, so it
      accepts slots that would read past the child array."""
    if raw.format in ("vu", "vz") and raw.length == 0 and raw.offset > 0:
        return ours and not theirs
    if raw.format.startswith("+w:") and raw.offset > 0:
        return theirs and not ours
    return False


def pyarrow_accepts(obj):
    try:
        pa.Array._import_from_c_capsule(*obj.__arrow_c_array__()).validate(full=True)
        return True
    except (pa.ArrowException, ValueError):
        return False


def korvane_accepts(obj):
    try:
        hooks.arrow_import(obj)
        return True
    except ValueError:
        return False


def as_from_buffers(raw):
    """The same array built by pyarrow itself when it agrees to build it, else the raw export."""
    if raw.format not in ("u", "U", "z", "tts", "vu", "vz"):
        return raw
    arrow_type = {"u": pa.utf8(), "U": pa.large_utf8(), "z": pa.binary(), "tts": pa.time32("s"),
                  "vu": pa.string_view(), "vz": pa.binary_view()}[raw.format]
    # pyarrow's own layout of view arrays has no buffer of data buffer sizes.
    buffers = raw.raw_buffers[:-1] if raw.format in ("vu", "vz") else raw.raw_buffers
    try:
        return pa.Array.from_buffers(arrow_type, raw.length, [None if b is None else pa.py_buffer(b) for b in buffers],
                                     null_count=raw.null_count, offset=raw.offset)
    except (pa.ArrowException, ValueError, TypeError):
        return raw


@pytest.mark.parametrize("block", range(16))
def test_import_accepts_exactly_what_pyarrow_validates(block):
    rng = random.Random(1000 + block)
    disagreements = []
    accepted = rejected = 0
    for case in range(400):
        raw = make_raw(rng)
        obj = as_from_buffers(raw)
        ours, theirs = korvane_accepts(obj), pyarrow_accepts(obj)
        if known_divergence(raw, ours, theirs):
            continue
        accepted += ours
        rejected += not ours
        if ours != theirs:
            disagreements.append((case, raw.format, raw.length, raw.offset, raw.null_count, raw.raw_buffers, ours, theirs))
    assert not disagreements, disagreements[:5]
    assert accepted > 40 and rejected > 40  # both outcomes are exercised
