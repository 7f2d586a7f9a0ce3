"""Helpers shared by the tests."""

import math
import os
import subprocess
import sys
import textwrap


def run_python(code: str, threads: int | None = None, timeout: float = 600, env: dict | None = None) -> str:
    """Runs code in a fresh interpreter (optionally with KORVANE_NUM_THREADS and the variables of
    `env`) and returns its stdout; a run that takes longer than `timeout` seconds fails."""
    env = {**os.environ, **(env or {})}
    env.pop("KORVANE_NUM_THREADS", None)
    if threads is not None:
        env["KORVANE_NUM_THREADS"] = str(threads)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True,
                          text=True, timeout=timeout)
    if done.returncode != 0:
        raise AssertionError(f"subprocess failed ({done.returncode}):\n{done.stderr}")
    return done.stdout


# For run_python's env: the debug allocator overwrites freed memory, so a read of a freed object
# crashes the child instead of finding the old contents still there.
DEBUG_MALLOC = {"PYTHONMALLOC": "debug"}


DEG = 0.017453292519943295  # degrees to radians, as the module rounds it
RADIUS_M = 6371008.8


def reference_km(lat1, lon1, lat2, lon2):
    """The formula step by step, in the module's order of operations (same libm)."""
    phi1 = lat1 * DEG
    phi2 = lat2 * DEG
    dphi = (lat2 - lat1) * DEG
    dlambda = (lon2 - lon1) * DEG
    s1 = math.sin(dphi * 0.5)
    h1 = s1 * s1
    k = math.cos(phi2) * math.cos(phi1)
    s2 = math.sin(dlambda * 0.5)
    h = (s2 * s2) * k + h1
    h = min(h, 1.0) if not math.isnan(h) else h
    c = math.asin(math.sqrt(h))
    c2 = c + c
    return (c2 * RADIUS_M) / 1000.0
