"""Timing helpers for the benchmarks: best of several runs, ratios against peers."""

import time


def best_seconds(fn, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def report(title, ours_name, ours_seconds, peers):
    """Prints one table row per peer: its time and how many times slower it is than ours."""
    print(f"\n{title}")
    print(f"  {ours_name:<40} {ours_seconds * 1000:10.2f} ms")
    for name, seconds in peers.items():
        print(f"  {name:<40} {seconds * 1000:10.2f} ms   ratio {seconds / ours_seconds:6.2f}x")
