"""Calls from several Python threads at once, this build against earlier ones.

The pause: thread A factorizes 3 * 10^7 int64 values three times, thread B calls jump_lengths_km
(which keeps the interpreter lock) on 100 points in a loop, thread C runs pure Python and records
its longest pause between two steps; the figure is that pause as a share of A's call. A call
that waited for the pool holding the interpreter lock stopped C for as long as the call inside
ran.

The pipeline: 8 threads, each 12 rounds of factorize_arrow on 2 * 10^6 values, jump_lengths_km on
2 * 10^5 points and a pandas groupby; the best of three rounds.

The fork: a child forked with no call in flight times its first call (a small one, which in this
build starts the child's workers) and the radius of gyration of 10^5 users over 10^7 rows, against
its parent (bfa7ec2's child ran every call on its calling thread alone).

Each build runs in its own process, three times, alternating: 521cf65 (before calls took the
pool one at a time), bfa7ec2 (one at a time, waiting with the lock held) and this build; the fork
is not measured on 521cf65, whose children could hang.
"""

from common import json_of_process, stage_of_commit

BUILDS = {"521cf65": "calls handed over", "bfa7ec2": "waits with the lock"}

PAUSE = r"""
import json, threading, time
import numpy as np, pyarrow as pa
import korvane._core as core
values = pa.array(np.random.default_rng(1).integers(0, 2**40, 30_000_000))
lat, lng = np.random.default_rng(2).uniform(-60, 60, 100), np.random.default_rng(3).uniform(-170, 170, 100)
core.factorize_arrow(pa.array([1, 2]))
core.jump_lengths_km(lat, lng)
stop = threading.Event()
a_seconds, b_calls, longest = [], [0], [0.0]
def a():
    for _ in range(3):
        start = time.perf_counter()
        core.factorize_arrow(values)
        a_seconds.append(time.perf_counter() - start)
    stop.set()
def b():
    while not stop.is_set():
        core.jump_lengths_km(lat, lng)
        b_calls[0] += 1
def c():
    last = time.perf_counter()
    while not stop.is_set():
        now = time.perf_counter()
        longest[0] = max(longest[0], now - last)
        last = now
        sum(range(100))
threads = [threading.Thread(target=f) for f in (a, b, c)]
for t in threads:
    t.start()
for t in threads:
    t.join()
call = sum(a_seconds) / len(a_seconds)
print(json.dumps({"call": call, "pause": longest[0], "share": longest[0] / call, "b_calls": b_calls[0]}))
"""

PIPELINE = r"""
import json, threading, time
import numpy as np, pandas as pd, pyarrow as pa
import korvane._core as core
def work(seed, start):
    rng = np.random.default_rng(seed)
    values = pa.array(rng.integers(0, 100_000, 2_000_000))
    lat, lng = rng.uniform(-60, 60, 200_000), rng.uniform(-170, 170, 200_000)
    frame = pd.DataFrame({"k": rng.integers(0, 1000, 1_000_000), "x": rng.random(1_000_000)})
    start.wait()
    for _ in range(12):
        core.factorize_arrow(values)
        core.jump_lengths_km(lat, lng)
        frame.groupby("k")["x"].mean()
core.factorize_arrow(pa.array([1]))
rounds = []
for _ in range(3):
    start = threading.Barrier(9)
    threads = [threading.Thread(target=work, args=(s, start)) for s in range(8)]
    for t in threads:
        t.start()
    start.wait()
    began = time.perf_counter()
    for t in threads:
        t.join()
    rounds.append(time.perf_counter() - began)
print(json.dumps({"pipeline": min(rounds)}))
"""


FORK = r"""
import json, os, time
import numpy as np, pyarrow as pa
import korvane._core as core
rng = np.random.default_rng(1)
lat, lng = rng.uniform(-60, 60, 10_000_000), rng.uniform(-170, 170, 10_000_000)
ends = np.arange(100, 10_000_001, 100, dtype=np.uint64)
def best():
    times = []
    for _ in range(3):
        start = time.perf_counter()
        core.radius_of_gyration_presorted(lat, lng, ends)
        times.append(time.perf_counter() - start)
    return min(times)
parent = best()
small = pa.array([3, 1, 3])  # pyarrow's first array in a child takes a while of its own
read, write = os.pipe()
pid = os.fork()
if pid == 0:
    start = time.perf_counter()
    core.factorize_arrow(small)
    first = time.perf_counter() - start
    os.write(write, json.dumps({"first": first, "child": best()}).encode())
    os._exit(0)
os.waitpid(pid, 0)
print(json.dumps({**json.loads(os.read(read, 1000)), "parent": parent}))
"""


def measured(code, stage):
    return json_of_process(["-c", code], stage)


def main():
    stages = {commit: stage_of_commit(commit) for commit in BUILDS}
    stages = {commit: stage for commit, stage in stages.items() if stage is not None}
    names = [*stages, "now"]
    runs = {name: [] for name in names}
    forks = {name: [] for name in names if name != "521cf65"}
    for _ in range(3):
        for name in names:
            runs[name].append({**measured(PAUSE, stages.get(name)), **measured(PIPELINE, stages.get(name))})
            if name in forks:
                forks[name].append(measured(FORK, stages.get(name)))
    print("\nCalls from several Python threads (bench_threads.py); each build in its own process, three times, "
          "alternating; the worst pause share and the fewest B calls of the three, the best pipeline")
    print(f"  {'build':<30} {'A call (s)':>11} {'C pause (s)':>12} {'share':>6} {'B calls':>9} {'pipeline (s)':>13} "
          f"{'vs 521cf65':>11}")
    base = min(r["pipeline"] for r in runs["521cf65"]) if "521cf65" in runs else None
    for name in names:
        worst = max(runs[name], key=lambda r: r["share"])
        pipeline = min(r["pipeline"] for r in runs[name])
        label = f"{name} ({BUILDS[name]})" if name in BUILDS else "now"
        ratio = f"{pipeline / base:10.2f}x" if base else ""
        print(f"  {label:<30} {worst['call']:>11.2f} {worst['pause']:>12.3f} {worst['share']:>6.2f} "
              f"{min(r['b_calls'] for r in runs[name]):>9,} {pipeline:>13.2f} {ratio:>11}")
    print("\nA child forked with no call in flight (bench_threads.py): its first call, and the radius of gyration "
          "of 10^5 users over 10^7 rows in the child and in its parent (best of 3 in each of three processes)")
    print(f"  {'build':<30} {'first call (ms)':>16} {'child (ms)':>11} {'parent (ms)':>12} {'child/parent':>13}")
    for name, measures in forks.items():
        child, parent = min(m["child"] for m in measures), min(m["parent"] for m in measures)
        label = f"{name} ({BUILDS[name]})" if name in BUILDS else "now"
        print(f"  {label:<30} {max(m['first'] for m in measures) * 1000:>16.1f} {child * 1000:>11.1f} "
              f"{parent * 1000:>12.1f} {child / parent:>12.2f}x")


if __name__ == "__main__":
    main()
