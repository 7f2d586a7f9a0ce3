"""Implementations a user would otherwise write with NumPy/pandas, used as baselines."""

import numpy as np

EARTH_RADIUS_M = 6371008.8


def numpy_haversine_m(lat1, lng1, lat2, lng2):
    """Vectorised NumPy haversine in metres."""
    p1, p2 = np.radians(lat1), np.radians(lat2)
    dphi, dlmb = np.radians(lat2 - lat1), np.radians(lng2 - lng1)
    h = np.sin(dphi / 2) ** 2 + np.cos(p1) * np.cos(p2) * np.sin(dlmb / 2) ** 2
    return 2 * EARTH_RADIUS_M * np.arcsin(np.sqrt(np.minimum(h, 1.0)))
