"""Resize front ends against numpy.

Nearest rows: destination pixel (i, j) is source pixel (floor(i H / h),
floor(j W / w)); with different view perspectives the rows are stored in
reverse order.

Bi-level counting: the counted pixels (index 0, or index 1 for a palette that
falls from white) of a destination pixel's area: the source rows
[floor(i H / h), floor((i + 1) H / h)) when shrinking; when growing, the row
floor(i H / h) and, where the first destination row of that source row
reaches into the next one, that one too (the later rows of the same source
row repeat the first);
the columns [floor(j W / w), floor((j + 1) W / w)) when shrinking, else the
one column floor(j W / w), rows counted as seen (a bitmap in perspective 4
stores them bottom-up). A pixel takes the counted value when at least t of
them are counted, t from the area a = max(W / w, 1) x max(H / h, 1): 1 below 4,
else s = isqrt(a) (Heron's iteration) gives s, s - 1 (3, 4) or 1 (2)."""
import os
import sys
import numpy as np
sys.path.insert(0, os.path.dirname(__file__))
from rowrecords import Records, Failures, dib_stride, unpack_rows

NEAREST, BILEVEL = range(2)


def threshold(a):
    if a < 4:
        return 1
    s = a // 2
    while True:
        y = a // s
        d = abs(s - y) // 2
        s = min(s, y) + d
        if d == 0:
            break
    return s if s >= 5 else s - 1 if s in (3, 4) else 1


def row_sets(H, h):
    """The source rows of every destination row. Growing, each source row's
    set is made at its first destination row (the rows after it take it
    again): the row itself, and the next one where that destination row
    reaches into it."""
    out = []
    for i in range(h):
        lo = i * H // h
        if h >= H:
            if out and (i - 1) * H // h == lo:
                out.append(out[-1])
                continue
            reaches = i * H % h + H > h
            rows = [lo] + ([lo + 1] if reaches else [])
        else:
            rows = list(range(lo, (i + 1) * H // h))
        out.append([min(r, H - 1) for r in rows])
    return out


def bilevel(pixels, w, h, counted):
    H, W = pixels.shape
    ind = (pixels == counted).astype(np.int64)
    t = threshold(max(W // w, 1) * max(H // h, 1))
    if w >= W:
        cols = ind[:, np.arange(w) * W // w]
    else:
        starts = np.arange(w) * W // w
        cols = np.add.reduceat(ind, starts, axis=1)
    out = np.zeros((h, w), dtype=np.int64)
    for i, rows in enumerate(row_sets(H, h)):
        out[i] = cols[rows].sum(axis=0)
    return np.where(out >= t, counted, 1 - counted)


rec = Records(sys.argv[1])
fail = Failures()
cases = 0
while rec.more():
    mode, bpp, W, H, w, h, extra = rec.fields(7)
    src = rec.block().reshape(H, dib_stride(W, bpp))
    dst = rec.block().reshape(h, dib_stride(w, bpp))
    cases += 1
    what = ('mode', mode, bpp, 'bits', W, 'x', H, '->', w, 'x', h)
    s = unpack_rows(src.ravel(), W, H, dib_stride(W, bpp), bpp)
    d = unpack_rows(dst.ravel(), w, h, dib_stride(w, bpp), bpp)
    if mode == NEAREST:
        want = s[np.arange(h) * H // h][:, np.arange(w) * W // w]
        if extra:
            want = want[::-1]
    else:
        # Bottom-up bitmaps are counted from their stored last row.
        s = s[::-1] if extra & 2 else s
        want = bilevel(s, w, h, extra & 1)
        want = want[::-1] if extra & 4 else want
    wrong = np.argwhere(d != want)
    fail.check(len(wrong) == 0, *what, len(wrong), 'pixels differ, first', wrong[:3].tolist())
fail.finish(cases)
