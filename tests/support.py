"""Helpers shared by the tests."""

import os
import subprocess
import sys
import textwrap


def run_python(code: str, threads: int | None = None) -> str:
    """Runs code in a fresh interpreter (optionally with KORVANE_NUM_THREADS) and returns its stdout."""
    env = dict(os.environ)
    env.pop("KORVANE_NUM_THREADS", None)
    if threads is not None:
        env["KORVANE_NUM_THREADS"] = str(threads)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True,
                          text=True, timeout=600)
    if done.returncode != 0:
        raise AssertionError(f"subprocess failed ({done.returncode}):\n{done.stderr}")
    return done.stdout


