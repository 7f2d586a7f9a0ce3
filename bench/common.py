"""Timing helpers for the benchmarks: best of several runs, ratios against peers."""

import ctypes
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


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


def stage_of_commit(commit):
    """A directory to put on PYTHONPATH for korvane as it was at `commit`: its sources taken from git,
    its _core built in Release once and kept under build/bench-history; None where that cannot be done
    (the reason printed)."""
    place = ROOT / "build" / "bench-history" / commit
    stage = place / "stage"
    if list(stage.glob("korvane/_core*.so")):
        return stage
    try:
        shutil.rmtree(place, ignore_errors=True)
        (place / "src").mkdir(parents=True)
        archive = subprocess.run(["git", "-C", str(ROOT), "archive", commit], capture_output=True, check=True)
        subprocess.run(["tar", "-x", "-C", str(place / "src")], input=archive.stdout, check=True)
        subprocess.run(["cmake", "-S", str(place / "src"), "-B", str(place / "build"), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DKORVANE_BUILD_PYTHON=ON", "-DKORVANE_BUILD_TESTS=OFF",
                        f"-DPython_EXECUTABLE={sys.executable}"], capture_output=True, check=True)
        subprocess.run(["cmake", "--build", str(place / "build"), "--target", "_core"], capture_output=True,
                       check=True)
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"\n(korvane at {commit} could not be built: {e})")
        return None
    shutil.copytree(place / "src" / "python" / "korvane", stage / "korvane")
    for module in (place / "build").glob("_core*.so"):
        shutil.copy(module, stage / "korvane")
    return stage


def json_of_process(arguments, stage):
    """The JSON object on the last line that `python arguments...` prints, run in a fresh interpreter
    with `stage` (see stage_of_commit) first on the module path; None: the korvane this process uses."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(([str(stage)] if stage else []) + [p for p in sys.path if p])
    done = subprocess.run([sys.executable, *arguments], env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout.splitlines()[-1])
