"""Quickstart: a mobility scientist's path through korvane on generated data.

The steps run in the order of STEPS; each is a module of examples/steps with a function
run(ctx) that reads what earlier steps left on ctx (a plain namespace) and adds its own
results. Figures are written to examples/output/.
"""

import importlib
import pathlib
import sys
import time
from types import SimpleNamespace

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here))
sys.path.insert(0, str(here.parent / "bench"))

# One line per step; later steps may use what earlier ones put on ctx.
STEPS = (
    "haversine",    # the parallel haversine against the NumPy formula
    "population",   # a synthetic population of random walkers, ordered by user and time
    "smoothing",    # Kalman smoothing of every user's fixes before measuring: median correction
    "gap_filling",  # one point into every gap of more than an hour of the smoothed traces
    "cleaning",     # GPS spikes added to the records, taken out by smart_greedy outlier removal
    "simplify",     # every trace thinned by Douglas-Peucker within 10 m: the share of records kept
    "measures",     # radius of gyration, jump lengths, waiting times and their distributions
    "profiles",     # users in four mobility profiles by radius of gyration and median waiting time
    "numpy_columns",  # the same measures on NumPy columns, also while another thread writes them
    "visitation",   # visitation cells per user and H3 cell, mean square displacement after 1 h and 1 day
    "next_location",  # Markov next-place models fitted on 80% of each user's visits, top-k accuracy
    "gravity",      # gravity flows and distances between the busiest places
    "laws",         # truncated power law of the jumps, places per day, visitation law, area volume
    "stays",        # stays of the walkers, traces compressed, busiest flows between H3 cells
    "expand",       # the stays on the 5-minute grid, nights and office hours filled with anchor places
    "contacts",     # stays at shared H3 cells as daily contact graphs, pair weights, clustering
    "recast",       # contact pairs classified against seeded null replicas of every day
    "trips",        # pauses as staypoints, moves as triplegs: trips, tours and tripleg lengths
    "routing",      # trips moved into a grid city: snapped, routed, detour factor, busiest streets
    "epr",          # the population as EPR agents: how their distinct places grow
    "ditras",       # a diary chain fitted from the population drives DITRAS agents: at-home share by hour
    "signatures",   # daily trajectories clustered by the shape of their depth-4 signatures
    "sts_epr",      # friends shape where people go: STS-EPR on those diaries, distinct places by alpha
    "privacy",      # re-identification risk of every walker from two known visits
    "stvd",         # space-time visitation distance between the area volumes of two halves
)


def main():
    ctx = SimpleNamespace(output=here / "output")
    ctx.output.mkdir(exist_ok=True)
    for name in STEPS:
        step = importlib.import_module(f"steps.{name}")
        print(f"\n== {name}: {step.__doc__.strip().splitlines()[0]}")
        start = time.perf_counter()
        step.run(ctx)
        print(f"   ({time.perf_counter() - start:.1f} s)")


if __name__ == "__main__":
    main()
