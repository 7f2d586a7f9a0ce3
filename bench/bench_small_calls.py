"""Small calls, this build against earlier ones: the cost of a call beyond its work.

The simulators: EPR and GeoSim (NumPy and Arrow forms) with nothing to simulate (the end before the
start) and EPR with one agent over one day, against 410dcc8 (before the charge bounded the rows of
horizons short against the waits and followed the sampler's own arithmetic) and 6008466 (before it
counted GeoSim's rewalked waits and the sampler's grid where its roundings decide). The charge of the
waits' law: EPR with one agent over one second under laws whose xmin is under a second, and EPR with
2^40 agents over an hour (refused, after the law) under laws of long tails, against the same call
under a law whose xmin is 30 minutes (whose rows are bounded without the law), in this build, in
6008466 and in 410dcc8; EPR with one agent over one second and over one day under laws whose xmin is
a second or more and whose tails are long against it, which 6008466 evaluated on every call. The laws
at the edges of the doubles: the charge of each law of the tests' grid (2^62 agents over 10 s,
refused), in this build and in 6008466 (410dcc8 never returns from some). Other functions: scalar
and small calls, and calls whose lists are converted (floats, floats ending in an int, numpy.float64
items, ints, which c134634 took each through __index__, and bools), against c134634 (before
references were dropped only by a thread holding the interpreter lock).

Each build runs in its own process, six times, alternating; the figure is the best time per call of
the six (each the best of five loops of about 50 ms): calls of a microsecond vary by a tenth from one
process to the next.
"""

from common import json_of_process, stage_of_commit

BUILDS = {"410dcc8": "simulators", "6008466": "simulators", "c134634": "other functions"}
# The simulators' figures against these builds, the other functions' against the last.
SIMULATOR_BUILDS = ("6008466", "410dcc8")

CALLS = r"""
import json, sys, time
import numpy as np, pyarrow as pa
import korvane._core as core

ONE_SECOND, REFUSED_HOUR, ONE_DAY = sys.argv[1:4]

DAY = 86_400
lat, lng, rel = np.linspace(45.0, 46.0, 4), np.linspace(7.0, 8.0, 4), np.ones(4)
epr = dict(rho=0.6, gamma=0.21, beta=0.8, tau=17.0, xmin=0.5, deterrence_type="power_law", deterrence_arg=-2.0,
           origin_exp=1.0, destination_exp=1.0, random_state=11)
starts, neighbors = np.array([0, 0], dtype=np.int64), np.array([], dtype=np.int64)
geosim = dict(rho=0.6, gamma=0.21, alpha=0.5, beta=0.8, tau=17.0, xmin=2.0, indipendency_window_s=3_600,
              dt_update_mob_sim_s=6 * 3_600, master_seed=3)
arrow_lat, arrow_lng, arrow_rel = pa.array(lat), pa.array(lng), pa.array(rel)
arrow_starts, arrow_neighbors = pa.array(starts), pa.array(neighbors)
points = np.random.default_rng(1).uniform(40.0, 50.0, 100)
long_list = np.random.default_rng(2).uniform(40.0, 50.0, 1_000_000).tolist()
venues = np.random.default_rng(3).integers(0, 50, 100_000).tolist()
times, user_ends = np.arange(100_000, dtype=np.float64).tolist(), pa.array([100_000], type=pa.uint64())
ending_in_int = long_list[:-1] + [45]
numpy_floats = list(np.random.default_rng(4).uniform(40.0, 50.0, 100_000))
flags = (np.random.default_rng(5).random(100_000) < 0.5).tolist()
flag_ends = pa.array(np.arange(100, 100_001, 100), type=pa.uint64())
small = pa.array([3, 1, 3, 2])
purposes = pa.chunked_array([["HOME", "WORK", "HOME"]])

# (xmin, tau) in hours and beta: the law of the reference call, then laws whose xmin is 0.36 s (the
# 0.54 s law's is), with proposals' scales of 7.2 to 8.3 s and a minute, and one whose xmin is 0.9 s
# under a steep power law (beta 5); all accept a draw in at most a few hundred attempts and step the
# clock within a few waits, so that the charge, not the waits, makes the difference.
laws = {
    "xmin 30 min": (0.5, 17.0, 0.8),
    "0.54 s law": (1e-4, 1e-4, 0.8),
    "tau 7.2 s": (1e-4, 7.2 / 3600, 0.8),
    "tau 7.6 s": (1e-4, 7.6 / 3600, 0.8),
    "tau 7.6 s, beta 0": (1e-4, 7.6 / 3600, 0.0),
    "tau 7.6 s, beta -0.5": (1e-4, 7.6 / 3600, -0.5),
    "tau 8.3 s": (1e-4, 2.3e-3, 0.8),
    "tau 1 min": (1e-4, 1 / 60, 0.8),
    "xmin 0.9 s, tau 7.6 s, beta 5": (2.5e-4, 7.6 / 3600, 5.0),
}


def one_second(xmin, tau, beta, end_ts=1):
    law = dict(epr, xmin=xmin, tau=tau, beta=beta)
    return lambda: core.model_epr_simulate_agents(lat, lng, rel, start_ts=0, end_ts=end_ts, n_agents=1, **law)


# (xmin, tau) in hours and beta: laws whose xmin is a second or more, so that a step of xmin's whole seconds
# bounds the rows, with tails long enough against xmin that (1 + tau / xmin)^-(1 + beta) is under 10^-6 (what
# 6008466 asked of a law before it left the law out): over one second and over one day, the last one wait long.
over_a_second = {
    "xmin 30 min": (0.5, 17.0, 0.8),
    "xmin 10 s, tau 17 h, beta 0.8": (10 / 3600, 17.0, 0.8),
    "xmin 3.6 s, tau 1 h, beta 1": (1e-3, 1.0, 1.0),
    "xmin 1 h, tau 100 h, beta 2": (1.0, 100.0, 2.0),
    "xmin 1 h, tau 20 h, beta 4": (1.0, 20.0, 4.0),
    "xmin 100 h, tau 1000 h, beta 2": (100.0, 1000.0, 2.0),
}


# (xmin, tau) in hours and beta: laws whose waits an hour cuts short (the tests' table).
long_tails = {
    "xmin 1 s, tau 100 h, beta 0.5": (1 / 3600, 100.0, 0.5),
    "xmin 3.6 s, tau 1000 h, beta 0.5": (1e-3, 1000.0, 0.5),
    "xmin 1 min, tau 1000 h, beta 0.2": (1 / 60, 1000.0, 0.2),
    "xmin 3.6 s, tau 17 h, beta 0.8": (1e-3, 17.0, 0.8),
}


def refused_hour(xmin, tau, beta):
    law = dict(epr, xmin=xmin, tau=tau, beta=beta)

    def call():
        try:
            core.model_epr_simulate_agents(lat, lng, rel, start_ts=0, end_ts=3_600, n_agents=2**40, **law)
        except MemoryError:
            pass
    return call


calls = {
    "EPR, nothing to simulate": lambda: core.model_epr_simulate_agents(
        lat, lng, rel, start_ts=DAY, end_ts=0, n_agents=1, **epr),
    "EPR (Arrow), nothing to simulate": lambda: core.model_epr_simulate_agents_arrow(
        arrow_lat, arrow_lng, arrow_rel, start_ts=DAY, end_ts=0, n_agents=1, **epr),
    "GeoSim, nothing to simulate": lambda: core.model_geosim_simulate_agents(
        lat, lng, starts, neighbors, start_ts=DAY, end_ts=0, n_agents=1, **geosim),
    "GeoSim (Arrow), nothing to simulate": lambda: core.model_geosim_simulate_agents_arrow(
        arrow_lat, arrow_lng, arrow_starts, arrow_neighbors, start_ts=DAY, end_ts=0, n_agents=1, **geosim),
    "EPR, one agent over one day": lambda: core.model_epr_simulate_agents(
        lat, lng, rel, start_ts=0, end_ts=DAY, n_agents=1, **epr),
    "haversine_km": lambda: core.haversine_km(45.0, 7.0, 46.0, 8.0),
    "factorize_arrow, 4 values": lambda: core.factorize_arrow(small),
    "jump_lengths_km, 100 points": lambda: core.jump_lengths_km(points, points),
    "encode_motif_purposes, 3 values": lambda: core.encode_motif_purposes(purposes),
    "SimplifyConfig()": lambda: core.SimplifyConfig(epsilon_km=0.2),
    "jump_lengths_km, lists of 10^6": lambda: core.jump_lengths_km(long_list, long_list),
    "cdr_visitation_stays, lists of 10^5": lambda: core.cdr_visitation_stays(venues, times, user_ends),
    "jump_lengths_km, 10^6 ending in an int": lambda: core.jump_lengths_km(ending_in_int, ending_in_int),
    "jump_lengths_km, 10^5 numpy.float64": lambda: core.jump_lengths_km(numpy_floats, numpy_floats),
    "cdr_trip_indices, 10^5 bools": lambda: core.cdr_trip_indices(flags, flag_ends),
    **{f"{ONE_SECOND}{name}": one_second(*law) for name, law in laws.items()},
    **{f"{REFUSED_HOUR}{name}": refused_hour(*law) for name, law in long_tails.items()},
    **{f"{ONE_SECOND}{name}": one_second(*law) for name, law in over_a_second.items() if name != "xmin 30 min"},
    **{f"{ONE_DAY}{name}": one_second(*law, end_ts=DAY) for name, law in over_a_second.items()},
}


def seconds_per_call(call):
    start, n = time.perf_counter(), 0
    while time.perf_counter() - start < 0.05:
        call()
        n += 1
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(n):
            call()
        best = min(best, (time.perf_counter() - start) / n)
    return best


print(json.dumps({name: seconds_per_call(call) for name, call in calls.items()}))
"""

# The charge of every law of the tests' grid of edges: 2^62 agents over 10 s, refused.
EDGE_CALLS = r"""
import json, math, sys, time
import numpy as np
import korvane._core as core

MAX = sys.float_info.max
values = [5e-324, 1e-310, 1e-300, math.nextafter(1 / MAX, 0), 1 / MAX, math.nextafter(1 / MAX, 1), 1e-4, 17.0,
          1e300, math.nextafter(MAX / 3600, 0), MAX / 3600, math.nextafter(MAX / 3600, math.inf), MAX]
betas = [-MAX, -1.0, -1 + 2**-53, 0.0, 1e-300, 1e-20, 0.8, 1e10, 1e306, MAX]
lat, lng, rel = np.linspace(45.0, 46.0, 4), np.linspace(7.0, 8.0, 4), np.ones(4)
times = {}
for xmin in values:
    for tau in values:
        for beta in betas:
            best = math.inf
            for _ in range(20):
                start = time.perf_counter()
                try:
                    core.model_epr_simulate_agents(lat, lng, rel, rho=0.6, gamma=0.21, xmin=xmin, tau=tau, beta=beta,
                        start_ts=0, end_ts=10, deterrence_type="power_law", deterrence_arg=-2.0, origin_exp=1.0,
                        destination_exp=1.0, n_agents=2**62, random_state=1)
                except (MemoryError, ValueError):
                    pass
                best = min(best, time.perf_counter() - start)
            times[repr((xmin, tau, beta))] = best
print(json.dumps(times))
"""

SIMULATORS = ["EPR, nothing to simulate", "EPR (Arrow), nothing to simulate", "GeoSim, nothing to simulate",
              "GeoSim (Arrow), nothing to simulate", "EPR, one agent over one day"]
ONE_SECOND = "EPR, 1 agent over 1 s, "
REFUSED_HOUR = "EPR, 2^40 agents over 1 h (refused), "
ONE_DAY = "EPR, 1 agent over 1 day, "
CHARGES = (ONE_SECOND, REFUSED_HOUR, ONE_DAY)
REFERENCE_LAW = ONE_SECOND + "xmin 30 min"


def main():
    stages = {commit: stage_of_commit(commit) for commit in BUILDS}
    stages = {commit: stage for commit, stage in stages.items() if stage is not None}
    names = [*stages, "now"]
    runs = {name: [] for name in names}
    for _ in range(6):
        for name in names:
            runs[name].append(json_of_process(["-c", CALLS, *CHARGES], stages.get(name)))
    best = {name: {call: min(r[call] for r in runs[name]) for call in runs[name][0]} for name in names}
    print("\nSmall calls (bench_small_calls.py): microseconds per call, each build in its own process six times, "
          "alternating, the best of the six")
    print(f"  {'call':<40} {'now':>10} {'earlier':>10} {'build':>8} {'now / earlier':>14}")
    for call, now in best["now"].items():
        if call.startswith(CHARGES):
            continue
        for earlier in SIMULATOR_BUILDS if call in SIMULATORS else ("c134634",):
            if earlier not in best:
                print(f"  {call:<40} {now * 1e6:>10.2f}")
                continue
            then = best[earlier][call]
            print(f"  {call:<40} {now * 1e6:>10.2f} {then * 1e6:>10.2f} {earlier:>8} {now / then:>13.2f}x")
    builds = [name for name in ("now", *SIMULATOR_BUILDS) if name in best]
    for prefix in CHARGES:
        print(f"\n  The charge of the waits' law: {prefix[:-2]}, microseconds per call and the ratio to "
              f"{REFERENCE_LAW}")
        print(f"  {'law':<34}" + "".join(f" {name:>10} {'ratio':>8}" for name in builds) +
              "".join(f" {'now / ' + name:>14}" for name in builds[1:]))
        for call in best["now"]:
            if call.startswith(prefix):
                cells = [f" {best[name][call] * 1e6:>10.2f} {best[name][call] / best[name][REFERENCE_LAW]:>7.1f}x"
                         for name in builds]
                cells += [f" {best['now'][call] / best[name][call]:>13.2f}x" for name in builds[1:]]
                print(f"  {call[len(prefix):]:<34}" + "".join(cells))
    edge_builds = [name for name in ("now", "6008466") if name in best]
    edges = {name: json_of_process(["-c", EDGE_CALLS], stages.get(name)) for name in edge_builds}
    print(f"\n  The charge of the {len(edges['now'])} laws of the tests' grid of edges (2^62 agents over 10 s, "
          "refused), microseconds per call (the best of 20) and the ratio to the reference law:")
    for name in edge_builds:
        ordered = sorted(edges[name].items(), key=lambda item: item[1])
        reference = best[name][REFERENCE_LAW]
        for label, share in (("median", 0.5), ("99th percentile", 0.99), ("slowest", 1.0)):
            law, seconds = ordered[min(len(ordered) - 1, int(share * len(ordered)))]
            print(f"  {name:<8} {label:<16} {seconds * 1e6:>10.1f} {seconds / reference:>7.1f}x   "
                  f"(xmin, tau, beta) = {law}")


if __name__ == "__main__":
    main()
