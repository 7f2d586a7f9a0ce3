"""Python transcriptions of the radiation model (core/src/models/radiation.*), for oracles: the
triples with the math module and a stable sort, the rounded flows and the sampled trips."""

import math
import struct

from reference_random import Xoshiro256pp
from support import reference_km


def ieee_div(a, b):
    """a / b as the hardware divides: a zero divisor gives an infinity or NaN."""
    if b != 0.0 or math.isnan(b):
        return a / b
    if a == 0.0 or math.isnan(a):
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


def od_probabilities(lat, lng, rel, outflows):
    """(origins, destinations, probabilities) as lists."""
    lat, lng, rel, outflows = ([float(x) for x in c] for c in (lat, lng, rel, outflows))
    total = -0.0
    for m in rel:
        total += m
    origins, destinations, probabilities = [], [], []
    for i in range(len(lng)):
        if outflows[i] <= 0.0:
            continue
        m_i = rel[i]
        factor = ieee_div(1.0, 1.0 - ieee_div(m_i, total))
        distances = [(j, reference_km(lat[i], lng[i], lat[j], lng[j])) for j in range(len(lng)) if j != i]
        # Stable: equal distances keep ascending index; NaN distances go last, by index.
        distances.sort(key=lambda jd: (math.isnan(jd[1]), 0.0 if math.isnan(jd[1]) else jd[1]))
        s = 0.0
        for j, _ in distances:
            m_j = rel[j]
            origins.append(i)
            destinations.append(j)
            probabilities.append(ieee_div((m_i * m_j) * factor, (m_i + s) * ((m_i + s) + m_j)))
            s = s + m_j
    return origins, destinations, probabilities


def round_half_away_from_zero(x):
    return math.trunc(x + math.copysign(0.49999999999999994, x)) * 1.0 if math.isfinite(x) else x


def flows(lat, lng, rel, outflows, out_format):
    """The Arrow function's triples: rounded flows or probabilities, positive values only."""
    origins, destinations, values = od_probabilities(lat, lng, rel, outflows)
    if out_format == "flows":
        values = [round_half_away_from_zero(float(outflows[o]) * p) for o, p in zip(origins, values)]
    keep = [k for k, v in enumerate(values) if v > 0.0]
    return [origins[k] for k in keep], [destinations[k] for k in keep], [values[k] for k in keep]


def _next_below(x):
    bits = struct.unpack("<q", struct.pack("<d", x))[0]
    return struct.unpack("<d", struct.pack("<q", bits - 1 if x > 0.0 else bits + 1))[0]


def _trips(outflow):
    if not outflow >= 1.0:
        return 0
    return min(int(outflow), (1 << 64) - 1)


def sample_flows(lat, lng, rel, outflows, seed):
    """The sampled trips as (origins, destinations, counts) lists."""
    origins, destinations, probabilities = od_probabilities(lat, lng, rel, outflows)
    g = Xoshiro256pp(seed)
    out = ([], [], [])
    h = 0
    while h < len(origins):
        e = h
        while e < len(origins) and origins[e] == origins[h]:
            e += 1
        run = probabilities[h:e]
        y = -0.0
        for p in run:
            y += p
        if y > 0.0 and math.isfinite(y):
            weights = [p / y for p in run]
            if not all(w >= 0.0 for w in weights):
                raise ValueError("A weight is invalid in distribution")
            cumulative, total = [], weights[0]
            for w in weights[1:]:
                cumulative.append(total)
                total = total + w
            scale = total
            while scale * 0.9999999999999998 >= total:
                scale = _next_below(scale)
            counts = [0] * len(run)
            for _ in range(_trips(float(outflows[origins[h]]))):
                chosen = g.uniform_unit_f64() * scale
                counts[sum(1 for c in cumulative if c <= chosen)] += 1
            for k, count in enumerate(counts):
                if count:
                    out[0].append(origins[h])
                    out[1].append(destinations[h + k])
                    out[2].append(float(count))
        h = e
    return out
