"""Plain-Python transcriptions of the seven simplification methods of one trajectory, with
the math module (the same libm as the module), so results can be compared bit for bit.
Each returns the list of keep flags."""

import math

from measures.individual_oracles import km

R_KM = 6371.0088
RAD = 0.017453292519943295
PI = 3.141592653589793
TWO_PI = 6.283185307179586


def _cos(x):
    return math.nan if math.isinf(x) else math.cos(x)  # libm's cos gives NaN, Python's raises


def _div(a, b):
    """a / b in IEEE arithmetic (Python raises on a zero divisor)."""
    if b != 0.0 or math.isnan(a) or math.isnan(b):
        return a / b if b != 0.0 else math.nan
    if a == 0.0:
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


def local_plane(lat, lng):
    s = -0.0
    for v in lat:
        s += v
    c = _cos(s / len(lat) * RAD)
    return [(c * ((x * RAD) * R_KM), (y * RAD) * R_KM) for y, x in zip(lat, lng)]


def dist(a, b):
    dx, dy = a[0] - b[0], a[1] - b[1]
    return math.sqrt(dx * dx + dy * dy)


def segment_distance(w, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    L = dx * dx + dy * dy
    if L == 0.0:
        return dist(w, a)
    u = ((w[0] - a[0]) * dx + (w[1] - a[1]) * dy) / L
    if u < 0.0:
        u = 0.0
    elif u > 1.0:
        u = 1.0
    return dist(w, (a[0] + u * dx, a[1] + u * dy))


def douglas_peucker(p, eps):
    n = len(p)
    if 0.0 >= eps:
        return set(range(n))

    def stretch(s, e):  # recursive on purpose: the module's version is iterative
        if e <= s + 1:
            return set()
        far, at = -1.0, None
        for i in range(s + 1, e):
            d = segment_distance(p[i], p[s], p[e])
            if d >= far:
                far, at = d, i
        if at is None or not far > eps:
            return set()
        return {at} | stretch(s, at) | stretch(at, e)

    return {0, n - 1} | stretch(0, n - 1)


def top_down_time_ratio(p, t, eps):
    n = len(p)
    kept = {0, n - 1}
    stack = [(0, n - 1)]
    while stack:
        s, e = stack[-1]
        if e <= s + 1:
            stack.pop()
            continue
        dt = t[e] - t[s]
        far, cand = -1.0, s + 1
        for i in range(s + 1, e):
            ratio = 0.0 if dt == 0.0 else (t[i] - t[s]) / dt
            pred = (p[s][0] + (p[e][0] - p[s][0]) * ratio, p[s][1] + (p[e][1] - p[s][1]) * ratio)
            d = dist(p[i], pred)
            if d > far:
                far, cand = d, i
        if far > eps:
            kept.add(cand)
            stack[-1] = (s, cand)
            stack.append((cand, e))
        else:
            stack.pop()
    return kept


def min_distance(lat, lng, d_min):
    n = len(lat)
    kept, last = {0}, 0
    for i in range(1, n):
        if km(lat[last], lng[last], lat[i], lng[i]) >= d_min:
            kept.add(i)
            last = i
    return kept | {n - 1}


def min_time_delta(t, delta):
    kept, last = {0}, 0
    for i in range(1, len(t)):
        if t[i] - t[last] >= delta:
            kept.add(i)
            last = i
    return kept | {len(t) - 1}


def max_distance(p, eps):
    n = len(p)
    kept, anchor, window = {0}, p[0], []
    for i in range(1, n):
        if any(segment_distance(w, anchor, p[i]) > eps for w in window):
            kept.add(i - 1)
            window, anchor = [], p[i]
        window.append(p[i])
    return kept | {n - 1}


def farthest_reach(p, i, eps):
    n = len(p)
    if i + 1 >= n:
        return i
    a = p[i]
    best, lo, hi = i, None, None
    for j in range(i + 1, n):
        d = dist(a, p[j])
        if not d > eps:
            best = j
            continue
        theta = math.atan2(p[j][1] - a[1], p[j][0] - a[0])
        alpha = math.asin(min(max(_div(eps, d), -1.0), 1.0))
        if lo is None:
            lo, hi = theta - alpha, theta + alpha
        else:
            c = (lo + hi) * 0.5
            while theta - c > PI:
                theta -= TWO_PI
            while theta - c < -PI:
                theta += TWO_PI
            if theta - alpha > lo:
                lo = theta - alpha
            if theta + alpha < hi:
                hi = theta + alpha
        if lo > hi:
            return best
        best = j
    return best


def greedy_chain(p, eps):
    chain, cur = [0], 0
    while cur < len(p) - 1:
        cur = max(farthest_reach(p, cur, eps), cur + 1)  # no progress: one point on
        chain.append(cur)
    return chain


def chan_chin(p, eps):
    n = len(p)
    forward = greedy_chain(p, eps)
    backward = [n - 1 - k for k in greedy_chain(p[::-1], eps)][::-1]
    adj = [[] for _ in range(n)]
    for chain in (forward, backward):
        for a, b in zip(chain, chain[1:]):
            adj[a].append(b)
            adj[b].append(a)
    parent, queue, head = {0: None}, [0], 0
    while head < len(queue):
        u = queue[head]
        head += 1
        if u == n - 1:
            break
        for v in adj[u]:
            if v not in parent:
                parent[v] = u
                queue.append(v)
    kept, v = set(), n - 1
    while v is not None:
        kept.add(v)
        v = parent[v]
    return kept


def imai_iri(p, eps):
    n = len(p)
    reach = [farthest_reach(p, i, eps) for i in range(n - 1)]
    kept, cur = {0}, 0
    while cur < n - 1:
        far = reach[cur]
        if far >= n - 1:
            break
        nxt = cur + 1
        if far > cur + 1:
            nxt = max(range(cur + 1, far + 1), key=lambda j: (reach[j], -j))
        kept.add(nxt)
        cur = nxt
    return kept | {n - 1}


def simplify_keep(lat, lng, t, method="douglas_peucker", epsilon_km=0.001, min_distance_km=0.01,
                  min_time_delta_s=60.0):
    n = len(t)
    if n < 3:
        return [True] * n
    lat, lng, t = ([float(v) for v in c] for c in (lat, lng, t))
    if method == "min_distance":
        kept = min_distance(lat, lng, min_distance_km)
    elif method == "min_time_delta":
        kept = min_time_delta(t, min_time_delta_s)
    else:
        p = local_plane(lat, lng)
        kept = {
            "douglas_peucker": lambda: douglas_peucker(p, epsilon_km),
            "top_down_time_ratio": lambda: top_down_time_ratio(p, t, epsilon_km),
            "max_distance": lambda: max_distance(p, epsilon_km),
            "chan_chin": lambda: chan_chin(p, epsilon_km),
            "imai_iri": lambda: imai_iri(p, epsilon_km),
        }[method]()
    return [k in kept for k in range(n)]
