"""Mirrored rows against numpy's fliplr of the unpacked pixels. The bytes past
the pixel bytes must be unchanged; the spare bits of the last pixel byte are
zero at 1, 2 and 4 bits and unchanged at the other packed depths."""
import os
import sys
import numpy as np
sys.path.insert(0, os.path.dirname(__file__))
from rowrecords import Records, Failures, pixel_bytes, unpack, spare_bits_mask

rec = Records(sys.argv[1])
fail = Failures()
cases = 0
while rec.more():
    bpp, width = rec.fields(2)
    before, after = rec.block(), rec.block()
    cases += 1
    what = (bpp, 'bits, width', width)
    n = pixel_bytes(width, bpp)
    fail.check(np.array_equal(unpack(after, width, bpp), np.flip(unpack(before, width, bpp), axis=0)), *what, 'pixels')
    fail.check(np.array_equal(after[n:], before[n:]), *what, 'bytes past the pixels changed')
    spare = spare_bits_mask(width, bpp)
    if spare:
        want = 0 if bpp in (1, 2, 4) else before[n - 1] & spare
        fail.check(after[n - 1] & spare == want, *what, 'spare bits', after[n - 1] & spare, 'expected', want)
fail.finish(cases)
