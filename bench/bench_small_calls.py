"""Small calls, this build against earlier ones: the cost of a call beyond its work.

The simulators: EPR and GeoSim (NumPy and Arrow forms) with nothing to simulate (the end before the
start) and EPR with one agent over one day, against 501bf13 (before the law of the waits' whole
seconds was summed over a gamma law). The charge of that law: EPR with one agent over one second
under laws whose xmin is under a second, against the same call under a law whose xmin is 30 minutes
(whose rows are bounded without the law), in this build and in 501bf13. Other functions: scalar and
small calls, and calls whose lists are converted (floats, floats ending in an int, numpy.float64
items, ints, which c134634 took each through __index__, and bools), against c134634 (before
references were dropped only by a thread holding the interpreter lock).

Each build runs in its own process, six times, alternating; the figure is the best time per call of
the six (each the best of five loops of about 50 ms): calls of a microsecond vary by a tenth from one
process to the next.
"""

from common import json_of_process, stage_of_commit

BUILDS = {"501bf13": "simulators", "c134634": "other functions"}

CALLS = r"""
import json, sys, time
import numpy as np, pyarrow as pa
import korvane._core as core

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
# 0.54 s law's is), with proposals' scales of 7.2 to 8.3 s (7.2 to 8 s summed second by second to
# 2^-60 in 501bf13) and a minute, and one whose xmin is 0.9 s under a steep power law (beta 5,
# summed second by second to 48 s in 501bf13); all accept a draw in at most a few hundred attempts
# and step the clock within a few waits, so that the charge, not the waits, makes the difference.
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


def one_second(xmin, tau, beta):
    law = dict(epr, xmin=xmin, tau=tau, beta=beta)
    return lambda: core.model_epr_simulate_agents(lat, lng, rel, start_ts=0, end_ts=1, n_agents=1, **law)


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
    **{f"EPR, 1 agent over 1 s, {name}": one_second(*law) for name, law in laws.items()},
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

SIMULATORS = ["EPR, nothing to simulate", "EPR (Arrow), nothing to simulate", "GeoSim, nothing to simulate",
              "GeoSim (Arrow), nothing to simulate", "EPR, one agent over one day"]
CHARGE = "EPR, 1 agent over 1 s, "
REFERENCE_LAW = CHARGE + "xmin 30 min"


def main():
    stages = {commit: stage_of_commit(commit) for commit in BUILDS}
    stages = {commit: stage for commit, stage in stages.items() if stage is not None}
    names = [*stages, "now"]
    runs = {name: [] for name in names}
    for _ in range(6):
        for name in names:
            runs[name].append(json_of_process(["-c", CALLS], stages.get(name)))
    best = {name: {call: min(r[call] for r in runs[name]) for call in runs[name][0]} for name in names}
    print("\nSmall calls (bench_small_calls.py): microseconds per call, each build in its own process six times, "
          "alternating, the best of the six")
    print(f"  {'call':<40} {'now':>10} {'earlier':>10} {'build':>8} {'now / earlier':>14}")
    for call, now in best["now"].items():
        if call.startswith(CHARGE):
            continue
        earlier = "501bf13" if call in SIMULATORS else "c134634"
        if earlier not in best:
            print(f"  {call:<40} {now * 1e6:>10.2f}")
            continue
        then = best[earlier][call]
        print(f"  {call:<40} {now * 1e6:>10.2f} {then * 1e6:>10.2f} {earlier:>8} {now / then:>13.2f}x")
    print(f"\n  The charge of the waits' law: {CHARGE[:-2]}, microseconds per call and the ratio to the law whose "
          "xmin is 30 minutes")
    builds = [name for name in ("now", "501bf13") if name in best]
    print(f"  {'law':<30}" + "".join(f" {name:>10} {'ratio':>8}" for name in builds))
    for call in best["now"]:
        if call.startswith(CHARGE):
            cells = (f" {best[name][call] * 1e6:>10.2f} {best[name][call] / best[name][REFERENCE_LAW]:>7.1f}x"
                     for name in builds)
            print(f"  {call[len(CHARGE):]:<30}" + "".join(cells))


if __name__ == "__main__":
    main()
