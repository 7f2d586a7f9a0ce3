"""Multi-user GPS data for the cleaning tests: the stay tests' tracks with spikes, equal
and backward times added, and the calls of every configured family in both forms."""

import numpy as np
import pyarrow as pa

import korvane._core as core
from preprocessing.tracks import make_tracks


def noisy_tracks(seed, n_users=40, max_rows=120):
    tr = make_tracks(seed, n_users=n_users, max_rows=max_rows)
    rng = np.random.default_rng(seed + 1000)
    n = len(tr.lat)
    spikes = rng.random(n) < 0.05
    tr.lat[spikes] += rng.normal(0, 0.5, spikes.sum())
    tr.lng[spikes] += rng.normal(0, 0.5, spikes.sum())
    equal = np.flatnonzero(rng.random(n) < 0.03)
    equal = equal[equal > 0]
    tr.ts_ms[equal] = tr.ts_ms[equal - 1]
    back = np.flatnonzero(rng.random(n) < 0.02)
    back = back[back > 0]
    tr.ts_ms[back] = tr.ts_ms[back - 1] - 60_000
    return tr


def presorted_call(family, tr, config, **extra):
    fn = getattr(core, f"{family}_trajectory_presorted")
    return pa.array(fn(pa.array(tr.lat), pa.array(tr.lng), pa.array(tr.seconds()), tr.ranges(), config, **extra))
