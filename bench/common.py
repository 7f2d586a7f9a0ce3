"""Timing helpers for the benchmarks: best of several runs, ratios against peers."""

import os
import pathlib
import subprocess
import sys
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


def best_seconds_at_threads(setup, call, threads, repeat=5):
    """best_seconds of the expression `call` after the statements `setup`, in a fresh interpreter
    (started in bench/) whose pool has `threads` threads."""
    code = f"{setup}\nfrom common import best_seconds\nprint(best_seconds(lambda: {call}, repeat={repeat}))"
    env = {**os.environ, "KORVANE_NUM_THREADS": str(threads)}
    done = subprocess.run([sys.executable, "-c", code], cwd=pathlib.Path(__file__).parent, env=env,
                          capture_output=True, text=True, check=True)
    return float(done.stdout.split()[-1])
