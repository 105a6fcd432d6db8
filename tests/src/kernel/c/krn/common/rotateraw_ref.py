"""Raw-buffer turns against numpy's rot90 of the unpacked pixels (row 0 first in
memory): direction 0 is rot90(S, 1), direction 1 rot90(S, -1), the half turn
rot90(S, 2). Quarter turns leave each destination row's padding as it was and
write whole pixel bytes at 1 and 4 bits (spare bits zero), only pixel bits at
the other packed depths; the half turn copies whole source rows (padding too)
before reversing them."""
import os
import sys
import numpy as np
sys.path.insert(0, os.path.dirname(__file__))
from rowrecords import Records, Failures, dib_stride, pixel_bytes, unpack_rows, spare_bits_mask

rec = Records(sys.argv[1])
fail = Failures()
cases = 0
while rec.more():
    kind, bpp, w, h = rec.fields(4)
    src, before, after = rec.block(), rec.block(), rec.block()
    cases += 1
    what = ('kind', kind, bpp, 'bits', w, 'x', h)
    s = unpack_rows(src, w, h, dib_stride(w, bpp), bpp)
    dw, dh = (w, h) if kind == 2 else (h, w)
    stride = dib_stride(dw, bpp)
    d = unpack_rows(after, dw, dh, stride, bpp)
    want = np.rot90(s, {0: 1, 1: -1, 2: 2}[kind], axes=(0, 1))
    fail.check(np.array_equal(d, want), *what, 'pixels')
    n = pixel_bytes(dw, bpp)
    spare = spare_bits_mask(dw, bpp)
    for y in range(dh):
        row, old = after[y * stride:(y + 1) * stride], before[y * stride:(y + 1) * stride]
        if kind == 2:
            old = src[(h - 1 - y) * stride:(h - y) * stride]
        if not fail.check(np.array_equal(row[n:], old[n:]), *what, 'row', y, 'padding'):
            break
        if spare:
            zero = bpp in ((1, 2, 4) if kind == 2 else (1, 4))
            want_spare = 0 if zero else old[n - 1] & spare
            if not fail.check(row[n - 1] & spare == want_spare, *what, 'row', y, 'spare bits'):
                break
fail.finish(cases)
