"""model_truncated_power_law_samples against its transcription and the distribution it draws from."""

import math

import numpy as np
import powerlaw
import pytest
from scipy import stats

import korvane._core as core
from models.agent_reference import truncated_power_law_samples
from reference_random import Xoshiro256pp


@pytest.mark.parametrize("xmin,alpha,lambda_,seed", [
    (1.0, 1.8, 0.02, 0), (0.1, 2.5, 1.0, 42), (5.0, 0.5, 0.001, 2 ** 64 - 1), (1.0, -0.5, 3.0, 7)])
def test_bit_equal_to_the_transcription_and_prefix_stable(xmin, alpha, lambda_, seed):
    values = core.model_truncated_power_law_samples(xmin, alpha, lambda_, 500, seed)
    assert values == truncated_power_law_samples(xmin, alpha, lambda_, 500, seed)
    assert core.model_truncated_power_law_samples(xmin, alpha, lambda_, 123, seed) == values[:123]
    assert min(values) >= xmin


def test_no_values_and_no_power():
    assert core.model_truncated_power_law_samples(1.0, 1.5, 0.1, 0, 3) == []
    # alpha = 0 accepts every first pair: xmin plus exponential values of rate lambda_.
    g = Xoshiro256pp(3)
    expected = []
    for _ in range(50):
        u1, _ = g.uniform_unit_f64(), g.uniform_unit_f64()
        expected.append(2.0 - math.log(1.0 - u1) * (1.0 / 0.25))
    assert core.model_truncated_power_law_samples(2.0, 0.0, 0.25, 50, 3) == expected


def test_samples_follow_the_truncated_power_law():
    xmin, alpha, lambda_ = 1.0, 1.8, 0.05
    values = np.array(core.model_truncated_power_law_samples(xmin, alpha, lambda_, 100_000, 11))
    law = powerlaw.Truncated_Power_Law(xmin=xmin, parameters=[alpha, lambda_], discrete=False)
    # The Kolmogorov-Smirnov distance, taken at 2000 sample quantiles (the law's cdf is slow to
    # evaluate at every sample).
    values.sort()
    at = np.linspace(0, len(values) - 1, 2000).astype(np.int64)
    cdf = law.cdf(values[at])
    distance = np.max(np.maximum(np.abs((at + 1) / len(values) - cdf), np.abs(at / len(values) - cdf)))
    assert stats.kstwo.sf(distance, len(values)) > 1e-3


@pytest.mark.parametrize("args,error,message", [
    ((0.0, 1.8, 0.1), ValueError, "^xmin must be positive and finite$"),
    ((-1.0, 1.8, 0.1), ValueError, "^xmin must be positive and finite$"),
    ((math.inf, 1.8, 0.1), ValueError, "^xmin must be positive and finite$"),
    ((math.nan, 1.8, 0.1), ValueError, "^xmin must be positive and finite$"),
    ((1.0, 1.8, 0.0), ValueError, "^lambda_ must be positive and finite$"),
    ((1.0, 1.8, -0.1), ValueError, "^lambda_ must be positive and finite$"),
    ((1.0, 1.8, math.nan), ValueError, "^lambda_ must be positive and finite$"),
    ((1.0, 1.8, math.inf), ValueError, "^lambda_ must be positive and finite$"),
    ((1.0, 1.8, 1e-320), ValueError, "^lambda_ is too small: its reciprocal overflows$"),
    ((1.0, math.nan, 0.1), ValueError, "^alpha must be finite$"),
    ((1.0, -math.inf, 0.1), ValueError, "^alpha must be finite$"),
    (("1", 1.8, 0.1), TypeError, "^argument 'xmin'"),
    ((1.0, None, 0.1), TypeError, "^argument 'alpha'"),
])
def test_parameters_that_never_end_the_loop_are_rejected(args, error, message):
    with pytest.raises(error, match=message):
        core.model_truncated_power_law_samples(*args, 10, 0)


@pytest.mark.parametrize("n,seed,error", [(-1, 0, OverflowError), (1, -1, OverflowError), (1, 2 ** 64, OverflowError),
                                          (1.5, 0, TypeError), (1, "0", TypeError)])
def test_count_and_seed_conversion(n, seed, error):
    with pytest.raises(error):
        core.model_truncated_power_law_samples(1.0, 1.8, 0.1, n, seed)


def test_count_too_large_to_allocate_is_a_memory_error():
    with pytest.raises(MemoryError):
        core.model_truncated_power_law_samples(1.0, 1.8, 0.1, 2 ** 62, 0)
