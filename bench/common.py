"""Timing helpers for the benchmarks: best of several runs, ratios against peers."""

import ctypes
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


def status_mebibytes(field):
    """A size from /proc/self/status ("VmRSS:", "VmHWM:") in MiB."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field):
                return int(line.split()[1]) / 1024
    raise RuntimeError(f"no {field} in /proc/self/status")


def peak_above(fn):
    """(result, seconds, peak MiB) of fn(): the peak resident size during the call above the size
    before it (the peak is reset first, so earlier work in the process does not count, and the
    allocator first hands its free pages back, so that memory it kept from earlier work and
    reuses during the call counts too)."""
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")  # the peak resident size starts again from the current one
    before = status_mebibytes("VmRSS:")
    start = time.perf_counter()
    result = fn()
    seconds = time.perf_counter() - start
    return result, seconds, status_mebibytes("VmHWM:") - before
