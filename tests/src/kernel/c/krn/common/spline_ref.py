"""Spline kernels against a float32 model of their equations, which must be
matched bit for bit, and against scipy's natural cubic spline:
- second derivatives: natural splines on the segments between the points where
  the second difference is 0 (where the elimination restarts); the float32
  recurrence stays within 2^-20 of the largest |6 d| of the row (about 2^-24
  is seen: single rounding errors, which the diagonally dominant system damps
  rather than amplifies);
- values between pixels (along a row) and between rows B and C of a four-row
  window: the scipy spline at the same float32 fraction, rounded as the kernels
  round (+ 0.49999, truncated, clamped), within 1.
The scipy comparisons cover the 8- and 16-bit types, whose samples floats hold
exactly."""
import os
import sys
import numpy as np
from scipy.interpolate import CubicSpline
sys.path.insert(0, os.path.dirname(__file__))
from rowrecords import Records, Failures

DTYPES = {8: np.uint8, 16: np.uint16, -16: np.int16, 32: np.uint32}
LIMITS = {8: (0, 255), 16: (0, 65535), -16: (-32768, 32767), 32: (0, 4294967295)}
f32 = np.float32


def as_float(samples, kind):
    return samples.astype(np.float64).astype(f32) if kind == 32 else samples.astype(f32)


def second_derivatives(s, n, ch, kind):
    s = s.reshape(n, ch).astype(np.int64)
    y2 = np.zeros((n, ch), dtype=f32)
    u = np.zeros((n, ch), dtype=f32)
    if n <= 2:
        return y2
    for i in range(1, n - 1):
        d6 = 6 * (s[i + 1] + s[i - 1] - 2 * s[i])
        d6f = d6.astype(np.float64).astype(f32) if kind == 32 else d6.astype(f32)
        p = f32(-1.0) / (y2[i - 1] + f32(4.0))
        zero = d6 == 0
        y2[i] = np.where(zero, f32(0), p)
        u[i] = np.where(zero, f32(0), (u[i - 1] - d6f) * p)
    y2[n - 1] = 0
    y2[n - 2] = u[n - 2]
    for i in range(n - 3, 0, -1):
        y2[i] = y2[i] * y2[i + 1] + u[i]
    return y2


def coefficients(a, b, c, d, kind):
    if kind == 32:
        i = lambda x: x.astype(np.int64)
        d1 = (i(a) + i(c) - 2 * i(b)).astype(np.float64).astype(f32)
        d2 = (6 * (i(b) + i(d) - 2 * i(c))).astype(np.float64).astype(f32)
    else:
        i = lambda x: x.astype(np.int32)
        d1 = (i(a) - 2 * i(b) + i(c)).astype(f32)
        d2 = (6 * (i(b) - 2 * i(c) + i(d))).astype(f32)
    yb = d1 * f32(1.5)
    yc = (d2 - yb) * f32(0.266667)
    return yb - yc * f32(0.25), yc


def round_like_kernel(v, kind):
    lo, hi = LIMITS[kind]
    return np.clip(np.trunc(np.asarray(v, dtype=np.float64) + 0.49999), lo, hi).astype(np.int64)


def interpolate(t, b, c, y2b, y2c, kind):
    if not t > 0:
        return b.astype(np.int64)
    s = f32(1) - t
    ca = (t * t * t - t) / f32(6)
    cb = (s * s * s - s) / f32(6)
    v = as_float(c, kind) * t + as_float(b, kind) * s
    v = v + y2b * cb
    v = v + y2c * ca
    return round_like_kernel(v, kind)


def restart_segments(y, n):
    """Knot ranges of the natural splines scipy must match: split where the
    second difference is 0."""
    cuts = [0] + [i for i in range(1, n - 1) if y[i + 1] - 2 * y[i] + y[i - 1] == 0] + [n - 1]
    return list(zip(cuts[:-1], cuts[1:]))


def scipy_segments(y, n):
    """The natural splines of one channel of a row, one per restart segment."""
    return [(a, b, CubicSpline(np.arange(a, b + 1), y[a:b + 1].astype(np.float64), bc_type='natural'))
            for a, b in restart_segments(y, n)]


def scipy_second_derivatives(segments, n):
    out = np.zeros(n)
    for a, b, spline in segments:
        out[a:b + 1] = spline(np.arange(a, b + 1), 2)
    return out


def scipy_along_row(segments, n, t):
    out = np.zeros(n - 1)
    for a, b, spline in segments:
        out[a:b] = spline(np.arange(a, b) + np.float64(t))
    return out


rec = Records(sys.argv[1])
fail = Failures()
cases = 0
row = y2 = window = None
while rec.more():
    kind_of_record = rec.field()
    cases += 1
    if kind_of_record == 0:
        kind, n, ch = rec.fields(3)
        samples, got = rec.block(DTYPES[kind]), rec.block(f32)
        want = second_derivatives(samples, n, ch, kind)
        row, y2 = samples.reshape(n, ch), want
        fail.check(np.array_equal(got.reshape(n, ch), want), 'second derivatives', kind, n, ch)
        segments = [scipy_segments(row[:, k].astype(np.int64), n) for k in range(ch)] if kind != 32 and n > 1 else None
        if segments and n > 2:
            for k in range(ch):
                y = row[:, k].astype(np.int64)
                bound = 2.0 ** -20 * (6 * np.abs(np.diff(y, 2)).max() + 1)
                err = np.abs(got.reshape(n, ch)[:, k] - scipy_second_derivatives(segments[k], n)).max()
                fail.check(err <= bound, 'second derivatives vs scipy', kind, n, ch, 'error', err, 'bound', bound)
    elif kind_of_record == 1:
        kind, count = rec.fields(2)
        a, b, c, d = (rec.block(DTYPES[kind]) for _ in range(4))
        gb, gc = rec.block(f32), rec.block(f32)
        wb, wc = coefficients(a, b, c, d, kind)
        window = (a, b, c, d, wb, wc)
        fail.check(np.array_equal(gb, wb) and np.array_equal(gc, wc), 'coefficients', kind, count)
    else:
        kind, n, ch, bits = rec.fields(4)
        t = np.array([bits], dtype=np.int32).view(f32)[0]
        got = rec.block(DTYPES[kind]).astype(np.int64)
        if kind_of_record == 2:
            b, c = row[:-1].ravel(), row[1:].ravel()
            wb, wc = y2[:-1].ravel(), y2[1:].ravel()
        else:
            a, b, c, d, wb, wc = window
        want = interpolate(t, b, c, wb, wc, kind)
        fail.check(np.array_equal(got, want), 'interpolation', kind_of_record, kind, n, ch, 't', t)
        if kind == 32 or not 0 < t < 1:
            continue
        if kind_of_record == 2:
            exact = np.stack([scipy_along_row(segments[k], n, t) for k in range(ch)], axis=1).ravel()
        else:
            x = np.arange(4.0)
            ys = np.stack([a, b, c, d]).astype(np.float64)
            exact = CubicSpline(x, ys, bc_type='natural', axis=0)(1 + np.float64(t))
        diff = np.abs(got - round_like_kernel(exact, kind)).max()
        fail.check(diff <= 1, 'interpolation vs scipy', kind_of_record, kind, n, ch, 't', t, 'differs by', diff)
fail.finish(cases)
