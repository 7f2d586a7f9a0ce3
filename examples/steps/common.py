"""Small helpers shared by the quickstart's steps."""

import time

import numpy as np


def best_of(fn, repeat=3):
    """The shortest of `repeat` timed calls, and the last result."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def tail_exponent(values, xmin):
    """Maximum-likelihood exponent of a power-law tail above xmin."""
    tail = values[values >= xmin]
    return 1.0 + len(tail) / np.log(tail / xmin).sum()


def log_histogram(ax, values, label, unit):
    """A log-binned probability density on log-log axes."""
    values = values[values > 0]
    bins = np.logspace(np.log10(values.min()), np.log10(values.max()), 40)
    density, edges = np.histogram(values, bins=bins, density=True)
    centres = np.sqrt(edges[:-1] * edges[1:])
    ax.loglog(centres[density > 0], density[density > 0], "o", markersize=3)
    ax.set_xlabel(f"{label} ({unit})")
    ax.set_ylabel("probability density")
    ax.set_title(f"P({label})")
