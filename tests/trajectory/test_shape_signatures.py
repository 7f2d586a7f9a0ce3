"""trajectory_shape_signatures against a transcription with the math module, and
cluster_trajectory_shape_signatures against a brute-force transcription in single precision
and against scikit-learn's DBSCAN."""
import bisect
import math

import numpy as np
import pytest
from scipy.spatial.distance import pdist
from sklearn.cluster import DBSCAN
from support import reference_km
from threadpoolctl import threadpool_limits

import korvane._core as core

STRIDED_MESSAGE = "The given array is not contiguous or is misaligned."
TOO_SHORT = "a trajectory needs at least 2 points to compute a shape signature"


def a(values):
    return np.asarray(values, dtype=np.float64)


def reference_signature(lats, lngs, depth):
    """The signature step by step: cumulative lengths, samples by bisection, interpolation in degrees."""
    cum = [0.0]
    for i in range(1, len(lats)):
        cum.append(cum[-1] + reference_km(lats[i - 1], lngs[i - 1], lats[i], lngs[i]))
    length = cum[-1]
    out = []
    for k in range(1, depth + 1):
        if not length > 0:
            out += [0.0] * k
            continue
        samples = []
        for j in range(k + 1):
            target = (length * j) / k
            m = bisect.bisect_left(cum, target)
            if m == 0:
                samples.append((lats[0], lngs[0]))
            elif m == len(cum):
                samples.append((lats[-1], lngs[-1]))
            else:
                lo, hi = cum[m - 1], cum[m]
                f = (target - lo) / (hi - lo) if lo < hi else 0.0
                samples.append((lats[m - 1] + f * (lats[m] - lats[m - 1]), lngs[m - 1] + f * (lngs[m] - lngs[m - 1])))
        out += [reference_km(*samples[j], *samples[j + 1]) / length for j in range(k)]
    return out


def signatures(trajectories, depth):
    out = core.trajectory_shape_signatures([(a(la), a(ln)) for la, ln in trajectories], depth)
    assert out.dtype == np.float64 and out.ndim == 1
    return out


def test_documented_cases():
    assert signatures([], 0).size == 0
    assert signatures([], 2**64 - 1).size == 0
    line = signatures([([0, 0, 0], [0, 1, 2])], 2)
    np.testing.assert_allclose(line, [1.0, 0.5, 0.5], rtol=1e-12)
    diagonal = signatures([([0, 1], [0, 1])], 3)
    assert diagonal[0] == 1.0
    np.testing.assert_allclose(diagonal[1:3], 0.5, rtol=1e-3)
    np.testing.assert_allclose(diagonal[3:], 1 / 3, rtol=1e-3)
    assert all(v != 0.5 for v in diagonal[1:3]) and all(v != 1 / 3 for v in diagonal[3:])
    # A closed loop comes back to its start: level 1 is about 0.
    loop = signatures([([0, 0, 1, 1, 0], [0, 1, 1, 0, 0])], 1)
    assert abs(loop[0]) < 1e-12


@pytest.mark.parametrize("lats, lngs", [
    ([5, 5, 5], [7, 7, 7]),                 # coincident points: no travelled length
    ([0, math.nan, 1], [0, 1, 2]),          # NaN: the length is NaN
    ([0, 1, 2], [0, math.inf, 2]),          # an infinity: the length is NaN too
])
def test_no_positive_length_gives_zeros(lats, lngs):
    assert signatures([(lats, lngs)], 4).tolist() == [0.0] * 10


def test_duplicate_points_change_nothing():
    lats, lngs = [48.1, 48.2, 48.25, 48.4], [11.5, 11.6, 11.4, 11.45]
    doubled = signatures([([48.1, 48.2, 48.2, 48.25, 48.4, 48.4], [11.5, 11.6, 11.6, 11.4, 11.45, 11.45])], 5)
    assert doubled.tobytes() == signatures([(lats, lngs)], 5).tobytes()


def random_trajectories(seed, count):
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(count):
        n = int(rng.integers(2, 40))
        steps = rng.normal(0, 0.01, (n, 2))
        steps[rng.random(n) < 0.1] = 0.0  # pauses: zero-length segments
        start = rng.uniform([-60, -180], [60, 180])
        track = start + np.cumsum(steps, axis=0)
        out.append((track[:, 0].copy(), track[:, 1].copy()))
    return out


@pytest.mark.parametrize("depth", [1, 2, 5, 9])
def test_same_bits_as_the_transcription(depth):
    trajectories = random_trajectories(depth, 60)
    got = core.trajectory_shape_signatures(trajectories, depth)
    expected = [v for lats, lngs in trajectories for v in reference_signature(lats.tolist(), lngs.tolist(), depth)]
    assert got.tobytes() == a(expected).tobytes()


VALID = (a([0, 1]), a([0, 1]))
SIGNATURE_ERRORS = [
    # (trajectories, depth, exception, message); "^" marks a prefix.
    (5, 2, TypeError, "^argument 'trajectories'"),
    ("ab", 2, TypeError, "^argument 'trajectories'"),
    ([[a([0, 1]), a([0, 1])]], 2, TypeError, "^argument 'trajectories'"),
    ([VALID, (a([0, 1]), [0, 1])], 2, TypeError, "^argument 'trajectories'"),
    ([(a([0, 1]), np.array([0, 1], np.float32))], 2, TypeError, "^argument 'trajectories'"),
    ([(np.zeros((2, 1)), a([0, 1]))], 2, TypeError, "^argument 'trajectories'"),
    ([VALID, (a([0, 1]), a([0, 1]), a([0, 1]))], 2, ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ([(a([0, 1]),)], 2, ValueError, "expected tuple of length 2, but got tuple of length 1"),
    ([VALID], -1, OverflowError, None),
    ([VALID], 1.5, TypeError, "^argument 'depth'"),
    # Conversion before contiguity: the bad item after the strided one is reported.
    ([(a([0, 1, 2, 3])[::2], a([0, 1])), [VALID]], 2, TypeError, "^argument 'trajectories'"),
    ([VALID, (a([0, 1, 2, 3])[::2], a([0, 1]))], 2, TypeError, STRIDED_MESSAGE),
    ([(a([0, 1, 2]), a([0, 1]))], 2, ValueError, "lats and lngs must have the same length"),
    ([(a([0, 1, 2]), a([0, 1]))], 0, ValueError, "lats and lngs must have the same length"),
    ([VALID, (a([0]), a([0]))], 2, ValueError, TOO_SHORT),
    ([(a([]), a([]))], 2, ValueError, TOO_SHORT),
    ([VALID], 0, ValueError, "depth must be >= 1"),
    # The lowest failing index is reported, whatever the pool's order.
    ([VALID, (a([0]), a([0])), (a([0, 1]), a([0]))], 2, ValueError, TOO_SHORT),
    ([VALID, (a([0, 1]), a([0])), (a([0]), a([0]))], 2, ValueError, "lats and lngs must have the same length"),
]


@pytest.mark.parametrize("trajectories, depth, kind, message", SIGNATURE_ERRORS)
def test_signature_errors(trajectories, depth, kind, message):
    with pytest.raises(kind) as info:
        core.trajectory_shape_signatures(trajectories, depth)
    if message is not None and message.startswith("^"):
        assert str(info.value).startswith(message[1:])
    elif message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize("count, depth", [(1, 2**64 - 1), (1, 2**33), (1, 2**31), (3, 2**32 - 1)])
def test_signature_size_too_large_is_memory_error(count, depth):
    with pytest.raises(MemoryError):
        core.trajectory_shape_signatures([VALID] * count, depth)


def test_signatures_same_for_thread_counts(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib
        import numpy as np
        import korvane._core as core
        rng = np.random.default_rng(3)
        trajectories = [tuple(np.cumsum(rng.normal(0, 0.01, (2, int(n))), axis=1)) for n in rng.integers(2, 300, 3000)]
        print(hashlib.sha256(core.trajectory_shape_signatures(trajectories, 6).tobytes()).hexdigest())
        bad = list(trajectories)
        bad[1700] = (np.zeros(1), np.zeros(1))
        bad[2900] = (np.zeros(3), np.zeros(2))
        try:
            core.trajectory_shape_signatures(bad, 6)
        except ValueError as e:
            print(e)
    """)


# Clustering.

def reference_dbscan(flat, row_length, epsilon, min_cluster_size):
    """The scan and queue over brute-force neighbourhoods, distances in float32 summed in column order."""
    rows = np.asarray(flat, np.float64).reshape(-1, row_length).astype(np.float32)
    radius = np.float32(epsilon)
    r2 = radius * radius
    n = len(rows)

    def neighbours(i):
        total = np.zeros(n, np.float32)
        for d in range(row_length):
            t = rows[:, d] - rows[i, d]
            total = total + t * t
        return np.flatnonzero(total <= r2)

    labels = [-1] * n
    queued = [False] * n
    cluster = 0
    for i in range(n):
        if labels[i] != -1:
            continue
        near = neighbours(i)
        if len(near) < min_cluster_size:
            continue
        queue = [j for j in near if j != i and labels[j] == -1]
        for j in queue:
            queued[j] = True
        labels[i] = cluster
        while queue:
            p = queue.pop(0)
            queued[p] = False
            labels[p] = cluster
            near = neighbours(p)
            if len(near) >= min_cluster_size:
                for j in near:
                    if j != p and labels[j] == -1 and not queued[j]:
                        queued[j] = True
                        queue.append(j)
        cluster += 1
    return labels


def cluster(rows, epsilon, min_cluster_size):
    rows = np.asarray(rows, np.float64)
    out = core.cluster_trajectory_shape_signatures(rows.ravel(), rows.shape[1], epsilon, min_cluster_size)
    assert out.dtype == np.int64
    return out.tolist()


# A border row (row 0) within reach of two clusters, with too few neighbours of its own.
BORDER = [(0, 0), (1, 0), (1.5, 0), (1.5, 0.1), (2, 0), (-1, 0), (-1.5, 0), (-1.5, 0.1), (-2, 0)]


@pytest.mark.parametrize("rows, epsilon, min_cluster_size, expected", [
    ([[0.2, 0.3], [0.2, 0.3], [5.0, 5.0]], 0.1, 2, [0, 0, -1]),
    ([[0.2, 0.3]], 10.0, 2, [-1]),
    ([[0.0], [0.5]], 0.5, 2, [0, 0]),                                  # a distance of exactly epsilon
    ([[0.0], [0.50000001]], 0.5, 2, [0, 0]),                           # equal after rounding to f32
    ([[0.0], [0.50001]], 0.5, 2, [-1, -1]),
    ([[1.0], [1.0 + 1e-12], [3.0]], 1e-30, 2, [0, 0, -1]),             # equal in single precision
    (BORDER, 1.05, 4, [0, 0, 0, 0, 0, 1, 1, 1, 1]),
    (BORDER[:1] + BORDER[5:] + BORDER[1:5], 1.05, 4, [0, 0, 0, 0, 0, 1, 1, 1, 1]),
    ([[9.0], [0.0], [0.1], [9.1], [0.2]], 0.15, 2, [0, 1, 1, 0, 1]),   # numbered by their first core row
    ([[0.0], [1.0], [2.0], [3.0]], 1e39, 4, [0, 0, 0, 0]),             # a radius beyond single precision
])
def test_clustering_cases(rows, epsilon, min_cluster_size, expected):
    assert cluster(rows, epsilon, min_cluster_size) == expected


def grid_rows(seed, n, dim):
    """Rows on a coarse grid: many distances fall exactly on the radius."""
    rng = np.random.default_rng(seed)
    centres = rng.integers(0, 40, (5, dim))
    rows = centres[rng.integers(0, 5, n)] + rng.integers(-2, 3, (n, dim))
    noise = rng.random(n) < 0.15
    rows[noise] = rng.integers(-50, 90, (noise.sum(), dim))
    return rows * 0.25


@pytest.mark.parametrize("seed, n, dim, epsilon, min_cluster_size", [
    (0, 400, 1, 0.25, 3),
    (1, 500, 3, 0.5, 4),
    (2, 600, 6, 0.75, 5),
    (3, 300, 10, 1.0, 2),
    (4, 700, 2, 0.3535533905932738, 6),
])
def test_clustering_matches_the_transcription(seed, n, dim, epsilon, min_cluster_size):
    rows = grid_rows(seed, n, dim)
    expected = reference_dbscan(rows.ravel(), dim, epsilon, min_cluster_size)
    assert len(set(expected)) > 3 and -1 in expected
    assert cluster(rows, epsilon, min_cluster_size) == expected


@pytest.mark.parametrize("seed, dim, epsilon, min_cluster_size", [(5, 3, 0.08, 5), (6, 10, 0.12, 4), (7, 2, 0.05, 8)])
def test_clustering_matches_scikit_learn(seed, dim, epsilon, min_cluster_size):
    # Blobs and noise, with no pair near the radius, so that single and double precision agree.
    rng = np.random.default_rng(seed)
    centres = rng.uniform(0, 1, (6, dim))
    rows = np.concatenate([centres[rng.integers(0, 6, 700)] + rng.normal(0, 0.02, (700, dim)),
                           rng.uniform(0, 1, (150, dim))])
    rows = rows[rng.permutation(len(rows))]
    near_radius = np.abs(pdist(rows) - epsilon) < 1e-5
    rows = rows[~np.isin(np.arange(len(rows)), np.triu_indices(len(rows), 1)[0][near_radius])]
    with threadpool_limits(1):
        expected = DBSCAN(eps=epsilon, min_samples=min_cluster_size).fit(rows).labels_
    assert len(set(expected)) > 3 and -1 in expected
    assert cluster(rows, epsilon, min_cluster_size) == expected.tolist()


CLUSTER_ERRORS = [
    # (flat, signature_len, epsilon, min_cluster_size, exception, message); "^" marks a prefix.
    (a([]), 3, 0.0, 0, None, []),
    (a([]), 0, 1.0, 2, ValueError, "flat_signatures length must be a multiple of signature_len"),
    (a([1, 2, 3, 4, 5]), 3, 1.0, 2, ValueError, "flat_signatures length must be a multiple of signature_len"),
    (a([1, 2]), 0, 1.0, 2, ValueError, "flat_signatures length must be a multiple of signature_len"),
    (a([1, 2]), 1, 1.0, 1, ValueError, "min_cluster_size must be >= 2"),
    (a([1, 2]), 1, 0.0, 2, ValueError, "epsilon must be > 0"),
    (a([1, 2]), 1, -1.0, 2, ValueError, "epsilon must be > 0"),
    (a([1, 2]), 1, math.nan, 2, ValueError, "epsilon must be > 0"),
    (a([1, 2]), 1, 1e-46, 2, ValueError, "tolerance must be greater than 0"),
    (a([1, math.nan]), 1, 1e-46, 2, ValueError, "tolerance must be greater than 0"),
    (a([1, math.nan]), 1, 1.0, 2, ValueError, "flat_signatures must be finite in single precision"),
    (a([1, -math.inf]), 1, 1.0, 2, ValueError, "flat_signatures must be finite in single precision"),
    (a([1, 1e39]), 1, 1.0, 2, ValueError, "flat_signatures must be finite in single precision"),
    (a([1, 3e38]), 1, 1.0, 2, None, [-1, -1]),
    (a([0, 1, 2, 3])[::2], 1, 1.0, 2, TypeError, STRIDED_MESSAGE),
    (a([0, 1, 2, 3])[::2], 0, 1.0, 2, TypeError, STRIDED_MESSAGE),
    (np.zeros((2, 2)), 2, 1.0, 2, TypeError, "^argument 'flat_signatures'"),
    ([1.0, 2.0], 1, 1.0, 2, TypeError, "^argument 'flat_signatures'"),
    (np.array([1, 2], np.float32), 1, 1.0, 2, TypeError, "^argument 'flat_signatures'"),
    (a([1, 2]), -1, 1.0, 2, OverflowError, None),
    (a([1, 2]), 1, "1.0", 2, TypeError, "^argument 'epsilon'"),
    (a([1, 2]), 1, 1.0, -2, OverflowError, None),
    (a([1, 2]), 1, 1.0, 2.0, TypeError, "^argument 'min_cluster_size'"),
]


@pytest.mark.parametrize("flat, signature_len, epsilon, min_cluster_size, kind, message", CLUSTER_ERRORS)
def test_clustering_errors(flat, signature_len, epsilon, min_cluster_size, kind, message):
    if kind is None:
        assert core.cluster_trajectory_shape_signatures(flat, signature_len, epsilon, min_cluster_size).tolist() == message
        return
    with pytest.raises(kind) as info:
        core.cluster_trajectory_shape_signatures(flat, signature_len, epsilon, min_cluster_size)
    if message is not None and message.startswith("^"):
        assert str(info.value).startswith(message[1:])
    elif message is not None:
        assert str(info.value) == message


def test_keywords_and_text_signatures():
    assert core.trajectory_shape_signatures.__text_signature__ == "(trajectories, depth)"
    assert (core.cluster_trajectory_shape_signatures.__text_signature__
            == "(flat_signatures, signature_len, epsilon, min_cluster_size)")
    flat = core.trajectory_shape_signatures(depth=2, trajectories=[VALID, VALID])
    labels = core.cluster_trajectory_shape_signatures(min_cluster_size=2, epsilon=0.1, signature_len=3,
                                                      flat_signatures=flat)
    assert labels.tolist() == [0, 0]
