"""Markov diary fit of 10^7 visits by 10^5 users against a vectorised pandas transcription;
10^5 thirty-day diaries and DITRAS agents over 10^4 places against NumPy per-agent loops."""

import numpy as np

import korvane._core as core
from common import best_seconds, report
from peers import numpy_ditras_agents, numpy_markov_diaries, pandas_markov_diary_fit

HOUR_NS = 3_600_000_000_000


def visits(n_rows, n_users, days, seed=0):
    """Users who mostly sit at one of a few places, observed at random times over `days` days."""
    rng = np.random.default_rng(seed)
    uids = rng.integers(0, n_users, n_rows)
    ts = rng.integers(0, days * 24, n_rows) * HOUR_NS + rng.integers(0, HOUR_NS, n_rows)
    hour = (ts // HOUR_NS) % 24
    at_home = (hour < 8) | (hour >= 19) | (rng.random(n_rows) < 0.3)
    locs = np.where(at_home, uids % 1_000, rng.integers(0, 5_000, n_rows))
    return uids, ts, locs


def main(n_rows=10_000_000, n_users=100_000, days=14, agents=100_000, n_places=10_000, diary_days=30,
         peer_agents=200):
    uids, ts, locs = visits(n_rows, n_users, days)
    chain = core.markov_diary_fit_from_arrays(uids, ts, locs, n_users)
    peer_chain = pandas_markov_diary_fit(uids, ts, locs, n_users)
    assert np.array_equal(chain, peer_chain), "the pandas transcription disagrees"
    ours = best_seconds(lambda: core.markov_diary_fit_from_arrays(uids, ts, locs, n_users), repeat=3)
    peer = best_seconds(lambda: pandas_markov_diary_fit(uids, ts, locs, n_users), repeat=1)
    report(f"markov_diary_fit_from_arrays, {n_rows:,} visits of {n_users:,} users over {days} days (target 10x)",
           "korvane", ours, {"pandas groupby + numpy bincount": peer})

    rng = np.random.default_rng(1)
    lat, lng = rng.uniform(45.0, 46.5, n_places), rng.uniform(6.0, 10.0, n_places)
    rel = rng.uniform(1, 1000, n_places)
    length = diary_days * 24

    def ours_run():
        ts_d, locs_d, starts, ends = core.markov_diary_batch_generate(chain, length, 0, agents, 7)
        return core.model_ditras_simulate_agents(lat, lng, rel, ts_d, locs_d, np.asarray(starts), np.asarray(ends),
                                                 "power_law", -2.0, 1.0, 1.0, 0.6, 0.21, 0, diary_days * 86_400,
                                                 agents, 1)

    ours = best_seconds(ours_run, repeat=3)
    rows = len(ours_run()[0])

    # The peer runs a few hundred agents, scaled up to the whole population.
    def peer_run():
        diaries = numpy_markov_diaries(chain, length, 0, peer_agents, 7)
        return numpy_ditras_agents(lat, lng, rel, diaries, 0.6, 0.21, 1)

    peer = best_seconds(peer_run, repeat=1) * (agents / peer_agents)
    report(f"markov_diary_batch_generate + model_ditras_simulate_agents, {agents:,} agents x {diary_days} days, "
           f"{n_places:,} places, {rows:,} rows (target 50x)", "korvane", ours,
           {f"numpy per-agent loops (x{agents // peer_agents} of {peer_agents} agents)": peer})


if __name__ == "__main__":
    main()
