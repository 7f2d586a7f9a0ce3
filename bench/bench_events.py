"""The nearest event within a time window: 10^6 queries on 10^6 events, about 20 events per
window, against NumPy searchsorted with candidate expansion."""

import numpy as np

import korvane._core as core
from common import best_seconds, report
from peers import numpy_nearest_event_within_window


def main(queries=1_000_000, events=1_000_000, per_window=20):
    rng = np.random.default_rng(0)
    horizon_ms = 10**9
    window_ms = horizon_ms * per_window // events // 2
    ref_time = rng.integers(0, horizon_ms, events)
    order = np.argsort(ref_time, kind="stable")
    ref_time = ref_time[order]
    ref_lat, ref_lng = rng.uniform(48.0, 49.0, events), rng.uniform(2.0, 3.0, events)
    query_time = rng.integers(0, horizon_ms, queries)
    query_lat, query_lng = rng.uniform(48.0, 49.0, queries), rng.uniform(2.0, 3.0, queries)
    args = (query_lat, query_lng, query_time, ref_lat, ref_lng, ref_time, order.astype(np.int64), window_ms)
    ours = best_seconds(lambda: core.nearest_event_within_window(*args), repeat=3)
    peer = best_seconds(lambda: numpy_nearest_event_within_window(*args), repeat=1)
    report(f"nearest_event_within_window, {queries:,} queries on {events:,} events, ~{per_window} per window "
           f"(target 10x)", "korvane", ours, {"numpy searchsorted + candidate expansion": peer})


if __name__ == "__main__":
    main()
