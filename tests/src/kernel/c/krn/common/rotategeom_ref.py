"""Rotation geometry in float32, from the rules: the Q14 sine table (entry i =
the integer nearest 16384 sin(i / 100 degrees)), angles reduced modulo 36000,
the point turn y = (c dy - s dx) + cy, x = (s dy + c dx) + cx, bounds of the
turned corners, whole pixels by + 0.1 / + 0.9 and truncation, canvases of
integer part (extent + 0.6) with centre (cx - xmin, cy - ymin), the walk start
x0 = cx + (0.5 - dcx) c - (0.5 - dcy) s, y0 = cy + (0.5 - dcx) s + (0.5 - dcy) c
as floor and Q14 offset, and its row step (-S, +C) with the offsets kept in
(-8192, 8192]. The kernel must match bit for bit."""
import os
import sys
import numpy as np
sys.path.insert(0, os.path.dirname(__file__))
from rowrecords import Records, Failures

f32 = np.float32
TABLE = np.rint(16384 * np.sin(np.deg2rad(np.arange(9001) / 100.0))).astype(np.int64)


def sin_h(a):
    a %= 36000
    if a <= 9000:
        return TABLE[a]
    if a <= 18000:
        return TABLE[18000 - a]
    if a <= 27000:
        return -TABLE[a - 18000]
    return -TABLE[36000 - a]


def cos_h(a):
    return sin_h((a + 9000) % 36000)


def q14(v):
    return f32(v) * f32(6.1035156e-5)


def turn(x, y, a, cx, cy):
    s, c = q14(sin_h(a)), q14(cos_h(a))
    dx, dy = x - cx, y - cy
    return (s * dy + c * dx) + cx, (c * dy - s * dx) + cy


def bounds(w, h, cx, cy, a):
    pts = [turn(x, y, a, cx, cy) for x, y in ((f32(0), f32(0)), (f32(w), f32(0)), (f32(w), f32(h)), (f32(0), f32(h)))]
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    return min(xs), min(ys), max(xs), max(ys)


def bits(v):
    return np.array([v], dtype=f32).view(np.int32)[0]


def same(a, b):
    return bits(f32(a)) == bits(f32(b))


def normalise(i, f):
    if f > 8192:
        return i + 1, f - 16384
    if f <= -8192:
        return i - 1, f + 16384
    return i, f


rec = Records(sys.argv[1])
fail = Failures()
cases = 0
as_f = lambda: np.array([rec.field()], dtype=np.int32).view(f32)[0]
while rec.more():
    kind = rec.field()
    cases += 1
    if kind == 0:
        a = rec.field()
        px, py, cx, cy, qx, qy = (as_f() for _ in range(6))
        wx, wy = turn(px, py, a, cx, cy)
        fail.check(same(qx, wx) and same(qy, wy), 'point', (px, py), 'about', (cx, cy), 'by', a, 'got', (qx, qy), 'want', (wx, wy))
    elif kind == 1:
        a, w, h = rec.fields(3)
        cx, cy, x0, y0, x1, y1 = (as_f() for _ in range(6))
        r = rec.fields(4)
        want = bounds(w, h, cx, cy, a)
        fail.check(all(same(g, e) for g, e in zip((x0, y0, x1, y1), want)), 'bounds', w, h, a, (cx, cy))
        px = [int(want[0] + f32(0.1)), int(want[1] + f32(0.1)), int(want[2] + f32(0.9)), int(want[3] + f32(0.9))]
        fail.check(r == px, 'pixels', w, h, a, 'got', r, 'want', px)
    else:
        a, offset, grow, w, h, internal, working, cw, ch = rec.fields(9)
        dcx, dcy = as_f(), as_f()
        fail.check(internal == (-(a + offset)) % 36000, 'internal angle', a, offset, internal)
        cx, cy = f32(w) * f32(0.5), f32(h) * f32(0.5)
        if grow:
            x0, y0, x1, y1 = bounds(w, h, cx, cy, internal)
            want = (int((x1 - x0) + f32(0.6)), int((y1 - y0) + f32(0.6)), cx - x0, cy - y0)
        else:
            want = (w, h, cx, cy)
        fail.check((cw, ch) == want[:2] and same(dcx, want[2]) and same(dcy, want[3]), 'canvas', w, h, internal, grow,
                   'got', (cw, ch, dcx, dcy), 'want', want)
        C, S = cos_h(working), sin_h(working)
        c, s = q14(C), q14(S)
        ex, ey = f32(0.5) - dcx, f32(0.5) - dcy
        sx, sy = cx + ex * c - ey * s, cy + ex * s + ey * c
        ix, iy = int(np.floor(sx)), int(np.floor(sy))
        fx, fy = int((sx - (f32(ix) + f32(0.5))) * f32(16384)), int((sy - (f32(iy) + f32(0.5))) * f32(16384))
        for row in range(3):
            got = rec.fields(6)
            fail.check(got == [ix, fx, iy, fy, C, S], 'walk', w, h, working, 'row', row, 'got', got, 'want', [ix, fx, iy, fy, C, S])
            ix, fx = normalise(ix, fx - S)
            iy, fy = normalise(iy, fy + C)
fail.finish(cases)
