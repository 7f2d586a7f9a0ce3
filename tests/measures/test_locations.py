import math
from collections import Counter

import numpy as np
import pyarrow as pa
import pytest
import scipy.stats

import korvane._core as core
from measures.individual_oracles import as_list, f64, location_key, make_population, u64, uncorrelated_entropy


@pytest.mark.parametrize("seed", [31, 32])
def test_indexed_match_the_oracle(seed):
    pop = make_population(seed)
    kept = [[r for r in rows if pop.coordinate_usable(r)] for rows in pop.groups()]
    args = (pop.arrow("lat"), pop.arrow("lng"), u64(pop.indices), u64(pop.ends))
    counts = core.number_of_locations_indexed(*args)
    assert pa.array(counts).type == pa.uint64()
    assert as_list(counts).tolist() == [len({location_key(pop.lat[r], pop.lng[r]) for r in rows}) for rows in kept]
    for normalize in (False, True):
        got = as_list(core.uncorrelated_entropy_indexed(*args, normalize))
        expected = [uncorrelated_entropy(pop.lat, pop.lng, rows, normalize) for rows in kept]
        # The terms are summed in order of first appearance, as the oracle does.
        assert got.tobytes() == np.array(expected).tobytes()


def test_entropy_agrees_with_scipy():
    pop = make_population(33, special=False)
    got = as_list(core.uncorrelated_entropy_indexed(f64(pop.lat), f64(pop.lng), u64(pop.indices), u64(pop.ends), False))
    for g, rows in enumerate(pop.groups()):
        counts = list(Counter(location_key(pop.lat[r], pop.lng[r]) for r in rows).values())
        expected = scipy.stats.entropy(counts, base=2) if counts else 0.0
        assert got[g] == pytest.approx(expected, rel=1e-12, abs=1e-15)


def test_presorted_counts_every_row_by_bits():
    nan_a = np.float64(np.nan)
    nan_b = -nan_a
    lat = f64([0.0, -0.0, 0.0, nan_a, nan_a, nan_b, np.inf, -np.inf])
    lng = f64([10.0] * 8)
    assert as_list(core.number_of_locations_presorted(lat, lng, u64([3, 3, 8]))).tolist() == [2, 0, 4]


def test_indexed_skips_null_and_non_finite_rows():
    lat = pa.array([1.0, None, math.nan, 1.0, math.inf], type=pa.float64())
    lng = f64([2.0, 2.0, 2.0, 2.0, 2.0])
    args = (lat, lng, u64([0, 1, 2, 3, 4, 1, 2, 4]), u64([5, 8]))
    assert as_list(core.number_of_locations_indexed(*args)).tolist() == [1, 0]
    assert as_list(core.uncorrelated_entropy_indexed(*args, True)).tolist() == [0.0, 0.0]


def test_entropy_worked_values():
    lat = f64([1, 1, 2, 3, 1, 1, 1, 2, 0.0, -0.0, 5, 6, 7])
    lng = f64([1, 1, 2, 3, 1, 1, 1, 2, 10, 10, 5, 6, 7])
    args = (lat, lng, u64(range(13)), u64([4, 8, 8, 10, 13]))
    plain = as_list(core.uncorrelated_entropy_indexed(*args, False))
    normal = as_list(core.uncorrelated_entropy_indexed(*args, normalize=np.True_))
    assert plain[0] == 1.5 and normal[0] == pytest.approx(1.5 / math.log2(3), rel=1e-15)
    assert plain[1] == pytest.approx(0.811278, abs=1e-6) and plain[1] == normal[1]
    assert plain[2] == 0.0 and normal[2] == 0.0
    assert plain[3] == 1.0 and normal[3] == 1.0
    assert normal[4] == 1.0


@pytest.mark.parametrize("normalize", [1, 0, None, "yes"])
def test_normalize_must_be_a_bool(normalize):
    with pytest.raises(TypeError, match="^argument 'normalize': "):
        core.uncorrelated_entropy_indexed(f64([1.0]), f64([1.0]), u64([0]), u64([1]), normalize)
