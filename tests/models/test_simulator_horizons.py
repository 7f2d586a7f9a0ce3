"""EPR and GeoSim over horizons whose waits are near or under a second, or long against them: the clock moves
by the whole seconds of each wait, so a wait under a second makes a row without moving it. Runs whose rows could
not fit are refused before any agent moves, and runs that would end in the stuck clock's error or the sampler's
end in it before they start; runs that fit return the rows they always did."""

import hashlib
import math
import pathlib
import re
import sys
import time

import numpy as np
import pytest

import korvane._core as core
import korvane._testhooks as hooks
from support import run_python

LAT, LNG = np.array([45.0, 45.1, 45.2]), np.array([7.0, 7.1, 7.2])
# beta 0.8, tau = xmin = 10^-4 h: waits of 0.54 s on average, of which one in 24 reaches a second.
SUB_SECOND = dict(beta=0.8, tau=1e-4, xmin=1e-4)
# tau = xmin = 2 * 10^-4 h: 1.087 s on average, still under a second more often than not.
NEAR_A_SECOND = dict(beta=0.8, tau=2e-4, xmin=2e-4)
# tau = xmin = 10^-7 h: no wait comes near a second.
NEVER_A_SECOND = dict(beta=0.8, tau=1e-7, xmin=1e-7)


# The int64 span: the longest horizon.
SPAN = (-2**63, 2**63 - 1)


def epr(end_ts, n_agents, law, start_ts=0):
    return core.model_epr_simulate_agents(LAT, LNG, np.ones(3), rho=0.6, gamma=0.21, start_ts=start_ts,
                                          end_ts=end_ts, deterrence_type="power_law", deterrence_arg=-2.0,
                                          origin_exp=1.0, destination_exp=1.0, n_agents=n_agents, random_state=1,
                                          **law)


def ring(n_agents):
    """Neighbour starts and neighbours of a ring: each agent's are the one before and the one after it."""
    neighbors = np.array([(a + d) % n_agents for a in range(n_agents) for d in (-1, 1)], dtype=np.int64)
    return np.arange(0, 2 * n_agents + 1, 2, dtype=np.int64), neighbors


def geosim(end_ts, n_agents, law, start_ts=0, graph=None):
    starts, neighbors = graph if graph is not None else ring(n_agents)
    return core.model_geosim_simulate_agents(LAT, LNG, starts, neighbors, n_agents=n_agents, rho=0.6, gamma=0.21,
                                             alpha=0.5, start_ts=start_ts, end_ts=end_ts,
                                             indipendency_window_s=3_600, dt_update_mob_sim_s=6 * 3_600,
                                             master_seed=1, **law)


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


# Laws at the edges of the parameters' range, with the ending of each run: refused for rows that could not
# fit, the stuck clock, the sampler giving up, or the start rows alone.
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
    # 3600 tau is the largest double: the proposals' seconds overflow, and t / xmin past 0.36 scales, so only the
    # draws of exactly xmin are accepted (once in 2^52).
    ("3600 tau the largest double", ["epr"], dict(beta=0.8, tau=4.99359204128421e+304, xmin=1e-4), 10, 2**62,
     "refused"),
    ("3600 tau the largest double, a rising power", ["epr", "geosim"],
     dict(beta=-0.5, tau=4.99359204128421e+304, xmin=1e-4), 10, 3, "gives up"),
    # Every draw rounds to xmin (tau is below half its last bit), so all are accepted: a row an hour, 2.8e10 rows.
    ("every draw rounds to xmin", ["epr", "geosim"], dict(beta=1e30, tau=1e-20, xmin=1.0), 10**12, 100, "refused"),
    # t / xmin overflows past 9e-11 scales: the law accepts 4.4e-11 of its draws, and a wait fails 99 times in 100.
    ("t / xmin overflowing, the sampler gives up", ["epr", "geosim"], dict(beta=-0.999, tau=1e-5, xmin=5e-324),
     10**13, 3, "gives up"),
    # ... past 2.7e-4 scales: every accepted wait is under a second, and the sampler never gives up.
    ("t / xmin overflowing under a second", ["epr", "geosim"], dict(beta=-1 + 2**-53, tau=1.0, xmin=1.5e-312),
     SPAN, 1, "stalls"),
    # A law accepting 2.2e-9 of its draws, and one accepting nothing but xmin, 0.36 s.
    ("a wait fails four times in five", ["epr", "geosim"], dict(beta=1e-300, tau=1e3, xmin=1e-7), SPAN, 1,
     "gives up"),
    ("only xmin is accepted", ["epr", "geosim"], dict(beta=-0.5, tau=1e-3, xmin=1e-320), 10**13, 10**4, "gives up"),
    # 10^8 agents over an hour under a law of long tails: about 2.8e9 rows, which a charge at the waits' mean
    # (rather than at the steps that an hour cuts them to) put at a tenth of that.
    ("long tails over a short horizon", ["epr"], dict(beta=0.5, tau=1000.0, xmin=1e-3), 3_600, 10**8, "refused"),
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
        start_ts, end_ts = {end_ts if isinstance(end_ts, tuple) else (0, end_ts)!r}
        for simulator in {simulators!r}:
            start = time.process_time()
            try:
                rows = len(t.SIMULATORS[simulator](end_ts, {n_agents}, {law!r}, start_ts=start_ts)[0])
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
        elif ending == "gives up":
            assert outcome == "ValueError", line
            assert rest[1].startswith("the_truncated_power_law_rejected_100000000_draws_in_a_row"), line
        else:
            assert (outcome, int(rest[0])) == ("rows", n_agents), line
        assert float(rest[-1] if outcome == "rows" else rest[0]) < 1.0, line
    assert len(out.splitlines()) == len(simulators)


MAX = sys.float_info.max
# The values of xmin and tau (hours) at the edges of their range: the least double, subnormals, those whose
# reciprocal overflows or whose 3600-fold does, with their neighbours, ordinary ones, and the largest double.
EDGE_VALUES = [5e-324, 1e-310, 1e-300, math.nextafter(1 / MAX, 0), 1 / MAX, math.nextafter(1 / MAX, 1), 1e-4, 17.0,
               1e300, math.nextafter(MAX / 3600, 0), MAX / 3600, math.nextafter(MAX / 3600, math.inf), MAX]
EDGE_BETAS = [-MAX, -1.0, -1 + 2**-53, 0.0, 1e-300, 1e-20, 0.8, 1e10, 1e306, MAX]


def test_edge_laws_end_at_once_and_never_charge_an_unknown_amount():
    # Every law of the grid, for 2^62 agents over 10 s (the charge alone: always refused) and for 100 agents over
    # the int64 span, in a child whose timeout is the watchdog of a call that would not return, and in a process
    # of limited address space, so that a charge too small fails instead of filling the machine. Each call ends
    # within a second of CPU time, but for runs that return their rows: those take the time of their attempts
    # (10^7 or so where a law accepts 5e-6 of its draws).
    here = pathlib.Path(__file__).parent
    out = run_python(f"""
        import os, resource, sys, time
        if "libasan" not in os.environ.get("LD_PRELOAD", ""):
            resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
        sys.path[:0] = [{str(here)!r}, {str(here.parent)!r}]
        import test_simulator_horizons as t
        graph = t.ring(100)
        runs = [("epr", 2**62, (0, 10)), ("epr", 100, t.SPAN), ("geosim", 100, t.SPAN)]
        for xmin in t.EDGE_VALUES:
            for tau in t.EDGE_VALUES:
                for beta in t.EDGE_BETAS:
                    law = dict(xmin=xmin, tau=tau, beta=beta)
                    for simulator, n_agents, (start_ts, end_ts) in runs:
                        extra = dict(graph=graph) if simulator == "geosim" else {{}}
                        start = time.process_time()
                        try:
                            t.SIMULATORS[simulator](end_ts, n_agents, law, start_ts=start_ts, **extra)
                            outcome = "rows"
                        except (MemoryError, ValueError) as e:
                            outcome = type(e).__name__ + ":" + str(e).replace(" ", "_")
                        print(simulator, n_agents, repr(law).replace(" ", ""), time.process_time() - start, outcome)
    """, timeout=900)
    endings = {"rows": 0, "refused": 0, "stalls": 0, "gives up": 0}
    lines = out.splitlines()
    assert len(lines) == 3 * len(EDGE_VALUES) ** 2 * len(EDGE_BETAS)
    for line in lines:
        simulator, n_agents, law, seconds, outcome = line.split()
        if outcome.startswith("MemoryError:the_call_would_need_about_"):
            endings["refused"] += 1
        elif outcome == "ValueError:" + "waiting times shorter than one second".replace(" ", "_") + \
                "_keep_the_simulation_clock_from_advancing":
            endings["stalls"] += 1
        elif outcome.startswith("ValueError:the_truncated_power_law_rejected_100000000_draws_in_a_row"):
            endings["gives up"] += 1
        else:
            assert outcome == "rows", line
            endings["rows"] += 1
        assert float(seconds) < (10.0 if outcome == "rows" else 1.0), line
        if n_agents == str(2**62):
            assert outcome.startswith("MemoryError"), line
    # Each ending is met by many laws.
    assert min(endings.values()) > 100, endings


def refused_rows(message):
    """The rows a refusal's message says the call would need."""
    found = re.search(r"\(([\d.,e]+) rows of \d+ bytes\)", message)
    assert found, message
    return float(found.group(1).replace(",", ""))


def ulps_below(seconds, ulps):
    """The double that lies `ulps` doubles below the least xmin (hours) whose 3600-fold makes `seconds`."""
    xmin = seconds / 3600
    while xmin * 3600 >= seconds:
        xmin = math.nextafter(xmin, 0)
    for _ in range(ulps - 1):
        xmin = math.nextafter(xmin, 0)
    return xmin


# Laws and horizons short and long against their waits (hours and seconds), with the agents that measure them.
RATED_RUNS = [
    (dict(xmin=1e-3, tau=17.0, beta=0.5), 600, 300),
    (dict(xmin=1 / 60, tau=1000.0, beta=0.2), 86_400, 300),
    (dict(xmin=1e-2, tau=100.0, beta=-0.5), 3_600, 1_000),
    (dict(xmin=1 / 3, tau=17.0, beta=0.8), 86_400, 300),
    (dict(xmin=1e-4, tau=1e-3, beta=0.8), 5, 1_000),
    # Long tails over horizons of a few waits, where GeoSim's second wait repeats its first for a third of its
    # agents (its event stream reads again the draws of the first wait): a charge of independent waits, which
    # EPR's are, falls short of GeoSim's rows by 5 standard errors in the first two.
    (dict(xmin=1 / 3600, tau=100.0, beta=0.0), 10, 2_000),
    (dict(xmin=1 / 3600, tau=100.0, beta=0.0), 100, 2_000),
    (dict(xmin=1 / 3600, tau=1.0, beta=0.8), 10, 2_000),
    (dict(xmin=1e-3, tau=17.0, beta=0.8), 60, 1_000),
    # xmin two ulps below a second under a scale of two ulps: three waits in four step the clock by a second, the
    # others by none (a charge of the law in exact arithmetic put 390 times the rows on it).
    (dict(xmin=ulps_below(1, 2), tau=1e-19, beta=-1.0), 3_600, 300),
]


@pytest.mark.parametrize("simulator", SIMULATORS)
@pytest.mark.parametrize("law,end_ts,n_agents", RATED_RUNS)
def test_rows_charged_per_agent_are_at_least_those_made_and_at_most_twice(simulator, law, end_ts, n_agents):
    # The rows each simulator charges per agent; EPR's as the refusal of 2^40 agents states them (two figures).
    charged, outlook = hooks.expected_rows(n_agents, 0, end_ts, law["xmin"], law["tau"], law["beta"],
                                           simulator == "geosim")
    assert outlook == "advances"
    with pytest.raises(MemoryError) as refusal:
        epr(end_ts, 2**40, law)
    epr_charged = hooks.expected_rows(2**40, 0, end_ts, law["xmin"], law["tau"], law["beta"], False)[0]
    assert refused_rows(str(refusal.value)) / 2**40 == pytest.approx(epr_charged, rel=0.05)
    agent_ids = SIMULATORS[simulator](end_ts, n_agents, law)[0]
    rows = np.bincount(np.asarray(agent_ids) - 1, minlength=n_agents)
    made, error = rows.mean(), rows.std() / np.sqrt(n_agents)
    assert made <= charged * 1.03 + 3 * error
    assert made >= charged * 0.97 / 2 - 3 * error


# xmin a few ulps below a whole second (1 s, 2 s, 1 h), under scales from 1e-15 h down to the least double, so that
# a wait of xmin and a few ulps makes the next second or not, and exponents up to the largest double, so that only
# the waits of the first few ulps are accepted.
NEAR_SECOND_XMINS = [ulps_below(1, 1), ulps_below(1, 3), ulps_below(2, 1), ulps_below(2, 2), ulps_below(3_600, 1),
                     ulps_below(3_600, 2)]
NEAR_SECOND_TAUS = [1e-15, 1e-17, 1e-19, 1e-21, 1e-30, 5e-324]
NEAR_SECOND_BETAS = [-1.0, -0.5, 0.8, 2.0**40, 2.0**52, 2.0**60, MAX]


def test_laws_a_few_ulps_below_a_whole_second_end_as_their_runs_end():
    # One agent over 10 s under each law: the call ends as the same run does where nothing is raised before its
    # agents move (the hook's run, unless reaching its end would take seconds), and is never refused. In a child whose
    # timeout is the watchdog of a call that would not return.
    here = pathlib.Path(__file__).parent
    out = run_python(f"""
        import sys, time
        sys.path[:0] = [{str(here)!r}, {str(here.parent)!r}]
        import korvane._testhooks as hooks
        import test_simulator_horizons as t
        for xmin in t.NEAR_SECOND_XMINS:
            for tau in t.NEAR_SECOND_TAUS:
                for beta in t.NEAR_SECOND_BETAS:
                    law = dict(xmin=xmin, tau=tau, beta=beta)
                    for simulator in t.SIMULATORS:
                        start = time.process_time()
                        try:
                            call = ("rows", len(t.SIMULATORS[simulator](10, 1, law)[0]))
                        except (MemoryError, ValueError) as e:
                            call = (type(e).__name__, str(e).replace(" ", "_"))
                        seconds = time.process_time() - start
                        waits = hooks.whole_second_waits(xmin, 1 / tau, 1 + beta, 10.0)
                        # A stall takes 10^6 waits of 1 / acceptance attempts each.
                        if waits[4] < 0.1 and call[0] != "rows":
                            run = ("not run", waits[2], waits[4])
                        else:
                            run = hooks.simulated_ending(simulator, 1, 0, 10, xmin, tau, beta)
                        print(simulator, repr(law).replace(" ", ""), seconds, *call, *run)
    """, timeout=900)
    lines = out.splitlines()
    assert len(lines) == 2 * len(NEAR_SECOND_XMINS) * len(NEAR_SECOND_TAUS) * len(NEAR_SECOND_BETAS)
    endings = {"rows": 0, "stalls": 0, "not run": 0}
    stall = "ValueError", ("waiting times shorter than one second keep the simulation clock from advancing"
                           .replace(" ", "_"))
    for line in lines:
        simulator, law, seconds, *call_and_run = line.split()
        call, run = tuple(call_and_run[:2]), call_and_run[2:]
        assert call[0] != "MemoryError", line
        # The stalls run here end within about 10^7 attempts: under a second, a few under the sanitizer. A nearly
        # certain stall left to run its 10^6 waits at a far smaller acceptance takes minutes.
        assert float(seconds) < 10.0, line
        if run[0] == "rows":
            assert call == ("rows", run[1]), line
        elif run[0] == "stalls":
            assert call == stall, line
        else:
            # The stall is nearly certain: its 10^6 waits step the clock once in 2^20 runs at most.
            assert run[0] == "not", line
            assert call == stall and 1e6 * float(run[2]) < 2**-20, line
        endings[run[0] if run[0] != "not" else "not run"] += 1
    # Each ending is met by many laws.
    assert min(endings.values()) >= 10, endings


# Laws under which no agent gets to its horizon, with the error that runs of 1 to 3 agents end in, and whether such
# a run ends soon enough to be run here.
CERTAIN_ERRORS = [
    # Both errors are certain: a wait is accepted once in 10^13 attempts, and under a second. The sampler gives up
    # on a wait (10^8 attempts) 10^5 times for once it gets through one, long before 10^6 of them stall the clock.
    ("both, the sampler's first", dict(xmin=1e-4, tau=1e-3, beta=2.0**40 - 1), 1, "gives up", True),
    # Accepted once in 3e6 attempts, so that a wait fails once in e^33: the stall comes first, after 3e12 attempts.
    ("both, the stall first", dict(xmin=1e-12, tau=6e-6, beta=0.5), 3, "stalls", False),
    # No wait reaches a second, and the sampler never gives up.
    ("the stall alone", NEVER_A_SECOND, 3, "stalls", True),
    ("every wait xmin, 2 ulps below a second", dict(xmin=ulps_below(1, 2), tau=1e-30, beta=-1.0), 2, "stalls", True),
]


@pytest.mark.parametrize("simulator", SIMULATORS)
@pytest.mark.parametrize("law,n_agents,ending,runs", [case[1:] for case in CERTAIN_ERRORS],
                         ids=[case[0] for case in CERTAIN_ERRORS])
def test_runs_certain_to_fail_raise_the_error_they_meet_first(simulator, law, n_agents, ending, runs):
    messages = {"stalls": "^waiting times shorter than one second keep the simulation clock from advancing$",
                "gives up": "^the truncated power law rejected 100000000 draws in a row"}
    start = time.process_time()
    with pytest.raises(ValueError, match=messages[ending]):
        SIMULATORS[simulator](10, n_agents, law)
    assert time.process_time() - start < 1.0
    if runs:
        assert hooks.simulated_ending(simulator, n_agents, 0, 10, law["xmin"], law["tau"], law["beta"]) == \
            (ending, None)
