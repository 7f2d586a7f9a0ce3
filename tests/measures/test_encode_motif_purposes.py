import re

import numpy as np
import polars as pl
import pyarrow as pa
import pytest

import korvane._core as core

NO_HOME = 65535
LAYOUTS = [pa.string(), pa.large_string(), pa.string_view()]


def stream(*chunks, type=pa.string()):
    return pa.chunked_array([pa.array(c, type) for c in chunks], type=type)


def encode(values):
    codes, home, count = core.encode_motif_purposes(values)
    codes = pa.array(codes)
    assert codes.type == pa.uint16() and codes.null_count == 0
    return codes.to_pylist(), home, count


def reference(rows):
    seen = {}
    codes = [seen.setdefault(v, len(seen)) for v in rows]
    return codes, seen.get("HOME", NO_HOME), len(seen)


@pytest.mark.parametrize("layout", LAYOUTS, ids=str)
@pytest.mark.parametrize(
    "chunks,expected",
    [
        ([["b", None, "a", "b", "HOME"]], ([0, 1, 2, 0, 3], 3, 4)),
        ([["x", None, "y"]], ([0, 1, 2], NO_HOME, 3)),
        ([["b", "a"], ["c", "a"]], ([0, 1, 2, 1], NO_HOME, 3)),
        ([[None, None]], ([0, 0], NO_HOME, 1)),
        ([["", None, "", "home", " HOME", "HOME "]], ([0, 1, 0, 2, 3, 4], NO_HOME, 5)),
        ([], ([], NO_HOME, 0)),
        ([[], []], ([], NO_HOME, 0)),
        ([[], ["HOME"], [], [None, "HOME"]], ([0, 1, 0], 0, 2)),
    ],
)
def test_worked_examples(layout, chunks, expected):
    assert encode(stream(*chunks, type=layout)) == expected


@pytest.mark.parametrize("layout", LAYOUTS, ids=str)
def test_many_chunks_long_strings_and_slices(layout):
    rng = np.random.default_rng(4)
    words = ["HOME", "work", "a rather long purpose name beyond twelve bytes", "é-ü", "", None] + [f"p{i}" for i in range(300)]
    rows = [words[i] for i in rng.integers(0, len(words), 50_000)]
    chunks, at = [], 0
    while at < len(rows):
        size = int(rng.integers(0, 9000))
        chunks.append(rows[at:at + size])
        at += size
    column = stream(*chunks, type=layout)
    assert encode(column) == reference(rows)
    sliced = pa.chunked_array([pa.array(rows, layout).slice(1000, 30_000)])
    assert encode(sliced) == reference(rows[1000:31_000])


def test_producers_without_pyarrow_types():
    df = pl.DataFrame({"p": ["b", None, "HOME", "b"]})
    assert encode(df["p"]) == ([0, 1, 2, 0], 2, 3)
    assert encode(pa.table({"p": ["x", "HOME"]})["p"]) == ([0, 1], 1, 2)
    # A table streams struct chunks, not strings.
    with pytest.raises(ValueError, match=re.escape("expected string Arrow chunks for purposes, got Struct(")):
        core.encode_motif_purposes(pa.table({"p": ["x"]}))


def test_limit_of_distinct_values():
    many = [str(i) for i in range(65_534)]
    codes, home, count = encode(stream(many[:30_000], many[30_000:]))
    assert count == 65_534 and codes[-1] == 65_533 and home == NO_HOME
    message = "motif purpose encoding supports at most 65,534 distinct values"
    with pytest.raises(ValueError, match=message):
        core.encode_motif_purposes(stream(many, [None]))
    with pytest.raises(ValueError, match=message):
        core.encode_motif_purposes(stream(many + ["x"]))


@pytest.mark.parametrize(
    "values",
    [
        pa.chunked_array([pa.array(["a"]).dictionary_encode()]),
        pa.chunked_array([pa.array([b"a"], pa.large_binary())]),
        pa.chunked_array([pa.array([1, 2], pa.int64())]),
    ],
    ids=["dictionary", "large_binary", "int64"],
)
def test_non_string_chunks(values):
    with pytest.raises(ValueError, match=re.escape("expected string Arrow chunks for purposes, got ")):
        core.encode_motif_purposes(values)


@pytest.mark.parametrize("values", [["a", "b"], np.array(["a"]), pa.array(["a"])[0]])
def test_objects_without_a_stream(values):
    with pytest.raises(ValueError, match="Expected an object with dunder __arrow_c_stream__"):
        core.encode_motif_purposes(values)


def test_keyword_and_argument_count():
    assert encode(stream(["HOME"])) == ([0], 0, 1)
    assert core.encode_motif_purposes(values=stream(["HOME"]))[1:] == (0, 1)
    with pytest.raises(TypeError):
        core.encode_motif_purposes()


def test_same_for_thread_counts(same_for_thread_counts):
    same_for_thread_counts("""
        import numpy as np, pyarrow as pa, korvane._core as core
        rng = np.random.default_rng(8)
        words = np.array([f"purpose {i}" for i in range(4000)] + ["HOME"], dtype=object)
        rows = words[rng.integers(0, len(words), 400_000)].tolist()
        rows[12345] = None
        column = pa.chunked_array([pa.array(rows[:150_000], pa.string_view()), pa.array(rows[150_000:], pa.string_view())])
        codes, home, count = core.encode_motif_purposes(column)
        print(hash(tuple(pa.array(codes).to_pylist())), home, count)
    """)
