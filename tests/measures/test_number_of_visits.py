import numpy as np
import pyarrow as pa
import pytest

import korvane._core as core
from measures.individual_oracles import make_population, u64


def test_counts():
    got = core.number_of_visits_presorted(10, u64([3, 3, 7]))
    assert got.dtype == np.uint64 and got.tolist() == [3, 0, 4]
    assert core.number_of_visits_indexed(4, u64([2, 0, 3, 1]), u64([2, 4])).tolist() == [2, 2]
    flags = np.array([True, False, False, True])
    assert core.number_of_visits_indexed(4, u64([2, 0, 3, 1]), u64([2, 4]), flags).tolist() == [1, 1]
    assert core.number_of_visits_indexed(4, u64([2, 0, 3, 1]), u64([2, 4]), valid_rows=None).tolist() == [2, 2]
    assert core.number_of_visits_indexed(0, u64([]), u64([]), np.array([], dtype=bool)).tolist() == []
    assert core.number_of_visits_presorted(0, u64([])).tolist() == []
    # A row listed twice counts twice.
    assert core.number_of_visits_indexed(4, u64([3, 3, 1]), u64([3]), flags).tolist() == [2]


def test_flags_of_other_bytes_count_as_numpy_reads_them():
    # A view of other bytes as bool: every non-zero byte is True, as for NumPy.
    flags = np.array([2, 0, 255, 1], dtype=np.uint8).view(bool)
    got = core.number_of_visits_indexed(4, u64([0, 1, 2, 3, 2]), u64([2, 5]), flags)
    assert got.tolist() == [1, 3] == [int(flags[[0, 1]].sum()), int(flags[[2, 3, 2]].sum())]


def test_matches_numpy_on_a_population():
    pop = make_population(61)
    flags = ~pop.lat_null
    expected = [int(flags[rows].sum()) for rows in pop.groups()]
    got = core.number_of_visits_indexed(len(pop.lat), u64(pop.indices), u64(pop.ends), flags)
    assert got.tolist() == expected
    assert core.number_of_visits_presorted(len(pop.lat), u64(pop.ends)).tolist() == np.diff(
        np.concatenate([[0], pop.ends])).tolist()


@pytest.mark.parametrize("n_values,ends,kind,message", [
    (10, [3, 2], ValueError, "range ends must be monotonically non-decreasing"),
    (10, [11], ValueError, "range end must be within array bounds"),
    (-1, [1], OverflowError, None),
    (1.5, [1], TypeError, "argument 'n_values': "),
])
def test_presorted_errors(n_values, ends, kind, message):
    with pytest.raises(kind) as info:
        core.number_of_visits_presorted(n_values, u64(ends))
    if message is not None:
        assert str(info.value).startswith(message)


@pytest.mark.parametrize("indices,ends,valid_rows,kind,message", [
    ([0, 4], [1], None, ValueError, "index must be within coordinate array bounds"),
    ([0, 1], [3], None, ValueError, "range end must be within index array bounds"),
    ([0, 1], [2], np.array([1, 1], dtype=np.int8), TypeError, "argument 'valid_rows': "),
    ([0, 1], [2], np.ones((2, 1), dtype=bool), TypeError, "argument 'valid_rows': "),
    ([0, 1], [2], [True, True], TypeError, "argument 'valid_rows': "),
    ([0, 1], [2], np.ones(4, dtype=bool)[::2], TypeError, "The given array is not contiguous or is misaligned."),
    # A flag array shorter than a listed row is refused rather than read past its end.
    ([0, 3], [2], np.ones(2, dtype=bool), ValueError, "index must be within valid_rows array bounds"),
    # valid_rows is taken before the index arrays are typed.
    (pa.array([0], pa.int64()), [1], np.ones(4, dtype=bool)[::2], TypeError,
     "The given array is not contiguous or is misaligned."),
    (pa.array([0], pa.int64()), [1], None, ValueError, "expected uint64 Arrow index array"),
])
def test_indexed_errors(indices, ends, valid_rows, kind, message):
    indices = indices if isinstance(indices, pa.Array) else u64(indices)
    with pytest.raises(kind) as info:
        core.number_of_visits_indexed(4, indices, u64(ends), valid_rows)
    assert str(info.value).startswith(message)
