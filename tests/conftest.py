import pytest

from support import run_python


@pytest.fixture
def same_for_thread_counts():
    """Asserts that a script prints the same output with 1 and with 8 pool threads."""

    def check(code: str) -> str:
        one = run_python(code, threads=1)
        many = run_python(code, threads=8)
        assert one == many
        assert one.strip(), "the script printed nothing to compare"
        return one

    return check
