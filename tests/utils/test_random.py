"""The generator against its Python transcription (tests/reference_random.py)."""

import pytest

import korvane._testhooks as hooks
from reference_random import MASK, Xoshiro256pp, splitmix64_finalize


def test_golden_vectors():
    assert splitmix64_finalize(0x9E3779B97F4A7C15) == 0xE220A8397B1DCDAF
    assert Xoshiro256pp(0).s == [0xE220A8397B1DCDAF, 0x6E789E6AA1B965F4, 0x06C45D188009454F, 0xF88BB8A8724C81EC]
    g = Xoshiro256pp(state=(1, 2, 3, 4))
    assert [g.next_u64() for _ in range(3)] == [41943041, 58720359, 3588806011781223]
    assert hooks.random_state(0) == Xoshiro256pp(0).s


def replay(seed, kind, count, bound=0):
    g = Xoshiro256pp(seed)
    draw = {"u64": g.next_u64, "unit": g.uniform_unit_f64, "unit53": g.uniform_unit_f64_53bit,
            "index": lambda: g.uniform_index_below(bound)}[kind]
    return [draw() for _ in range(count)], g.next_u64()


@pytest.mark.parametrize("seed", [0, 1, 42, MASK, 0x9E3779B97F4A7C15])
@pytest.mark.parametrize("kind,bound", [
    ("u64", 0), ("unit", 0), ("unit53", 0),
    ("index", 1), ("index", 2), ("index", 3), ("index", 1000), ("index", (1 << 63) + 1), ("index", MASK),
])
def test_native_draws_equal_the_transcription(seed, kind, bound):
    # The output after the draws shows that both consumed the same number of outputs.
    assert hooks.random_draws(seed, kind, 300, bound) == replay(seed, kind, 300, bound)


def test_unit_draws_stay_below_one():
    assert Xoshiro256pp.outputting(MASK).uniform_unit_f64() == 1.0 - 2.0 ** -52
    assert Xoshiro256pp.outputting(MASK).uniform_unit_f64_53bit() == 1.0 - 2.0 ** -53
    assert Xoshiro256pp.outputting(2047).uniform_unit_f64_53bit() == 0.0


def test_empty_range_is_a_panic():
    with pytest.raises(BaseException, match="cannot sample empty range") as info:
        hooks.random_draws(1, "index", 1, 0)
    assert type(info.value).__name__ == "PanicException"


def test_master_seeds_are_drawn_afresh():
    assert len({hooks.draw_master_seed() for _ in range(4)}) == 4
