import math
from collections import Counter

import numpy as np
import pyarrow as pa
import pytest
from scipy import spatial, stats

import korvane._core as core

NAN, INF = math.nan, math.inf


def f64(values):
    return pa.array(values, pa.float64())


def same(got, expected):
    """Equal, with the sign of zero, and NaN matching NaN."""
    if math.isnan(expected):
        return math.isnan(got)
    return got == expected and math.copysign(1, got) == math.copysign(1, expected)


@pytest.mark.parametrize("na,nb", [(1, 1), (1000, 1000), (1000, 737), (1, 50), (3001, 2)])
def test_wasserstein_matches_scipy(na, nb):
    rng = np.random.default_rng(na * 7 + nb)
    a = rng.normal(0, 3, na)
    b = np.round(rng.gamma(2.0, 2.0, nb), 1)  # ties within b and with a
    a[: na // 4] = np.round(a[: na // 4], 1)
    assert core.wasserstein(f64(a), f64(b)) == pytest.approx(stats.wasserstein_distance(a, b), rel=1e-9, abs=1e-12)


@pytest.mark.parametrize("seed", [1, 2])
def test_divergences_match_scipy(seed):
    rng = np.random.default_rng(seed)
    p = rng.random(500) * 3
    q = rng.random(500) + 0.01
    p[::7] = 0.0
    assert core.kullback_leibler_divergence(f64(p), f64(q)) == pytest.approx(stats.entropy(p, q), rel=1e-10)
    q[::11] = 0.0
    expected = spatial.distance.jensenshannon(p, q) ** 2
    assert core.jensen_shannon(f64(p), f64(q)) == pytest.approx(expected, rel=1e-9)


@pytest.mark.parametrize("function,a,b,expected", [
    pytest.param(core.wasserstein, [3, 1, 2], [1, 2, 3], 0.0, id="w input order does not matter"),
    pytest.param(core.wasserstein, [0], [1], 1.0, id="w [0] [1]"),
    pytest.param(core.wasserstein, [1, 2], [1], 0.5, id="w [1, 2] [1]"),
    pytest.param(core.wasserstein, [-0.0, 5], [0.0], 2.5, id="w -0.0 meets +0.0"),
    pytest.param(core.wasserstein, [1, INF], [1, 2], INF, id="w equal lengths, inf"),
    pytest.param(core.wasserstein, [1, NAN], [1, 2], NAN, id="w equal lengths, NaN"),
    # Unequal lengths with a NaN anywhere: NaN, where the walk would never end.
    pytest.param(core.wasserstein, [1, NAN, 3], [1, 2], NAN, id="w NaN in the longer sample"),
    pytest.param(core.wasserstein, [1, 2], [-NAN], NAN, id="w negative NaN in the shorter sample"),
    pytest.param(core.kullback_leibler_divergence, [0.2, 0.3, 0.5], [0.2, 0.3, 0.5], 0.0, id="kl self"),
    pytest.param(core.kullback_leibler_divergence, [0, 1, 1], [0, 1, 1], 0.0, id="kl zero entries add nothing"),
    pytest.param(core.kullback_leibler_divergence, [1, 1], [0, 1], INF, id="kl zero q"),
    pytest.param(core.kullback_leibler_divergence, [0, 0], [1, 1], NAN, id="kl all-zero p"),
    pytest.param(core.kullback_leibler_divergence, [], [], 0.0, id="kl empty"),
    pytest.param(core.jensen_shannon, [1, 0], [0, 1], math.log(2), id="js disjoint"),
    pytest.param(core.jensen_shannon, [1, 1], [2, 2], 0.0, id="js scaling"),
    pytest.param(core.jensen_shannon, [NAN, 1], [0, 1], 0.0, id="js NaN cleared"),
    pytest.param(core.jensen_shannon, [INF, -INF], [0, 0], 0.0, id="js all cleared"),
    pytest.param(core.jensen_shannon, [0, 0], [0, 0], 0.0, id="js zeros"),
    pytest.param(core.jensen_shannon, [], [], 0.0, id="js empty"),
])
def test_worked_examples(function, a, b, expected):
    assert same(function(f64(a), f64(b)), expected)


BIG = 2.0**1023  # a power of two: scaling by it keeps every share exact


@pytest.mark.parametrize("function", [core.kullback_leibler_divergence, core.jensen_shannon])
@pytest.mark.parametrize("scale_a,scale_b", [(BIG, 1.0), (1.0, BIG), (BIG, BIG)])
def test_divergences_of_finite_values_whose_sum_overflows(function, scale_a, scale_b):
    # 2^1023 + 2^1023 passes the largest double: the shares are still a / sum,
    # not zeros from dividing by +inf.
    a, b = [1.0, 1.0, 0.5], [0.25, 1.0, 0.75]
    expected = function(f64(a), f64(b))
    assert expected > 0.0
    assert same(function(f64([x * scale_a for x in a]), f64([x * scale_b for x in b])), expected)


@pytest.mark.parametrize("a,b", [
    pytest.param([1.0, 1.0], [0.0, 0.0], id="sum of differences overflows"),
    pytest.param([1.0, 1.0, 1.0], [-1.0, 0.0], id="walk whose steps overflow"),
    pytest.param([1.0, -1.0], [0.5, 0.5], id="a difference overflows"),
    pytest.param([1.0], [-1.0], id="the distance itself overflows"),
])
def test_wasserstein_of_finite_samples_whose_arithmetic_overflows(a, b):
    # The distance of samples scaled by a power of two is the scaled distance,
    # also where the plain sums pass the largest double (+inf only when the
    # distance does).
    expected = core.wasserstein(f64(a), f64(b)) * BIG
    assert same(core.wasserstein(f64([x * BIG for x in a]), f64([x * BIG for x in b])), expected)


def test_jensen_shannon_of_all_zero_a():
    assert core.jensen_shannon(f64([0, 0]), f64([1, 3])) == pytest.approx(math.log(2) / 2)


def cpc_distance_oracle(a, b):
    """The binned definition with exact integer bin numbers; the histogram sum starts
    from -0.0 and always holds bin 0."""
    if not a:
        return 0.0
    t = -0.0
    for x in a:
        t += x
    if not b or t == 0:
        return 0.0
    finite = [x for x in a + b if not math.isnan(x)]
    mx = max(finite, default=-INF)
    if not math.isfinite(mx) or not mx > 0:
        return 0.0
    last = max(math.ceil(mx * 0.5), 1) - 1

    def counts(values):
        return Counter(min(math.floor(x * 0.5), last) for x in values if math.isfinite(x) and x >= 0)

    ca, cb = counts(a), counts(b)
    o = -0.0
    for k in sorted(set(ca) | set(cb) | {0}):
        o += float(min(ca[k], cb[k]))
    return o / t


@pytest.mark.parametrize("a,b,expected", [
    pytest.param([1, 3], [1, 3], 0.5, id="self: 2 / 4"),
    pytest.param([4], [2.5], 0.25, id="mx 4: the value 4 falls into bin 1"),
    pytest.param([1, 2], [], 0.0, id="empty b"),
    pytest.param([], [1, 2], 0.0, id="empty a"),
    pytest.param([-1, 1], [1], 0.0, id="a sums to zero"),
    pytest.param([-1, -2], [-3, 0], 0.0, id="no positive value"),
    pytest.param([1, 3], [1, INF], 0.0, id="+inf anywhere"),
    pytest.param([-1, 1, 3], [1, 3], 2 / 3, id="negative value counts in t only"),
    pytest.param([NAN, 1, 3], [1, 3, NAN], NAN, id="NaN in a makes t NaN"),
    pytest.param([1, 3], [1, 3, NAN, -INF], 0.5, id="NaN and -inf in b are not binned"),
    pytest.param([-5, 1], [3], -0.0, id="no overlap, negative t"),
])
def test_cpc_distance_worked_examples(a, b, expected):
    got = core.common_part_of_commuters_distance(f64(a), f64(b))
    assert same(got, expected) and same(cpc_distance_oracle(a, b), expected)


@pytest.mark.parametrize("a,b", [
    # The largest value fixes the bins: near the top of the range there are far
    # more bins than values (no histogram of that size), and a subnormal largest
    # value halves to zero bins (still one bin).
    pytest.param([1, 3, 7.5, 40], [1, 3, 41, 1e300], id="1e300"),
    pytest.param([-5, 1], [3, 1e300], id="1e300, no overlap, negative t"),
    pytest.param([1.5, 1.7976931348623157e308], [1.5, 1.7976931348623157e308], id="largest double"),
    pytest.param([5e-324, 0.0], [5e-324, -0.0], id="subnormal largest value"),
    pytest.param([0.0, 5e-324], [1e-310], id="subnormal, one bin"),
])
def test_cpc_distance_any_value_range(a, b):
    assert same(core.common_part_of_commuters_distance(f64(a), f64(b)), cpc_distance_oracle(a, b))


@pytest.mark.parametrize("scale", [1.0, 1e6])
def test_cpc_distance_matches_the_binned_definition(scale):
    rng = np.random.default_rng(int(scale))
    a = (rng.gamma(2.0, 5.0, 3000) * scale).tolist()
    b = (rng.gamma(2.5, 4.0, 2000) * scale).tolist() + [-1.0, NAN]
    assert same(core.common_part_of_commuters_distance(f64(a), f64(b)), cpc_distance_oracle(a, b))


LEN_KL = r"^true and pred must have the same length, got 3 and 4$"


@pytest.mark.parametrize("function,a,b,exc,message", [
    (core.wasserstein, object(), f64([1]), ValueError, "^Expected object with __arrow_c_array__ method"),
    (core.wasserstein, pa.array([1], pa.int64()), pa.array([1], pa.int64()), ValueError,
     "^expected float64 Arrow array for a$"),
    (core.wasserstein, f64([None, 1]), pa.array([1], pa.int64()), ValueError,
     "^Arrow array for a must not contain nulls$"),
    (core.wasserstein, f64([1]), pa.array([1], pa.float32()), ValueError, "^expected float64 Arrow array for b$"),
    (core.wasserstein, f64([1]), f64([None]), ValueError, "^Arrow array for b must not contain nulls$"),
    (core.wasserstein, f64([]), f64([]), ValueError, "^samples must be non-empty$"),
    (core.wasserstein, f64([1]), f64([]), ValueError, "^samples must be non-empty$"),
    (core.kullback_leibler_divergence, pa.array([1], pa.int64()), f64([1]), ValueError,
     "^expected float64 Arrow array for true$"),
    (core.kullback_leibler_divergence, f64([1, 2, 3]), f64([None, 1, 2, 3]), ValueError,
     "^Arrow array for pred must not contain nulls$"),
    (core.kullback_leibler_divergence, f64([1, 2, 3]), f64([1, 2, 3, 4]), ValueError, LEN_KL),
    (core.jensen_shannon, f64([1]), pa.array([1], pa.uint8()), ValueError, "^expected float64 Arrow array for b$"),
    (core.jensen_shannon, f64([1, 2]), f64([1]), ValueError, "^distribution shapes must match, got 2 and 1$"),
    (core.common_part_of_commuters_distance, f64([1]), object(), ValueError,
     "^Expected object with __arrow_c_array__ method"),
    (core.common_part_of_commuters_distance, pa.array([1], pa.int64()), pa.array([1], pa.int64()), ValueError,
     "^values_a must be float64$"),
    # Nulls are refused only after both types are known to be right.
    (core.common_part_of_commuters_distance, f64([None]), pa.array([1], pa.int64()), ValueError,
     "^values_b must be float64$"),
    (core.common_part_of_commuters_distance, f64([None, 1]), f64([None]), ValueError,
     "^Arrow array for values_a must not contain nulls$"),
    (core.common_part_of_commuters_distance, f64([1]), f64([2, None]), ValueError,
     "^Arrow array for values_b must not contain nulls$"),
])
def test_errors(function, a, b, exc, message):
    with pytest.raises(exc, match=message):
        function(a, b)


@pytest.mark.parametrize("function", [core.wasserstein, core.kullback_leibler_divergence, core.jensen_shannon,
                                      core.common_part_of_commuters_distance])
def test_arguments_by_keyword_and_missing(function):
    names = function.__text_signature__.strip("()").split(", ")
    assert function(**{names[0]: f64([1.0, 2.0]), names[1]: f64([1.0, 2.0])}) == function(f64([1.0, 2.0]),
                                                                                         f64([1.0, 2.0]))
    with pytest.raises(TypeError, match=names[1]):
        function(f64([1.0]))
