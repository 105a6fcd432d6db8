"""Nearest-neighbour rows against the index map: target pixel i takes source
pixel floor(i W / w) (from a start pixel s and accumulator a: s + i q +
floor((a + i r) / w), without q at sub-byte and 12-bit depths when widening).
Also the bits the kernels must leave alone: in place and into a second buffer
every bit outside the target pixels stays; stretch_row clears its byte count
at 1, 2, 3, 5, 6, 7 and 12 bits, writes whole bytes at 4 bits (a zero low
nibble after an odd count) and leaves every byte past them."""
import os
import sys
import numpy as np
sys.path.insert(0, os.path.dirname(__file__))
from rowrecords import Records, Failures, pixel_bytes, unpack

TWO_BUFFERS, IN_PLACE, IN_PLACE_APART, SPAN = range(4)


def field_mask(width, bpp, first=0):
    """Per bit of the row: 1 where target pixels first .. width - 1 lie."""
    nbits = 8 * pixel_bytes(width, bpp)
    m = np.zeros(nbits, dtype=bool)
    if bpp == 12:
        for i in range(first, width):
            lo = (i // 2) * 24 + (0 if i % 2 == 0 else 12)  # bit 0 = LSB of the 24-bit group
            for b in range(lo, lo + 12):
                m[8 * (b // 8) + 7 - (b % 8)] = True  # to MSB-first order of its byte
    else:
        m[first * bpp:width * bpp] = True
    return m


def bits(a):
    return np.unpackbits(np.asarray(a, dtype=np.uint8), bitorder='big')


rec = Records(sys.argv[1])
fail = Failures()
cases = 0
while rec.more():
    mode, bpp, W, w, start, acc, first, span, extra = rec.fields(9)
    src, before, after = rec.block(), rec.block(), rec.block()
    cases += 1
    what = ('mode', mode, bpp, 'bits', W, '->', w, 'start', start, 'acc', acc)
    q, r = divmod(W, w)
    i = np.arange(w, dtype=object)
    if mode == TWO_BUFFERS:
        qq = 0 if (bpp < 8 or bpp == 12) and w > W else q
        index = start + i * qq + (acc + i * r) // w
    else:
        index = i * W // w
    index = index.astype(np.int64)
    n_src = int(index.max()) + 1
    s = unpack(src, max(n_src, 1), bpp)
    d = unpack(after, w, bpp)
    lo, hi = (first, first + span) if mode == SPAN else (0, w)
    fail.check(np.array_equal(d[lo:hi], s[index[lo:hi]]), *what, 'pixels')
    if mode == SPAN:
        continue
    n = pixel_bytes(w, bpp)
    if mode == TWO_BUFFERS and bpp < 8 and bpp != 4 or mode == TWO_BUFFERS and bpp == 12:
        cleared = n + extra
        fail.check(not after[n:cleared].any(), *what, 'cleared bytes')
        fail.check(np.array_equal(after[cleared:], before[cleared:]), *what, 'bytes past the cleared ones')
        outside = ~field_mask(w, bpp)
        fail.check(not bits(after[:n])[outside].any(), *what, 'bits outside the pixels not cleared')
    elif mode == TWO_BUFFERS and bpp == 4:
        fail.check(np.array_equal(after[n:], before[n:]), *what, 'bytes past the pixels')
        if w % 2:
            fail.check(after[n - 1] & 15 == 0, *what, 'low nibble after an odd count')
    else:
        fail.check(np.array_equal(after[n:], before[n:]), *what, 'bytes past the pixels')
        outside = ~field_mask(w, bpp)
        fail.check(np.array_equal(bits(after[:n])[outside], bits(before[:n])[outside]), *what, 'bits outside the pixels')
fail.finish(cases)
