"""Standardised two-feature k-means step by step with the math module, for oracles.

Every float operation happens in the order of the native kernel (sums in row order, squared
distances as (a0 - b0)^2 + (a1 - b1)^2), and the generator is the module's transcription, so the
labels agree bit for bit.
"""

import math

from reference_random import MASK, Xoshiro256pp


def standardized(column):
    n = len(column)
    total = 0.0
    for v in column:
        total += v
    mean = total / n
    squares = 0.0
    for v in column:
        e = v - mean
        squares += e * e
    std = math.sqrt(squares / n)
    return [0.0 if std == 0.0 else (v - mean) / std for v in column]


def squared_distance(p, c):
    a = p[0] - c[0]
    b = p[1] - c[1]
    return a * a + b * b


def seed_centres(z, k, g):
    """k-means++ with one candidate per centre; uniform draws when every weight is 0."""
    n = len(z)
    centres = [z[g.uniform_index_below(n)]]
    weights = [math.inf] * n
    while len(centres) < k:
        last = centres[-1]
        total = 0.0
        for i in range(n):
            d = squared_distance(z[i], last)
            if d < weights[i]:
                weights[i] = d
            total += weights[i]
        if total != 0.0:
            target = g.uniform_unit_f64_53bit() * total
            acc, chosen = 0.0, n - 1
            for i in range(n):
                acc += weights[i]
                if acc >= target:
                    chosen = i
                    break
        else:
            chosen = g.uniform_index_below(n)
        centres.append(z[chosen])
    return centres


def lloyd(z, centres, max_iter, threshold):
    """Labels of the last assignment and the inertia against the centres after the last update."""
    n, k = len(z), len(centres)
    labels = [0] * n
    for _ in range(max_iter):
        counts, sum0, sum1 = [0] * k, [0.0] * k, [0.0] * k
        for i, p in enumerate(z):
            best, label = math.inf, 0
            for j, c in enumerate(centres):
                d = squared_distance(p, c)
                if d < best:
                    best, label = d, j
            labels[i] = label
            counts[label] += 1
            sum0[label] += p[0]
            sum1[label] += p[1]
        largest = 0.0
        for j in range(k):
            if counts[j] > 0:
                moved = (sum0[j] / counts[j], sum1[j] / counts[j])
                m = squared_distance(centres[j], moved)
                if m > largest:
                    largest = m
                centres[j] = moved
        if largest <= threshold:
            break
    inertia = 0.0
    for i, p in enumerate(z):
        inertia += squared_distance(p, centres[labels[i]])
    return labels, inertia


def standardized_kmeans_runs(first, second, k, max_iter=300, tolerance=1e-4, seed=0, n_init=1):
    """(labels, inertia) of every run, run r drawing from the generator of seed + r."""
    z = list(zip(standardized(first), standardized(second)))
    runs = []
    for r in range(max(n_init, 1)):
        g = Xoshiro256pp((seed + r) & MASK)
        runs.append(lloyd(z, seed_centres(z, k, g), max_iter, tolerance * tolerance))
    return runs


def standardized_kmeans_labels(first, second, k, max_iter=300, tolerance=1e-4, seed=0, n_init=1):
    best = None
    for labels, inertia in standardized_kmeans_runs(first, second, k, max_iter, tolerance, seed, n_init):
        if best is None or inertia < best[1]:
            best = (labels, inertia)
    return best[0]
