"""Mirrors, flips and quarter and half turns of bitmaps against numpy's fliplr,
flipud and rot90 of the unpacked pixels (np.unpackbits, most significant bit
first, for the packed depths). Records (turn_test.cpp): operation, depth,
width, height, view perspective, the source rows, the result's width and
height and its rows, all packed without padding. Operations: 0 mirror, 1 flip,
2 half turn, 3 quarter turn clockwise as seen, 4 counter-clockwise. Bitmaps in
perspectives 2, 4, 5 and 7 have their stored rows turned the other way."""
import os
import sys
import numpy as np
sys.path.insert(0, os.path.dirname(__file__))
from rowrecords import Records, Failures, pixel_bytes, unpack_rows

rec = Records(sys.argv[1])
fail = Failures()
cases = 0
while rec.more():
    op, bpp, w, h, vp = rec.fields(5)
    src = rec.block()
    dw, dh = rec.fields(2)
    dst = rec.block()
    cases += 1
    s = unpack_rows(src, w, h, pixel_bytes(w, bpp), bpp)
    if op == 0:
        want = np.fliplr(s)
    elif op == 1:
        want = np.flipud(s)
    elif op == 2:
        want = np.rot90(s, 2, axes=(0, 1))
    else:
        clockwise = (op == 3) != (vp in (2, 4, 5, 7))
        want = np.rot90(s, -1 if clockwise else 1, axes=(0, 1))
    if not fail.check((dh, dw) == want.shape[:2], 'op', op, bpp, 'bits', w, 'x', h, 'vp', vp, 'size', dw, dh):
        continue
    d = unpack_rows(dst, dw, dh, pixel_bytes(dw, bpp), bpp)
    fail.check(np.array_equal(d, want), 'op', op, bpp, 'bits', w, 'x', h, 'vp', vp, 'pixels')
fail.finish(cases)
