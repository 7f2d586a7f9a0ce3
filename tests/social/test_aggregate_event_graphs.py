import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import korvane._core as core
from social.contact_oracles import contact_columns, random_stays

OFFSETS_MESSAGE = "edge_offsets must start at 0, end at edge count, and be non-decreasing"


def aggregate(offsets, edge_from, edge_to):
    out = core.recast_aggregate_event_graphs(pa.array(offsets, pa.uint64()), pa.array(edge_from, pa.uint32()),
                                             pa.array(edge_to, pa.uint32()))
    return tuple(pa.array(a).to_pylist() for a in out)


@pytest.mark.parametrize("seed", range(4))
def test_equals_pandas_group_count_of_event_graphs(seed):
    rng = np.random.default_rng(seed)
    columns = random_stays(rng, 3_000, users=60, locations=6, days=12)
    _, offsets, edge_from, edge_to = core.recast_event_graphs(*contact_columns(*columns), 60_000)
    out = core.recast_aggregate_event_graphs(offsets, edge_from, edge_to)
    assert [pa.array(a).type for a in out] == [pa.uint32(), pa.uint32(), pa.float64()]
    windows = len(offsets) - 1
    counts = (pd.DataFrame({"a": pa.array(edge_from).to_numpy(), "b": pa.array(edge_to).to_numpy()})
              .groupby(["a", "b"]).size().reset_index(name="n"))
    assert len(counts) > 100
    assert pa.array(out[0]).to_numpy().tolist() == counts["a"].tolist()
    assert pa.array(out[1]).to_numpy().tolist() == counts["b"].tolist()
    expected = counts["n"].to_numpy(np.float64) / max(windows, 1)
    assert pa.array(out[2]).to_numpy().tobytes() == expected.tobytes()


CASES = {
    "no windows": (([0], [], []), ([], [], [])),
    "empty windows": (([0, 0, 0], [], []), ([], [], [])),
    "two of four windows": (([0, 1, 1, 2, 2], [1, 1], [2, 2]), ([1], [2], [0.5])),
    "one of three windows": (([0, 1, 1, 1], [4], [6]), ([4], [6], [1 / 3])),
    "reversed pairs": (([0, 1, 2], [3, 1], [1, 3]), ([1], [3], [1.0])),
    "repeat in one window": (([0, 2], [5, 5], [8, 8]), ([5], [8], [2.0])),
    "self pair": (([0, 1], [5], [5]), ([5], [5], [1.0])),
    "sorted by pair": (([0, 3], [7, 1, 1], [2, 9, 4]), ([1, 1, 2], [4, 9, 7], [1.0, 1.0, 1.0])),
    "ids are not bounded": (([0, 1], [2**32 - 1], [0]), ([0], [2**32 - 1], [1.0])),
}


@pytest.mark.parametrize("case", CASES)
def test_cases(case):
    columns, expected = CASES[case]
    assert aggregate(*columns) == expected


ERRORS = [
    # (offsets, edge_from, edge_to, message): lengths are checked before offsets.
    (([0, 5], [1, 2, 3], [4, 5]), "edge_from and edge_to must have the same length"),
    (([], [], []), OFFSETS_MESSAGE),
    (([1, 3], [1, 2, 3], [4, 5, 6]), OFFSETS_MESSAGE),
    (([0, 2], [1, 2, 3], [4, 5, 6]), OFFSETS_MESSAGE),
    (([0, 2, 1, 3], [1, 2, 3], [4, 5, 6]), OFFSETS_MESSAGE),
]


@pytest.mark.parametrize("columns, message", ERRORS)
def test_errors(columns, message):
    with pytest.raises(ValueError) as info:
        aggregate(*columns)
    assert str(info.value) == message


def test_typing_errors_come_first_in_argument_order():
    u32 = pa.array([1], pa.uint32())
    cases = [
        ((pa.array([0.0, 1.0]), pa.array([1.0]), u32), "expected uint64 Arrow array for edge_offsets"),
        ((pa.array([0, 1], pa.uint64()), pa.array([1], pa.int64()), u32), "expected uint32 Arrow array for edge_from"),
        ((pa.array([0, 1], pa.uint64()), u32, pa.array([1, None], pa.uint32())),
         "Arrow array for edge_to must not contain nulls"),
    ]
    for arrays, message in cases:
        with pytest.raises(ValueError) as info:
            core.recast_aggregate_event_graphs(*arrays)
        assert str(info.value) == message
