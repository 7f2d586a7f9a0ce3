"""The pool under limits on threads, on a machine kept busy: a stress run outside `make test`.

While one process per processor keeps every core busy and starts and ends threads all the
time, it runs the child of test_failures.py (a user of its own whose limit on threads is the
process's own threads plus a headroom, KORVANE_NUM_THREADS=64, one call that engages every
worker, then the hooks' pool size) `--runs` times at each headroom, and then the whole of
test_failures.py and test_process.py (waiting callers, forks, exits) `--suite-runs` times. Every child must end normally with the one-thread
result; nothing may abort. Needs root (the children drop to users of their own).

    python3 tests/frame/stress_thread_limits.py [--runs 200] [--headrooms 1 2 10 100] [--suite-runs 100]
"""

import argparse
import collections
import multiprocessing
import os
import pathlib
import subprocess
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent))

from test_failures import POOL_CALL, POOL_IMPORTS  # noqa: E402

SUITES = [str(HERE / "test_failures.py"), str(HERE / "test_process.py")]


def churn(stop):
    """Keeps a core busy and starts and ends threads all the time."""
    while not stop.is_set():
        workers = [threading.Thread(target=sum, args=(range(2000),)) for _ in range(4)]
        for t in workers:
            t.start()
        x = 0
        for i in range(20_000):
            x += i * i
        for t in workers:
            t.join()


def child(headroom, uid):
    code = f"""
import os, resource
os.setgid({uid}); os.setuid({uid})
threads = len(os.listdir("/proc/self/task"))
resource.setrlimit(resource.RLIMIT_NPROC, (threads + {headroom}, threads + {headroom}))
"""
    env = dict(os.environ, KORVANE_NUM_THREADS="64", OPENBLAS_NUM_THREADS="1")
    return subprocess.run([sys.executable, "-c", POOL_IMPORTS + code + POOL_CALL], env=env,
                          capture_output=True, text=True, timeout=600)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--headrooms", type=int, nargs="+", default=[1, 2, 10, 100])
    parser.add_argument("--suite-runs", type=int, default=100)
    parser.add_argument("--parallel", type=int, default=4, help="children run at once, each as its own user")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root: the children drop to users of their own for a thread limit that applies")

    env = dict(os.environ, KORVANE_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    expected = subprocess.run([sys.executable, "-c", POOL_IMPORTS + POOL_CALL], env=env, capture_output=True,
                              text=True, check=True).stdout.split()[0]
    stop = multiprocessing.Event()
    loaders = [multiprocessing.Process(target=churn, args=(stop,)) for _ in range(os.cpu_count() or 1)]
    for p in loaders:
        p.start()
    failed = False
    try:
        print(f"{'headroom':>8} {'runs':>5} {'aborts':>6} {'other failures':>14} {'wrong':>5}  pool sizes")
        for headroom in args.headrooms:
            outcomes, sizes, lock = collections.Counter(), collections.Counter(), threading.Lock()
            pending = iter(range(args.runs))

            def worker(slot):
                uid = 3_500_000 + os.getpid() % 100_000 * 10 + slot
                for _ in pending:
                    done = child(headroom, uid)
                    with lock:
                        if done.returncode < 0 or "terminate called" in done.stderr:
                            outcomes["abort"] += 1
                            print(done.stderr.strip().splitlines()[-3:], file=sys.stderr)
                        elif done.returncode != 0:
                            outcomes["failure"] += 1
                            print(done.stderr.strip().splitlines()[-3:], file=sys.stderr)
                        else:
                            result, threads = done.stdout.split()
                            outcomes["ok" if result == expected else "wrong"] += 1
                            sizes[int(threads)] += 1

            runners = [threading.Thread(target=worker, args=(slot,)) for slot in range(args.parallel)]
            for t in runners:
                t.start()
            for t in runners:
                t.join()
            failed |= outcomes["ok"] != args.runs
            shown = ", ".join(f"{k}: {v}" for k, v in sorted(sizes.items()))
            print(f"{headroom:>8} {args.runs:>5} {outcomes['abort']:>6} {outcomes['failure']:>14} "
                  f"{outcomes['wrong']:>5}  {shown}", flush=True)

        passes = 0
        began = time.perf_counter()
        for run in range(args.suite_runs):
            done = subprocess.run([sys.executable, "-m", "pytest", *SUITES, "-q", "-x", "-p", "no:cacheprovider"],
                                  cwd=HERE.parent.parent, capture_output=True, text=True)
            if done.returncode != 0:
                print(f"the suites failed at run {run + 1}:\n{done.stdout[-3000:]}", file=sys.stderr)
                failed = True
                break
            passes += 1
        print(f"test_failures.py and test_process.py: {passes} of {args.suite_runs} runs in a row green "
              f"({time.perf_counter() - began:.0f} s)", flush=True)
    finally:
        stop.set()
        for p in loaders:
            p.join()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
