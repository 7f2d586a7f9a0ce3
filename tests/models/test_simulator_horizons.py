"""EPR and GeoSim over horizons whose waits are near or under a second: the clock moves by the whole seconds
of each wait, so a wait under a second makes a row without moving it. Runs whose rows could not fit are refused
before any agent moves; runs that fit return the rows they always did."""

import hashlib
import pathlib
import re

import numpy as np
import pytest

import korvane._core as core
from support import run_python

LAT, LNG = np.array([45.0, 45.1, 45.2]), np.array([7.0, 7.1, 7.2])
# beta 0.8, tau = xmin = 10^-4 h: waits of 0.54 s on average, of which one in 24 reaches a second.
SUB_SECOND = dict(beta=0.8, tau=1e-4, xmin=1e-4)
# tau = xmin = 2 * 10^-4 h: 1.087 s on average, still under a second more often than not.
NEAR_A_SECOND = dict(beta=0.8, tau=2e-4, xmin=2e-4)
# tau = xmin = 10^-7 h: no wait comes near a second.
NEVER_A_SECOND = dict(beta=0.8, tau=1e-7, xmin=1e-7)


def epr(end_ts, n_agents, law):
    return core.model_epr_simulate_agents(LAT, LNG, np.ones(3), rho=0.6, gamma=0.21, start_ts=0, end_ts=end_ts,
                                          deterrence_type="power_law", deterrence_arg=-2.0, origin_exp=1.0,
                                          destination_exp=1.0, n_agents=n_agents, random_state=1, **law)


def geosim(end_ts, n_agents, law):
    # A ring: each agent's neighbours are the one before and the one after it.
    neighbors = np.array([(a + d) % n_agents for a in range(n_agents) for d in (-1, 1)], dtype=np.int64)
    starts = np.arange(0, 2 * n_agents + 1, 2, dtype=np.int64)
    return core.model_geosim_simulate_agents(LAT, LNG, starts, neighbors, n_agents=n_agents, rho=0.6, gamma=0.21,
                                             alpha=0.5, start_ts=0, end_ts=end_ts, indipendency_window_s=3_600,
                                             dt_update_mob_sim_s=6 * 3_600, master_seed=1, **law)


SIMULATORS = {"epr": epr, "geosim": geosim}


@pytest.mark.parametrize("simulator,end_ts,n_agents", [
    ("epr", 10**9, 1),
    ("geosim", 10**9, 2),
    ("epr", 10**5, 10**4),
])
def test_sub_second_waits_are_refused_before_any_agent_moves(simulator, end_ts, n_agents):
    # Each asks for about 2.4 * 10^10 rows (over a terabyte). In a process of limited address space, so that a
    # run that started anyway fails instead of filling the machine, and on the CPU time it takes: a run that
    # simulates before it fails takes seconds.
    here = pathlib.Path(__file__).parent
    out = run_python(f"""
        import os, resource, sys, time
        if "libasan" not in os.environ.get("LD_PRELOAD", ""):  # the sanitizer reserves terabytes of shadow
            resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
        sys.path[:0] = [{str(here)!r}, {str(here.parent)!r}]
        import test_simulator_horizons as t
        start = time.process_time()
        try:
            t.SIMULATORS[{simulator!r}]({end_ts}, {n_agents}, t.SUB_SECOND)
            print("accepted")
        except MemoryError as e:
            print(time.process_time() - start)
            print(e)
    """, timeout=300)
    seconds, message = out.splitlines()
    assert float(seconds) < 1.0
    rows, bytes_per_row = ("4.8e10", 32) if simulator == "geosim" else ("2.4e10", 48)
    assert re.fullmatch(rf"the call would need about [\d.]+ TB \({rows} rows of {bytes_per_row} bytes\); "
                        r"about [\d.]+ [kMGT]B of memory is available", message), message


def digest(columns):
    sha = hashlib.sha256()
    for column in columns:
        sha.update(np.ascontiguousarray(column).tobytes())
    return len(columns[0]), sha.hexdigest()[:16]


# Rows and their bytes as these runs have always returned them.
RUNS_THAT_FIT = [
    ("epr", 1, SUB_SECOND, (2_419_407, "4cdc2b7b315ae736")),
    ("epr", 1, NEAR_A_SECOND, (207_121, "e239d083724c34ca")),
    ("geosim", 2, SUB_SECOND, (4_834_000, "ac28ec58930c7bc0")),
    ("geosim", 2, NEAR_A_SECOND, (412_672, "ad6fb5a7e2c70b45")),
]


@pytest.mark.parametrize("simulator,n_agents,law,expected", RUNS_THAT_FIT)
def test_runs_that_fit_return_their_rows(simulator, n_agents, law, expected):
    assert digest(SIMULATORS[simulator](10**5, n_agents, law)) == expected


@pytest.mark.parametrize("simulator", SIMULATORS)
@pytest.mark.parametrize("n_agents", [2, 10**4])
def test_waits_that_never_reach_a_second_stall_the_clock(simulator, n_agents):
    with pytest.raises(ValueError, match="^waiting times shorter than one second keep the simulation clock"):
        SIMULATORS[simulator](10**5, n_agents, NEVER_A_SECOND)


# Laws at the edges of the parameters' range, with the ending each run has always had: refused for
# rows that could not fit, the stuck clock, or the start rows alone.
LAW_EDGES = [
    # Exponential waits (beta -1) of tau 1000 h after xmin 10^-306 h, tau / xmin past the doubles: 2.8e10 rows.
    ("exponential waits, tau / xmin past the doubles", ["epr", "geosim"], dict(beta=-1.0, tau=1000.0, xmin=1e-306),
     10**13, 10**4, "refused"),
    # tau 5e-324 h: its reciprocal is infinite, so every wait is xmin, 0.36 s.
    ("every wait is xmin", ["epr", "geosim"], dict(beta=0.8, tau=5e-324, xmin=1e-4), 10**5, 2, "stalls"),
    # tau 10^305 h: its seconds are past the doubles, so the first wait passes any horizon.
    ("the first wait passes any horizon", ["epr", "geosim"], dict(beta=-1.0, tau=1e305, xmin=1e-4), 10**13, 3,
     "start rows"),
    # A law that stalls, for agents whose start rows alone could not be held.
    ("start rows past the memory", ["epr"], NEVER_A_SECOND, 10**5, 2**62, "refused"),
]


@pytest.mark.parametrize("simulators,law,end_ts,n_agents,ending", [case[1:] for case in LAW_EDGES],
                         ids=[case[0] for case in LAW_EDGES])
def test_laws_at_the_edges_of_their_range_end_as_they_always_did(simulators, law, end_ts, n_agents, ending):
    # In a process of limited address space, as above: a refusal charged too little would fail later, or fill
    # the machine.
    here = pathlib.Path(__file__).parent
    out = run_python(f"""
        import os, resource, sys, time
        if "libasan" not in os.environ.get("LD_PRELOAD", ""):
            resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
        sys.path[:0] = [{str(here)!r}, {str(here.parent)!r}]
        import test_simulator_horizons as t
        for simulator in {simulators!r}:
            start = time.process_time()
            try:
                rows = len(t.SIMULATORS[simulator]({end_ts}, {n_agents}, {law!r})[0])
                print(simulator, "rows", rows, time.process_time() - start)
            except (MemoryError, ValueError) as e:
                print(simulator, type(e).__name__, time.process_time() - start, str(e).replace(" ", "_"))
    """, timeout=300)
    for line in out.splitlines():
        simulator, outcome, *rest = line.split()
        if ending == "refused":
            assert outcome == "MemoryError", line
            assert rest[1].startswith("the_call_would_need_"), line
        elif ending == "stalls":
            assert outcome == "ValueError", line
            assert rest[1].startswith("waiting_times_shorter_than_one_second_keep_the_simulation_clock"), line
        else:
            assert (outcome, int(rest[0])) == ("rows", n_agents), line
        assert float(rest[-1] if outcome == "rows" else rest[0]) < 1.0, line
    assert len(out.splitlines()) == len(simulators)
