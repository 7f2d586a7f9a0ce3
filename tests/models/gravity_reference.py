"""Gravity model oracles: the origin row transcribed with the math module (same libm, same
order of operations), the same row for many places with the math module mapped over NumPy
arrays, and the full matrix by NumPy broadcasting."""

import math

import numpy as np

from models.agent_reference import c_pow
from support import DEG, reference_km

MATRIX_RADIUS_KM = 6371.01


def deterrence(deterrence_type, d, arg):
    if deterrence_type == "exponential":
        try:
            return math.exp((-d) * arg)
        except OverflowError:
            return math.inf
    return c_pow(d, arg)


def gravity_od_value(origin, j, lat, lng, rel, deterrence_type, arg, origin_exp, destination_exp):
    if j == origin:
        return 0.0
    d = reference_km(lat[origin], lng[origin], lat[j], lng[j])
    f = deterrence(deterrence_type, d, arg)
    value = c_pow(rel[origin], origin_exp) * (c_pow(rel[j], destination_exp) * f)
    return value if math.isfinite(value) else 0.0


def gravity_od_row(origin, lat, lng, rel, deterrence_type, arg, origin_exp, destination_exp):
    lat, lng, rel = (list(map(float, c)) for c in (lat, lng, rel))
    v = [gravity_od_value(origin, j, lat, lng, rel, deterrence_type, arg, origin_exp, destination_exp)
         for j in range(len(lat))]
    total = -0.0
    for x in v:
        total += x
    if total != 0.0:
        return [x / total for x in v]
    return [1.0 / len(v)] * len(v)


def gravity_matrix(lat, lng, rel, outflows, deterrence_type, arg, origin_exp, destination_exp, gravity_type,
                   out_format):
    """The dense matrix a NumPy user would write, with the module's radius and conventions."""
    phi, lam = np.radians(lat), np.radians(lng)
    cos_phi = np.cos(phi)
    a = (np.sin(0.5 * (lam[:, None] - lam[None, :])) ** 2 * (cos_phi[None, :] * cos_phi[:, None])
         + np.sin((phi[:, None] - phi[None, :]) * 0.5) ** 2)
    d = 2.0 * np.arcsin(np.sqrt(np.minimum(a, 1.0))) * MATRIX_RADIUS_KM
    with np.errstate(all="ignore"):
        f = np.exp(-d * arg) if deterrence_type == "exponential" else d ** arg
        m = f * (rel ** destination_exp)[None, :] * (rel ** origin_exp)[:, None]
    m[~np.isfinite(m)] = 0.0
    np.fill_diagonal(m, 0.0)
    flows = out_format == "flows"
    if gravity_type == "globally constrained":
        total = m.sum()
        if total != 0.0:
            m = m / total
        if flows:
            m = m * outflows.sum()
    else:
        s = m.sum(axis=1, keepdims=True)
        with np.errstate(all="ignore"):
            m = np.where(s != 0.0, m / s, 0.0)
        if flows:
            m = m * outflows[:, None]
    return m.ravel()


def gravity_od_row_mapped(origin, lat, lng, cos_lat, destination_weights, origin_weights, deterrence_type, arg):
    """gravity_od_row for many places: sin, asin, exp and pow from the math module mapped over the entries,
    every other step a NumPy operation that rounds as the scalar one does. lat, lng, cos_lat (of lat * DEG)
    and the weight columns are float64 arrays; returns the normalised row as an array."""
    def mapped(f, *columns):
        return np.fromiter(map(f, *(c.tolist() for c in columns)), dtype=np.float64, count=len(columns[0]))

    s1 = mapped(math.sin, ((lat - lat[origin]) * DEG) * 0.5)
    s2 = mapped(math.sin, ((lng - lng[origin]) * DEG) * 0.5)
    h = (s2 * s2) * (cos_lat * cos_lat[origin]) + s1 * s1
    h = np.where(h > 1.0, 1.0, h)
    c = mapped(math.asin, np.sqrt(h))
    d = ((c + c) * 6371008.8) / 1000.0
    if deterrence_type == "exponential":
        x = (-d) * arg
        f = mapped(math.exp, x) if np.all(x <= 709.0) else mapped(lambda y: deterrence(deterrence_type, y, arg), d)
    else:
        f = mapped(c_pow, d, np.full(len(d), arg))
    with np.errstate(all="ignore"):
        v = (f * destination_weights) * origin_weights[origin]
    v[~np.isfinite(v)] = 0.0
    v[origin] = 0.0
    total = np.add.accumulate(np.concatenate(([-0.0], v)))[-1]
    if total != 0.0:
        return v / total
    return np.full(len(v), 1.0 / len(v))
