"""Bitmaps stored in each of the eight view perspectives against a numpy model
of the codes: the seen image S is stored in code c as the code's flip
(np.flipud) followed by its clockwise turn (np.rot90 with negative k).
Records (perspective_test.cpp): the seen image (width, height, depth, packed
rows), then per change: the code changed from, the code asked for, the result's
width, height and code, and its packed rows."""
import os
import sys
import numpy as np
sys.path.insert(0, os.path.dirname(__file__))
from rowrecords import Records, Failures, pixel_bytes, unpack_rows

PAIRS = {1: (0, 0), 2: (1, 180), 3: (0, 180), 4: (1, 0), 5: (1, 90), 6: (0, 270), 7: (1, 270), 8: (0, 90)}


def stored(code, seen):
    flip, angle = PAIRS[code]
    if flip:
        seen = np.flipud(seen)
    return np.rot90(seen, -(angle // 90), axes=(0, 1))


rec = Records(sys.argv[1])
fail = Failures()
cases = 0
while rec.more():
    w, h, bpp = rec.fields(3)
    seen = unpack_rows(rec.block(), w, h, pixel_bytes(w, bpp), bpp)
    changes = rec.field()
    for _ in range(changes):
        start, code, dw, dh, dcode = rec.fields(5)
        got = rec.block()
        cases += 1
        want = stored(code, seen)
        what = (w, 'x', h, bpp, 'bits, from', start, 'to', code)
        if fail.check((dh, dw, dcode) == (want.shape[0], want.shape[1], code), *what, 'size and code', (dw, dh, dcode)):
            fail.check(np.array_equal(unpack_rows(got, dw, dh, pixel_bytes(dw, bpp), bpp), want), *what, 'rows')
fail.finish(cases)
