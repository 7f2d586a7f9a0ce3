import pyarrow as pa
import pytest

import korvane._core as core


@pytest.fixture
def factorize():
    """factorize_arrow with the two results as Python lists, checking their types."""

    def run(values, sort=False):
        codes, reps = core.factorize_arrow(values, sort=sort)
        codes, reps = pa.array(codes), pa.array(reps)
        assert codes.type == pa.uint32() and reps.type == pa.uint64()
        assert codes.null_count == 0 and reps.null_count == 0
        return codes.to_pylist(), reps.to_pylist()

    return run
