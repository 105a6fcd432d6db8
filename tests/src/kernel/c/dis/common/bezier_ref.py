"""numpy solutions of the curve conversions, checked against the kernel's Bezier
lists within 1e-9 before truncation, and its points after it.

Arguments: the record file and the number of records. Each record: kind (u32),
closing mode (u32), tension (f64), point count n (i32), output count m (i32), the
n points (i32 x, y), the m output points as doubles, then as i32.
Cardinal splines: the control points from inverse(Bezier basis) x cardinal basis.
Interpolating splines: the derivatives at the points from np.linalg.solve of the
natural or periodic system, and scipy's CubicSpline as a second opinion.
"""
import struct
import sys

import numpy as np
from scipy.interpolate import CubicSpline

TOLERANCE = 1e-9
B = np.array([[-1, 3, -3, 1], [3, -6, 3, 0], [-3, 3, 0, 0], [1, 0, 0, 0]], dtype=float)
INV_B = np.linalg.inv(B)


def cardinal(P, t, mode):
    n = len(P)
    C = np.array([[-t, 2 - t, t - 2, t], [2 * t, t - 3, 3 - 2 * t, -t], [-t, 0, t, 0], [0, 1, 0, 0]])
    M = INV_B @ C
    segments, first = {0: (n - 3, 0), 1: (n, 0), 2: (n - 1, -1)}[mode]
    out = [P[(first + 1) % n]]
    for j in range(segments):
        Q = np.array([P[(j + first + k) % n] for k in range(4)], dtype=float)
        out += [M[1] @ Q, M[2] @ Q, Q[2]]
    return np.array(out, dtype=float)


def bezier_from_derivatives(a, D, closed):
    """Bezier lists of the cubic Hermite segments through a with derivatives D."""
    n = len(a)
    segments = n if closed else n - 1
    out = [a[0]]
    for i in range(segments):
        p0, p1 = a[i], a[(i + 1) % n]
        d0, d1 = D[i], D[(i + 1) % n]
        out += [p0 + d0 / 3, p1 - d1 / 3, p1]
    return np.array(out, dtype=float)


def natural_derivatives(a):
    """S'(i) of the natural spline with unit spacing, from its c = S''/2 system."""
    n = len(a)
    if n < 2:
        return np.zeros(n)
    A = np.zeros((n, n))
    r = np.zeros(n)
    A[0, 0] = A[-1, -1] = 1
    for i in range(1, n - 1):
        A[i, i - 1:i + 2] = [1, 4, 1]
        r[i] = 3 * (a[i + 1] - 2 * a[i] + a[i - 1])
    c = np.linalg.solve(A, r)
    D = np.empty(n)
    D[:-1] = (a[1:] - a[:-1]) - (2 * c[:-1] + c[1:]) / 3
    D[-1] = (a[-1] - a[-2]) + (c[-2] + 2 * c[-1]) / 3  # the last segment's slope at its end
    return D


def periodic_derivatives(a):
    n = len(a)
    A = np.zeros((n, n))
    for i in range(n):
        A[i, (i - 1) % n] += 1
        A[i, i] += 4
        A[i, (i + 1) % n] += 1
    r = np.array([3 * (a[(i + 1) % n] - a[(i - 1) % n]) for i in range(n)], dtype=float)
    return np.linalg.solve(A, r)


def spline(P, mode):
    P = np.asarray(P, dtype=float)
    lists = []
    for closed, solve in ((False, natural_derivatives), (True, periodic_derivatives)):
        if mode != closed:
            continue
        n = len(P)
        x = np.arange(n + (1 if closed else 0), dtype=float)
        per_axis, scipy_axis = [], []
        for k in range(2):
            a = P[:, k]
            per_axis.append(bezier_from_derivatives(a, solve(a), closed))
            if n >= 2:
                y = np.append(a, a[0]) if closed else a
                cs = CubicSpline(x, y, bc_type="periodic" if closed else "natural")
                scipy_axis.append(bezier_from_derivatives(a, cs(x, 1)[:n], closed))
        lists.append(np.stack(per_axis, axis=1))
        if scipy_axis:
            lists.append(np.stack(scipy_axis, axis=1))
    return lists


def truncations(v):
    return {int(np.trunc(v - TOLERANCE)), int(np.trunc(v + TOLERANCE))}


data = open(sys.argv[1], "rb").read()
expected_records = int(sys.argv[2])
pos, records, failures, worst = 0, 0, 0, 0.0
while pos < len(data):
    kind, mode, tension, n, m = struct.unpack_from("<IIdii", data, pos)
    pos += 24
    P = np.frombuffer(data, "<i4", 2 * n, pos).reshape(n, 2).astype(np.int64)
    pos += 8 * n
    values = np.frombuffer(data, "<f8", 2 * m, pos).reshape(m, 2)
    pos += 16 * m
    points = np.frombuffer(data, "<i4", 2 * m, pos).reshape(m, 2)
    pos += 8 * m
    records += 1
    refs = [cardinal(P, tension, mode)] if kind == 1 else spline(P, mode)
    why = ""
    for ref in refs:
        if ref.shape != values.shape:
            why = "%d points, expected %d" % (m, len(ref))
            break
        err = np.abs(values - ref).max()
        worst = max(worst, err)
        if err > TOLERANCE:
            why = "values differ by %g" % err
            break
    if not why:
        ref = refs[0]
        for i in range(m):
            for k in range(2):
                if int(points[i, k]) not in truncations(ref[i, k]):
                    why = "point %d: %d is no truncation of %r" % (i, points[i, k], ref[i, k])
    if why:
        failures += 1
        if failures <= 10:
            print("kind %d, closing %d, tension %g, %d points: %s" % (kind, mode, tension, n, why))
if records != expected_records:
    print("read", records, "records of", expected_records)
    failures += 1
print(records, "curves, largest difference %.3g" % worst)
sys.exit(1 if failures else 0)
