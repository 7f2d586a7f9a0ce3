"""EPR agents over 5,000 places against a NumPy per-agent loop; radiation probabilities and
sampled flows over 5,000 places against NumPy argsort/cumsum per origin and multinomial draws."""

import numpy as np
import pyarrow as pa

import korvane._core as core
from common import best_seconds, report
from peers import numpy_epr_agents, numpy_radiation_probabilities, numpy_radiation_sampled_flows


def main(n=5_000, agents=2_000, days=30, peer_agents=100):
    rng = np.random.default_rng(0)
    lat, lng = rng.uniform(45.0, 46.5, n), rng.uniform(6.0, 10.0, n)
    rel, out = rng.uniform(1, 1000, n), rng.uniform(1, 1000, n)
    epr = dict(rho=0.6, gamma=0.21, beta=0.8, tau=17.0, xmin=0.5)
    end_s = days * 86_400

    ours = best_seconds(lambda: core.model_epr_simulate_agents(
        lat, lng, rel, *epr.values(), 0, end_s, "power_law", -2.0, 1.0, 1.0, agents, 1), repeat=3)
    # The peer runs a twentieth of the agents (rows kept per origin, as the module's cache does),
    # scaled up to the whole population.
    peer = best_seconds(lambda: numpy_epr_agents(lat, lng, rel, *epr.values(), end_s, peer_agents, 1),
                        repeat=1) * (agents / peer_agents)
    report(f"model_epr_simulate_agents, {agents:,} agents x {days} days, {n:,} places (target 100x)", "korvane",
           ours, {f"numpy per-agent loop (x{agents // peer_agents} of {peer_agents} agents)": peer})

    arrays = [pa.array(c) for c in (lat, lng, rel, out)]
    ours = best_seconds(lambda: core.model_radiation_flows_arrow(*arrays, "probabilities"), repeat=3)
    peer = best_seconds(lambda: numpy_radiation_probabilities(lat, lng, rel, out), repeat=1)
    report(f"model_radiation_flows_arrow, {n:,} places (target 10x)", "korvane", ours,
           {"numpy argsort/cumsum per origin": peer})

    ours = best_seconds(lambda: core.model_radiation_sample_flows_arrow(*arrays, 7), repeat=3)
    peer = best_seconds(lambda: numpy_radiation_sampled_flows(lat, lng, rel, out, 7), repeat=1)
    report(f"model_radiation_sample_flows_arrow, {n:,} places, {int(out.sum()):,} trips (target 3x)", "korvane",
           ours, {"numpy probabilities + multinomial per origin": peer})


if __name__ == "__main__":
    main()
