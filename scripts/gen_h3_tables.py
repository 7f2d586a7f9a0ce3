#!/usr/bin/env python3
"""Generates core/src/h3/tables.inc, the constant tables of the H3 grid.

The geometry is fixed by the published description of the grid (an
icosahedron with a gnomonic projection per face, aperture-7 hexagonal
coordinates); what that description leaves as data (where each face sits and
how its axes turn, which base cell covers which face position with which
rotation, which faces are neighbours) is measured here through the public
Python API of the `h3` package and fitted against it.

Usage: python scripts/gen_h3_tables.py > core/src/h3/tables.inc
"""
import math
import random
import sys

import h3

SQRT3_2 = 0.8660254037844386467637231707529361834714
AP7_ROT = math.asin(math.sqrt(3.0 / 28.0))
RES0_U_GNOMONIC = (3.0 - math.sqrt(5.0)) / 2.0
SQRT7 = math.sqrt(7.0)
# The same literals as the C++ side, so that the fit below reproduces its arithmetic.
INV_SQRT7 = 0.37796447300922722721451653623418006081576
ONE_THIRD = 0.333333333333333333333333333333333333333
RES0_U_GNOMONIC_LITERAL = 0.38196601125010500003
AP7_ROT_LITERAL = 0.333473172251832115336090755351601070065900389
TO_DEG_LITERAL = 57.29577951308232
EPS = 1e-16
DEG = math.pi / 180.0
TO_DEG = 180.0 / math.pi

UNIT = [(0, 0, 0), (0, 0, 1), (0, 1, 0), (0, 1, 1), (1, 0, 0), (1, 0, 1), (1, 1, 0)]
CCW = [0, 5, 3, 1, 6, 4, 2]
CW = [0, 3, 6, 2, 5, 1, 4]


def norm(c):
    i, j, k = c
    if i < 0:
        j -= i; k -= i; i = 0
    if j < 0:
        i -= j; k -= j; j = 0
    if k < 0:
        i -= k; j -= k; k = 0
    m = min(i, j, k)
    return (i - m, j - m, k - m)


def add(a, b):
    return norm((a[0] + b[0], a[1] + b[1], a[2] + b[2]))


def sub(a, b):
    return norm((a[0] - b[0], a[1] - b[1], a[2] - b[2]))


def lin(c, iv, jv, kv):
    return norm(tuple(c[0] * iv[t] + c[1] * jv[t] + c[2] * kv[t] for t in range(3)))


def down7(c):
    return lin(c, (3, 0, 1), (1, 3, 0), (0, 1, 3))


def down7r(c):
    return lin(c, (3, 1, 0), (0, 3, 1), (1, 0, 3))


def rot_ccw(c):
    return lin(c, (1, 1, 0), (0, 1, 1), (1, 0, 1))


def up7(c):
    i, j = c[0] - c[2], c[1] - c[2]
    return norm((round((3 * i - j) / 7.0), round((i + 2 * j) / 7.0), 0))


def up7r(c):
    i, j = c[0] - c[2], c[1] - c[2]
    return norm((round((2 * i + j) / 7.0), round((3 * j - i) / 7.0), 0))


def pos_angle(a):
    t = a + 2 * math.pi if a < 0 else a
    if a >= 2 * math.pi:
        t -= 2 * math.pi
    return t


def azimuth(p1, p2):
    return math.atan2(math.cos(p2[0]) * math.sin(p2[1] - p1[1]),
                      math.cos(p1[0]) * math.sin(p2[0]) - math.sin(p1[0]) * math.cos(p2[0]) * math.cos(p2[1] - p1[1]))


def vec3(p):
    r = math.cos(p[0])
    return (math.cos(p[1]) * r, math.sin(p[1]) * r, math.sin(p[0]))


def constrain_lng(lng):
    while lng > math.pi:
        lng -= 2 * math.pi
    while lng < -math.pi:
        lng += 2 * math.pi
    return lng


def az_distance(p1, az, d):
    az = pos_angle(az)
    if az < EPS or abs(az - math.pi) < EPS:
        lat = p1[0] + d if az < EPS else p1[0] - d
        if abs(lat - math.pi / 2) < EPS:
            return (math.pi / 2, 0.0)
        if abs(lat + math.pi / 2) < EPS:
            return (-math.pi / 2, 0.0)
        return (lat, constrain_lng(p1[1]))
    lat = math.asin(max(-1.0, min(1.0, math.sin(p1[0]) * math.cos(d) + math.cos(p1[0]) * math.sin(d) * math.cos(az))))
    if abs(lat - math.pi / 2) < EPS:
        return (math.pi / 2, 0.0)
    if abs(lat + math.pi / 2) < EPS:
        return (-math.pi / 2, 0.0)
    inv = 1.0 / math.cos(lat)
    s = max(-1.0, min(1.0, math.sin(az) * math.sin(d) * inv))
    c = max(-1.0, min(1.0, (math.cos(d) - math.sin(p1[0]) * math.sin(lat)) / math.cos(p1[0]) * inv))
    return (lat, constrain_lng(p1[1] + math.atan2(s, c)))


def exact_radians(deg):
    """The double that the package's degree output was converted from."""
    x = deg * DEG
    cands = [x]
    lo = hi = x
    for _ in range(6):
        lo, hi = math.nextafter(lo, -math.inf), math.nextafter(hi, math.inf)
        cands += [lo, hi]
    hits = [c for c in cands if c * 57.29577951308232 == deg]
    return min(hits, key=lambda c: abs(c - x)) if hits else x


# Faces: the face-centred base cells are the res-0 cells on a single face.
face_center = [None] * 20
face_cell = [None] * 20
for cell in h3.get_res0_cells():
    faces = h3.get_icosahedron_faces(cell)
    if len(faces) == 1 and not h3.is_pentagon(cell):
        lat, lng = h3.cell_to_latlng(cell)
        c_lat, c_lng = exact_radians(lat), exact_radians(lng)
        # a face-centred cell is the one whose centre is a face centre: its
        # children keep their own face
        f = faces[0]
        cand = (c_lat, c_lng)
        # several single-face cells exist per face? keep the one nearest the
        # centroid of the face's pentagon corners (chosen below)
        face_cell[f] = face_cell[f] or []
        face_cell[f].append((cell, cand))

pentagons = [h3.str_to_int(p) for p in h3.get_pentagons(0)]
pent_geo = {p: tuple(x * DEG for x in h3.cell_to_latlng(h3.int_to_str(p))) for p in pentagons}
pent_faces = {p: set(h3.get_icosahedron_faces(h3.int_to_str(p))) for p in pentagons}
for f in range(20):
    corners = [p for p in pentagons if f in pent_faces[p]]
    assert len(corners) == 3, (f, corners)
    s = [sum(vec3(pent_geo[p])[t] for p in corners) for t in range(3)]
    n = math.sqrt(sum(x * x for x in s))
    s = [x / n for x in s]
    best = min(face_cell[f], key=lambda e: sum((a - b) ** 2 for a, b in zip(vec3(e[1]), s)))
    face_cell[f] = h3.str_to_int(best[0])
    face_center[f] = best[1]
face_point = [vec3(c) for c in face_center]

# The i axis of each face points at one of its three corners: the one in the
# direction of digit 4 from the face-centred cell at a Class II resolution.
face_az = [None] * 20
for f in range(20):
    base = h3.int_to_str(face_cell[f])
    probe = h3.cell_to_center_child(base, 2)
    probe_int = h3.str_to_int(probe)
    # replace digit 2 (the second) by 4
    probe_int = (probe_int & ~(7 << (3 * 13))) | (4 << (3 * 13))
    g = tuple(x * DEG for x in h3.cell_to_latlng(h3.int_to_str(probe_int)))
    az = pos_angle(azimuth(face_center[f], g))
    corners = [p for p in pentagons if f in pent_faces[p]]
    best = min(corners, key=lambda p: abs(math.remainder(pos_angle(azimuth(face_center[f], pent_geo[p])) - az, 2 * math.pi)))
    face_az[f] = pos_angle(azimuth(face_center[f], pent_geo[best]))


def hex2d_to_geo(x, y, face, res, substrate=False, axis=None):
    r = math.sqrt(x * x + y * y)
    if r < EPS:
        return face_center[face]
    theta = math.atan2(y, x)
    for _ in range(res):
        r *= INV_SQRT7
    if substrate:
        r *= ONE_THIRD
        if res % 2:
            r *= INV_SQRT7
    r *= RES0_U_GNOMONIC_LITERAL
    r = math.atan(r)
    if not substrate and res % 2:
        theta = pos_angle(theta + AP7_ROT_LITERAL)
    theta = pos_angle((face_az[face] if axis is None else axis) - theta)
    return az_distance(face_center[face], theta, r)


def refine_axis(f):
    """The double nearest the measured azimuth that reproduces the package's
    cell centres on the face exactly most often."""
    base = h3.int_to_str(face_cell[f])
    rng = random.Random(f)
    probes = []
    for res in (1, 2, 3, 4, 5, 6):
        children = h3.cell_to_children(base, res)
        for cell in rng.sample(children, min(40, len(children))):
            h = h3.str_to_int(cell)
            c = (0, 0, 0)
            for r, d in enumerate(digits_of(h, res), start=1):
                c = down7(c) if r % 2 else down7r(c)
                c = add(c, UNIT[d])
            if sum(c) > 2 * 7 ** (res // 2 + res % 2):
                continue
            probes.append((ijk_to_hex2d(c), res, h3.cell_to_latlng(cell)))
    best, best_hits = face_az[f], -1
    lo = hi = face_az[f]
    cands = [face_az[f]]
    for _ in range(40):
        lo, hi = math.nextafter(lo, -math.inf), math.nextafter(hi, math.inf)
        cands += [lo, hi]
    for a in cands:
        hits = 0
        for (x, y), res, truth in probes:
            lat, lng = hex2d_to_geo(x, y, f, res, axis=a)
            hits += (lat * TO_DEG_LITERAL, lng * TO_DEG_LITERAL) == truth
        if hits > best_hits:
            best, best_hits = a, hits
    return best


def ijk_to_hex2d(c):
    i, j = c[0] - c[2], c[1] - c[2]
    return (i - 0.5 * j, j * SQRT3_2)


def fijk_to_geo(face, c, res):
    x, y = ijk_to_hex2d(c)
    return hex2d_to_geo(x, y, face, res)


def cell_of(p, res):
    return h3.str_to_int(h3.latlng_to_cell(p[0] * TO_DEG, p[1] * TO_DEG, res))


def closest_face(p):
    v = vec3(p)
    return min(range(20), key=lambda f: sum((a - b) ** 2 for a, b in zip(v, face_point[f])))


def base_of(h):
    return (h >> 45) & 127


def digits_of(h, res):
    return [(h >> (3 * (15 - r))) & 7 for r in range(1, res + 1)]


face_az = [refine_axis(f) for f in range(20)]

# Corners of each face by ijk position.
CORNER = [(2, 0, 0), (0, 2, 0), (0, 0, 2)]
corner_pent = [[cell_of(fijk_to_geo(f, c, 0), 0) for c in CORNER] for f in range(20)]
for f in range(20):
    assert sorted(corner_pent[f]) == sorted(p for p in pentagons if f in pent_faces[p]), f

# Neighbouring faces across the IJ (k = 0), KI (j = 0) and JK (i = 0) edges:
# the rotation and translation that carry this face's coordinates into the
# neighbour's.
EDGE_CORNERS = {1: (0, 1), 2: (2, 0), 3: (1, 2)}
face_neighbors = [[(f, (0, 0, 0), 0)] + [None] * 3 for f in range(20)]
for f in range(20):
    for q, (a, b) in EDGE_CORNERS.items():
        pa, pb = corner_pent[f][a], corner_pent[f][b]
        g = [x for x in range(20) if x != f and pa in corner_pent[x] and pb in corner_pent[x]]
        assert len(g) == 1
        g = g[0]
        ga, gb = CORNER[corner_pent[g].index(pa)], CORNER[corner_pent[g].index(pb)]
        found = None
        for r in range(6):
            ra, rb = CORNER[a], CORNER[b]
            for _ in range(r):
                ra, rb = rot_ccw(ra), rot_ccw(rb)
            t = sub(ga, ra)
            if add(rb, t) == gb:
                found = (g, t, r)
                break
        assert found, (f, q)
        face_neighbors[f][q] = found


def hex2d_to_ijk(x, y):
    a1, a2 = abs(x), abs(y)
    x2 = a2 / SQRT3_2
    x1 = a1 + x2 / 2.0
    m1, m2 = int(x1), int(x2)
    r1, r2 = x1 - m1, x2 - m2
    if r1 < 0.5:
        if r1 < 1.0 / 3.0:
            i, j = (m1, m2) if r2 < (1.0 + r1) / 2.0 else (m1, m2 + 1)
        else:
            j = m2 if r2 < 1.0 - r1 else m2 + 1
            i = m1 + 1 if (1.0 - r1) <= r2 < 2.0 * r1 else m1
    else:
        if r1 < 2.0 / 3.0:
            j = m2 if r2 < 1.0 - r1 else m2 + 1
            i = m1 if (2.0 * r1 - 1.0) < r2 < (1.0 - r1) else m1 + 1
        else:
            i, j = (m1 + 1, m2) if r2 < r1 / 2.0 else (m1 + 1, m2 + 1)
    if x < 0:
        if j % 2 == 0:
            i = i - 2 * (i - j // 2)
        else:
            i = i - (2 * (i - (j + 1) // 2) + 1)
    if y < 0:
        i = i - (2 * j + 1) // 2
        j = -j
    return norm((i, j, 0))


def geo_to_fijk(p, res):
    v = vec3(p)
    face = closest_face(p)
    sqd = sum((a - b) ** 2 for a, b in zip(v, face_point[face]))
    r = math.acos(1 - sqd / 2)
    if r < EPS:
        return face, (0, 0, 0)
    theta = pos_angle(face_az[face] - pos_angle(azimuth(face_center[face], p)))
    if res % 2:
        theta = pos_angle(theta - AP7_ROT)
    r = math.tan(r) / RES0_U_GNOMONIC
    for _ in range(res):
        r *= SQRT7
    return face, hex2d_to_ijk(r * math.cos(theta), r * math.sin(theta))


def up_chain(c, res):
    digits = [0] * res
    for r in range(res - 1, -1, -1):
        last = c
        if (r + 1) % 2:
            c = up7(c)
            center = down7(c)
        else:
            c = up7r(c)
            center = down7r(c)
        digits[r] = UNIT.index(sub(last, center))
    return c, digits


def rotated(digits, table):
    return [table[d] for d in digits]


def leading(digits):
    return next((d for d in digits if d), 0)


def pent_rotated(digits):
    out = list(digits)
    found = False
    for r in range(len(out)):
        out[r] = CCW[out[r]]
        if not found and out[r]:
            found = True
            if leading(out) == 1:
                out = rotated(out, CCW)
    return out


def sample_points():
    rng = random.Random(20240607)
    pts = []
    for _ in range(60000):
        z = rng.uniform(-1, 1)
        pts.append((math.asin(z), rng.uniform(-math.pi, math.pi)))
    # near the face edges and the corners, where positions beyond a face occur
    for f in range(20):
        for a in range(3):
            pa = pent_geo[corner_pent[f][a]]
            pb = pent_geo[corner_pent[f][(a + 1) % 3]]
            va, vb = vec3(pa), vec3(pb)
            for _ in range(1500):
                t = rng.random()
                w = [va[k] * (1 - t) + vb[k] * t for k in range(3)]
                w = [w[k] + rng.gauss(0, 0.01) for k in range(3)]
                n = math.sqrt(sum(x * x for x in w))
                pts.append((math.asin(w[2] / n), math.atan2(w[1], w[0])))
            for _ in range(1500):
                d = rng.random() * 0.25
                pts.append(az_distance(pa, rng.uniform(0, 2 * math.pi), d))
    return pts


# Base cell and rotation of every position of every face, fitted on samples.
observations = {}
for p in sample_points():
    for res in (1, 2, 3, 5):
        face, c = geo_to_fijk(p, res)
        c0, digits = up_chain(c, res)
        truth = cell_of(p, res)
        observations.setdefault((face, c0), []).append((digits, base_of(truth), digits_of(truth, res)))

pent_set = set(base_of(p) for p in pentagons)
table = {}
cw_offset = {b: set() for b in pent_set}
for (face, c0), obs in sorted(observations.items()):
    bases = set(o[1] for o in obs)
    assert len(bases) == 1, (face, c0, bases)
    b = bases.pop()
    fits = []
    for r in range(6):
        for cw in ((False, True) if b in pent_set else (False,)):
            ok = True
            for digits, _, truth in obs:
                d = list(digits)
                if b in pent_set:
                    if leading(d) == 1:
                        d = rotated(d, CW if cw else CCW)
                    for _ in range(r):
                        d = pent_rotated(d)
                else:
                    for _ in range(r):
                        d = rotated(d, CCW)
                if d != truth:
                    ok = False
                    break
            if ok:
                fits.append((r, cw))
    assert fits, (face, c0, b)
    # Pentagon corners can leave several rotations that no point tells apart;
    # they then give the same cells, so the smallest serves.
    r = min(x[0] for x in fits)
    assert b in pent_set or len(fits) == 1, (face, c0, fits)
    table[(face, c0)] = (b, r)
    if b in pent_set and all(cw for rr, cw in fits if rr == r):
        cw_offset[b].add(face)

# Positions never reached by a point keep the base cell of their centre.
for f in range(20):
    for i in range(3):
        for j in range(3):
            for k in range(3):
                c = (i, j, k)
                if min(c) != 0 or (f, c) in table:
                    continue
                table[(f, c)] = (base_of(cell_of(fijk_to_geo(f, c, 0), 0)), 0)

# Home of each base cell: a position on a face containing it with rotation 0,
# preferring positions inside the face (i + j + k <= 2); a pentagon's home is
# the i-axis corner of such a face.
home = {}
for (f, c), (b, r) in sorted(table.items(), key=lambda e: (sum(e[0][1]) > 2, e[0][0], e[0][1])):
    if b in pent_set and c != (2, 0, 0):
        continue
    if r == 0 and b not in home:
        home[b] = (f, c)
assert len(home) == 122

out = sys.stdout
out.write("// Generated by scripts/gen_h3_tables.py; do not edit.\n")
out.write("// clang-format off\n")
out.write("inline constexpr GeoPoint kFaceCenterGeo[20] = {\n")
for lat, lng in face_center:
    out.write(f"    {{{lat!r}, {lng!r}}},\n")
out.write("};\n\ninline constexpr Vec3 kFaceCenterPoint[20] = {\n")
for v in face_point:
    out.write(f"    {{{v[0]!r}, {v[1]!r}, {v[2]!r}}},\n")
out.write("};\n\n// Azimuth of each face's Class II i axis, in radians.\n")
out.write("inline constexpr double kFaceAxisAzimuth[20] = {\n")
for a in face_az:
    out.write(f"    {a!r},\n")
out.write("};\n\n// Per face: itself, then the neighbours across the IJ, KI and JK edges.\n")
out.write("inline constexpr FaceOrientation kFaceNeighbors[20][4] = {\n")
for f in range(20):
    row = ", ".join(f"{{{g}, {{{t[0]}, {t[1]}, {t[2]}}}, {r}}}" for g, t, r in face_neighbors[f])
    out.write(f"    {{{row}}},\n")
out.write("};\n\n// Base cell and counter-clockwise 60-degree rotations of face positions [face][i][j][k].\n")
out.write("inline constexpr BaseCellRotation kFaceIjkBaseCells[20][3][3][3] = {\n")
for f in range(20):
    out.write("    {")
    for i in range(3):
        out.write("{")
        for j in range(3):
            cells = []
            for k in range(3):
                c = (i, j, k)
                b, r = table.get((f, c), (0, 0)) if min(c) == 0 else table[(f, norm(c))]
                cells.append(f"{{{b}, {r}}}")
            out.write("{" + ", ".join(cells) + "}" + (", " if j < 2 else ""))
        out.write("}" + (", " if i < 2 else ""))
    out.write("},\n")
out.write("};\n\n// Home face position, pentagon flag and clockwise-offset faces of each base cell.\n")
out.write("inline constexpr BaseCellData kBaseCellData[122] = {\n")
for b in range(122):
    f, c = home[b]
    cw = sorted(cw_offset.get(b, set()))
    cw = (cw + [-1, -1])[:2]
    out.write(f"    {{{{{f}, {{{c[0]}, {c[1]}, {c[2]}}}}}, {int(b in pent_set)}, {{{cw[0]}, {cw[1]}}}}},\n")
out.write("};\n")
