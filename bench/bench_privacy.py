"""privacy_assess_risk under the `location` attack with k = 2 for every one of 2,000 users of 30
visits, against the brute-force Python a user would write (h3 cells, itertools.combinations and a
Counter per user). The Python loop takes minutes for all targets, so it runs on a sample of
targets and its time is scaled to all of them; the sample's risks are checked against ours."""

import itertools
import time
from collections import Counter

import h3
import numpy as np
import pyarrow as pa

import korvane._core as core
from common import best_seconds, report

USERS, VISITS, RESOLUTION, K = 2_000, 30, 9, 2


def population(rng, places=500):
    """Each user has a handful of favourite places among the shared places of one city (their
    popularity falling off as 1 / rank) and visits them in random order."""
    places_lat = 45.0 + rng.random(places) * 0.2
    places_lng = 7.6 + rng.random(places) * 0.25
    popularity = 1.0 / np.arange(1, places + 1)
    popularity /= popularity.sum()
    lat, lng = [], []
    for _ in range(USERS):
        favourites = rng.choice(places, rng.integers(4, 10), p=popularity)
        visits = rng.choice(favourites, VISITS, p=rng.dirichlet(np.ones(len(favourites)) * 0.7))
        lat.extend(places_lat[visits])
        lng.extend(places_lng[visits])
    return np.array(lat), np.array(lng)


def python_risks(lat, lng, targets):
    """What a user would write: cells per point, a Counter per user, every pair of each target's
    visits tested against every user."""
    cells = [h3.latlng_to_cell(a, b, RESOLUTION) for a, b in zip(lat, lng)]
    users = [cells[u * VISITS:(u + 1) * VISITS] for u in range(USERS)]
    counters = [Counter(v) for v in users]
    out = []
    for t in targets:
        risk = 0.0
        for combo in itertools.combinations(users[t], K):
            need = Counter(combo)
            count = sum(all(c[loc] >= n for loc, n in need.items()) for c in counters)
            risk = max(risk, 1.0 / count)
        out.append(risk)
    return out


def main():
    rng = np.random.default_rng(29)
    lat, lng = population(rng)
    ends = pa.array(np.arange(1, USERS + 1, dtype=np.uint64) * VISITS)
    targets = pa.array(np.arange(USERS, dtype=np.uint64))
    latitudes, longitudes = pa.array(lat), pa.array(lng)

    def ours():
        return core.privacy_assess_risk(latitudes, longitudes, ends, targets, "location", K, h3_resolution=RESOLUTION)

    ours_s = best_seconds(ours, repeat=3)
    result = ours()
    risk = dict(zip(result.user_indices.to_pylist(), result.risks.to_pylist()))

    sample = list(range(0, USERS, USERS // 5))
    start = time.perf_counter()
    expected = python_risks(lat, lng, sample)
    python_s = (time.perf_counter() - start) * USERS / len(sample)
    assert [risk.get(t, 0.0) for t in sample] == expected
    share = np.mean(np.array(result.risks.to_numpy()) == 1.0) * len(risk) / USERS
    report(f"privacy risk, location attack, k = {K}: {USERS:,} users x {VISITS} visits, every user a target "
           f"({share:.0%} at risk 1)", "privacy_assess_risk", ours_s,
           {f"brute-force Python (scaled from {len(sample)} targets)": python_s})
