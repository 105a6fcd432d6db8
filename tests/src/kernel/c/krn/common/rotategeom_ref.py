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

from rotatemodel import f32, turn, bounds, same, normalise, canvas, walk_start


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
        want = canvas(w, h, internal, grow, cx, cy)
        fail.check((cw, ch) == want[:2] and same(dcx, want[2]) and same(dcy, want[3]), 'canvas', w, h, internal, grow,
                   'got', (cw, ch, dcx, dcy), 'want', want)
        ix, fx, iy, fy, C, S = walk_start(cx, cy, dcx, dcy, working)
        for row in range(3):
            got = rec.fields(6)
            fail.check(got == [ix, fx, iy, fy, C, S], 'walk', w, h, working, 'row', row, 'got', got, 'want', [ix, fx, iy, fy, C, S])
            ix, fx = normalise(ix, fx - S)
            iy, fy = normalise(iy, fy + C)
fail.finish(cases)
