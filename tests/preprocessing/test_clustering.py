"""cluster_kmeans, cluster_gmm and cluster_standardized_kmeans_arrow: a step-by-step transcription
of the standardised k-means, scikit-learn as the oracle of fit quality, and the error tables."""
import math

import numpy as np
import pyarrow as pa
import pytest
from preprocessing.kmeans_reference import standardized_kmeans_labels, standardized_kmeans_runs
from sklearn.cluster import KMeans
from sklearn.metrics import adjusted_rand_score
from sklearn.mixture import GaussianMixture
from sklearn.preprocessing import StandardScaler
from support import run_python
from threadpoolctl import threadpool_limits

import korvane._core as core

LINALG = ("Linalg Error: Fitting the mixture model failed because some components have ill-defined empirical "
          "covariance (for instance caused by singleton or collapsed samples). Try to decrease the number of "
          "components, or increase reg_covar. Error: ")


@pytest.fixture(autouse=True, scope="module")
def one_thread_for_the_oracles():
    # scikit-learn's OpenMP threads crawl on a shared machine; the oracles are small.
    with threadpool_limits(1):
        yield


def standardized(first, second, *args, **kwargs):
    out = pa.array(core.cluster_standardized_kmeans_arrow(pa.array(first, pa.float64()),
                                                          pa.array(second, pa.float64()), *args, **kwargs))
    assert out.type == pa.int32() and out.null_count == 0
    return out.to_pylist()


def mobility_features(seed, n):
    """Rounded (radius-like, waiting-time-like) features: skewed, with exact ties and repeated rows."""
    rng = np.random.default_rng(seed)
    first = (rng.lognormal(1.0, 0.8, n) + rng.integers(0, 3, n) * 4).round(1)
    second = rng.gamma(2.0, 1.5, n).round(1)
    first[: n // 10] = first[n // 10: 2 * (n // 10)]  # duplicated rows
    return first.tolist(), second.tolist()


def blobs(seed, centres, n, spread):
    rng = np.random.default_rng(seed)
    return np.concatenate([rng.normal(c, spread, n) for c in centres])


@pytest.mark.parametrize("seed", [0, 7, 2**64 - 2])
@pytest.mark.parametrize("n_init", [0, 1, 3])
@pytest.mark.parametrize("k", [1, 2, 5])
def test_standardized_labels_match_the_transcription(seed, n_init, k):
    # 2**64 - 2 with three runs wraps the run seeds through 0.
    first, second = mobility_features(seed % 1000 + k, 120)
    expected = standardized_kmeans_labels(first, second, k, seed=seed, n_init=n_init)
    assert standardized(first, second, k, seed=seed, n_init=n_init) == expected


def test_standardized_long_runs_match_the_transcription():
    # Many iterations over coarse values (exact ties between centres' distances): rows whose labels
    # are kept without a scan must get what a scan gives.
    rng = np.random.default_rng(17)
    first = rng.integers(0, 12, 1500).astype(float).tolist()
    second = (rng.integers(0, 9, 1500) * 0.5).tolist()
    expected = standardized_kmeans_labels(first, second, 8, seed=1, n_init=2)
    assert standardized(first, second, 8, seed=1, n_init=2) == expected


@pytest.mark.parametrize("max_iter, tolerance", [(1, 1e-4), (3, 0.5), (300, 0.0), (300, math.nan)])
def test_standardized_iteration_limits_match_the_transcription(max_iter, tolerance):
    first, second = mobility_features(11, 200)
    expected = standardized_kmeans_labels(first, second, 4, max_iter=max_iter, tolerance=tolerance, seed=3)
    assert standardized(first, second, 4, max_iter, tolerance, 3) == expected


def test_standardized_edge_cases():
    first, second = mobility_features(5, 150)
    default = standardized(first, second, 4, seed=9)
    cases = [
        (standardized(first, second, 4, tolerance=1e-4, seed=9), default),
        (standardized([2.5] * 30, [-1.0] * 30, 3, seed=1), [0] * 30),
        (standardized(first, [7.0] * 150, 2, seed=2, n_init=3),
         standardized_kmeans_labels(first, [7.0] * 150, 2, seed=2, n_init=3)),
        (standardized(first, second, 4, max_iter=0, seed=9), [0] * 150),
        (standardized(first, second, 4, seed=9, n_init=0), standardized(first, second, 4, seed=9, n_init=1)),
    ]
    for got, expected in cases:
        assert got == expected
    # A constant column standardises to zeros: the other column alone decides.
    assert standardized(first, [7.0] * 150, 2, seed=2) == standardized(first, [0.0] * 150, 2, seed=2)


def test_neighbouring_seeds_share_a_run():
    # Data on which the run of stream 6 is strictly best among streams 5, 6 and 7: seeds 5 and 6
    # with two runs both keep it.
    rng = np.random.default_rng(0)
    first, second = rng.normal(0, 1, 40).round(2).tolist(), rng.normal(0, 1, 40).round(2).tolist()
    inertia = [i for _, i in standardized_kmeans_runs(first, second, 4, seed=5, n_init=3)]
    assert inertia[1] < inertia[0] and inertia[1] < inertia[2]
    stream6 = standardized(first, second, 4, seed=6)
    assert standardized(first, second, 4, seed=5, n_init=2) == stream6
    assert standardized(first, second, 4, seed=6, n_init=2) == stream6
    assert standardized(first, second, 4, seed=5) != stream6 != standardized(first, second, 4, seed=7)


def labelling_inertia(x, labels):
    """Inertia of a labelling against the means of its clusters."""
    x = np.asarray(x, np.float64).reshape(len(labels), -1)
    labels = np.asarray(labels)
    return sum(((x[labels == j] - x[labels == j].mean(axis=0)) ** 2).sum() for j in np.unique(labels))


def test_standardized_inertia_against_scikit_learn():
    first, second = mobility_features(21, 3000)
    z = StandardScaler().fit_transform(np.column_stack([first, second]))
    for k in (3, 6):
        ours = labelling_inertia(z, standardized(first, second, k, seed=4, n_init=4))
        theirs = KMeans(k, n_init=10, random_state=0).fit(z).inertia_
        assert ours <= 1.01 * theirs


def test_value_kmeans_inertia_against_scikit_learn():
    rng = np.random.default_rng(8)
    values = np.concatenate([rng.lognormal(0, 1, 2000), rng.normal(20, 3, 1000)])
    for k in (2, 5, 8):
        labels = core.cluster_kmeans(values, k)
        assert len(labels) == len(values) and set(labels) == set(range(k))
        assert all(type(v) is int for v in labels[:10])
        theirs = KMeans(k, n_init=10, random_state=0).fit(values.astype(np.float32).reshape(-1, 1)).inertia_
        assert labelling_inertia(values, labels) <= 1.01 * theirs


def test_separated_blobs_are_recovered():
    values = blobs(3, [0, 10, 25, 40], 400, 1.0)
    truth = np.repeat(np.arange(4), 400)
    gm = GaussianMixture(4, random_state=0).fit(values.reshape(-1, 1)).predict(values.reshape(-1, 1))
    assert adjusted_rand_score(core.cluster_gmm(values, 4), gm) >= 0.99
    assert adjusted_rand_score(core.cluster_kmeans(values, 4), truth) >= 0.99


def test_gmm_follows_the_spread_of_its_components():
    # A narrow and a wide component: the mixture's boundary is not the midpoint that k-means draws.
    rng = np.random.default_rng(4)
    values = np.concatenate([rng.normal(0, 0.5, 3000), rng.normal(4, 3, 3000)])
    theirs = GaussianMixture(2, random_state=0).fit(values.reshape(-1, 1)).predict(values.reshape(-1, 1))
    assert adjusted_rand_score(core.cluster_gmm(values, 2), theirs) >= 0.95
    assert adjusted_rand_score(core.cluster_kmeans(values, 2), theirs) < 0.7


@pytest.mark.parametrize("fit", [core.cluster_kmeans, core.cluster_gmm])
def test_value_fits_accept_sequences_and_repeat_from_a_seed(fit):
    values = blobs(6, [0, 3, 9], 300, 1.2)
    labels = fit(values, 3, seed=123)
    assert fit(values.tolist(), 3, seed=123) == labels
    assert fit(tuple(values.astype(np.float32)), 3, seed=123) == labels
    assert fit(values, 3, seed=123) == labels
    assert fit(list(values[:3]), 3) in ([0, 1, 2], [0, 2, 1], [1, 0, 2], [1, 2, 0], [2, 0, 1], [2, 1, 0])


def test_fits_do_not_depend_on_the_thread_count():
    code = """
        import numpy as np, pyarrow as pa, korvane._core as core
        rng = np.random.default_rng(2)
        v = np.concatenate([rng.lognormal(0, 1, 40000), rng.normal(9, 2, 30000)])
        w = rng.gamma(2.0, 1.0, 70000)
        print(core.cluster_kmeans(v, 6, seed=5))
        print(core.cluster_gmm(v, 4, seed=5))
        print(bytes(pa.array(core.cluster_standardized_kmeans_arrow(pa.array(v), pa.array(w), 5, n_init=2)).buffers()[1]).hex())
    """
    assert run_python(code, threads=1) == run_python(code, threads=8)


def test_standardized_errors_in_order():
    f64 = lambda v: pa.array(v, pa.float64())  # noqa: E731
    nan = float("nan")
    cases = [
        ((pa.array([1, 2, 3]), f64([1.0, None])), "expected float64 Arrow array for first"),
        ((f64([1.0, None]), pa.array([1, 2, 3])), "Arrow array for first must not contain nulls"),
        ((f64([1.0, 2.0, 3.0]), pa.array([1, 2, 3])), "expected float64 Arrow array for second"),
        ((f64([1.0, 2.0, 3.0]), f64([1.0, None, 3.0])), "Arrow array for second must not contain nulls"),
        ((f64([nan, 2.0]), f64([1.0])), "first and second must have the same length"),
        ((f64([nan, 2.0]), f64([1.0, 2.0])), "need at least 3 samples, got 2"),
        ((f64([nan, 2.0]), f64([1.0, 2.0]), 0), "n_clusters cannot be 0"),
        ((f64([]), f64([]), 0), "n_clusters cannot be 0"),
        ((f64([1.0, 2.0, nan]), f64([1.0, 2.0, 3.0])), "features must be finite"),
        ((f64([1.0, 2.0, 3.0]), f64([1.0, -math.inf, 3.0])), "features must be finite"),
        ((f64([1e308, 1e308, 1e308]), f64([1.0, 2.0, 3.0])),
         "features are too large to standardize: their statistics overflow"),
        ((f64([1e200, -1e200, 0.0]), f64([1.0, 2.0, 3.0])),
         "features are too large to standardize: their statistics overflow"),
    ]
    for args, message in cases:
        with pytest.raises(ValueError) as err:
            core.cluster_standardized_kmeans_arrow(*args)
        assert str(err.value) == message
    with pytest.raises(TypeError, match="^argument 'n_clusters'"):
        core.cluster_standardized_kmeans_arrow(f64([1.0]), f64([1.0]), "3")
    with pytest.raises(OverflowError):
        core.cluster_standardized_kmeans_arrow(f64([1.0]), f64([1.0]), n_init=-1)


VALUE_FIT_TEXTS = {
    core.cluster_kmeans: ("Invalid hyperparameter: {}", "n_clusters cannot be 0",
                          "tolerance must be greater than 0", "max_n_iterations cannot be 0",
                          "Fitting failed: No inertia improvement (-inf)"),
    core.cluster_gmm: ("Invalid value encountered: {}", "`n_clusters` cannot be 0!",
                       "`tolerance` must be greater than 0!", "`max_n_iterations` cannot be 0!",
                       "Initial KMeans failed: No inertia improvement (-inf)"),
}


@pytest.mark.parametrize("fit", [core.cluster_kmeans, core.cluster_gmm])
def test_value_fit_errors(fit):
    form, no_clusters, tolerance, no_iterations, failed = VALUE_FIT_TEXTS[fit]
    smallest_rounding_to_zero = 2.0**-150  # as a 32-bit float it rounds to 0
    values = [0.0, 1.0, 5.0, 6.0]
    cases = [
        (([],), "need at least 3 samples, got 0"),
        (([1.0, 2.0], 3, 300, 0.0), "need at least 3 samples, got 2"),
        (([], 0, 0, -1.0), form.format(no_clusters)),
        ((values, 0, 0, 0.0), form.format(no_clusters)),
        ((values, 2, 0, 0.0), form.format(tolerance)),
        ((values, 2, 10, -1.0), form.format(tolerance)),
        ((values, 2, 10, 1e-46), form.format(tolerance)),
        ((values, 2, 10, smallest_rounding_to_zero), form.format(tolerance)),
        ((values, 2, 0, 1e-4), form.format(no_iterations)),
        (([0.0, math.nan, 1.0, 2.0], 2), failed),
        (([0.0, math.inf, 1.0, 2.0], 2), failed),
        (([0.0, -math.inf, 1.0], 1), failed),
        (([0.0, 1e39, 1.0, 2.0], 2), failed),  # beyond the 32-bit range
    ]
    for args, message in cases:
        with pytest.raises(ValueError) as err:
            fit(*args)
        assert str(err.value) == message
    for tol in (math.nan, math.nextafter(smallest_rounding_to_zero, 1.0), 1e-45):
        assert sorted(set(fit(values, 2, 5, tol))) == [0, 1]
    with pytest.raises(TypeError, match="^argument 'values'"):
        fit("0.5 1.5 2.5")
    with pytest.raises(TypeError, match="^argument 'values'"):
        fit(np.zeros((4, 2)))
    with pytest.raises(TypeError, match="^argument 'values'"):
        fit([1.0, "x", 2.0])


def test_gmm_collapsed_components_are_ill_defined():
    # Equal values leave k-means with empty clusters, whose components cannot be evaluated.
    with pytest.raises(ValueError) as err:
        core.cluster_gmm([4.0] * 10, 3)
    assert str(err.value) == LINALG + "component 1 has no samples"
    assert core.cluster_gmm([4.0] * 10, 1) == [0] * 10
    assert core.cluster_kmeans([4.0] * 10, 3) == [0] * 10
