"""Colour bleed under alpha against a numpy model of its two passes (exact),
and the alpha scan's two answers.

Horizontal pass, per row: p walks from 0; an opaque pixel (alpha >= H) moves
it by 1; a mostly transparent one is blended toward its right neighbour when
that is opaque (then a transparent left neighbour too, with the same weight),
else toward its left neighbour when that is opaque (then a transparent right
neighbour), and p moves by 2; else by 1. Blend: ((M - w) c + w n) >> S in
unsigned 32 bits. Vertical pass: a pixel of alpha 0 copies the colour below
when that has alpha, else the colour above when that has alpha, which then
also goes into the transparent pixel below (the next row)."""
import os
import sys
import numpy as np
sys.path.insert(0, os.path.dirname(__file__))
from rowrecords import Records, Failures


def blend(c, n, w, M, S):
    return ((((M - w)[:, None] * c) + w[:, None] * n) >> S).astype(np.int64)


def horizontal(px, M, H, S):
    rows, N = px.shape[:2]
    px = px.copy()
    nextp = np.zeros(rows, dtype=np.int64)
    for p in range(N):
        act = nextp == p
        if not act.any():
            continue
        a = px[:, :, 3]
        L, R = max(p - 1, 0), min(p + 1, N - 1)
        opaque = a[:, p] >= H
        nextp[act & opaque] = p + 1
        rest = act & ~opaque
        toR = rest & (a[:, R] >= H)
        toL = rest & ~(a[:, R] >= H) & (a[:, L] >= H)
        if toR.any():
            w = a[toR, R]
            px[toR, p, :3] = blend(px[toR, p, :3], px[toR, R, :3], w, M, S)
            also = toR & (a[:, L] < H)
            w = a[also, R]
            px[also, L, :3] = blend(px[also, L, :3], px[also, R, :3], w, M, S)
        if toL.any():
            w = a[toL, L]
            px[toL, p, :3] = blend(px[toL, p, :3], px[toL, L, :3], w, M, S)
            also = toL & (a[:, R] < H)
            w = a[also, L]
            px[also, R, :3] = blend(px[also, R, :3], px[also, L, :3], w, M, S)
        nextp[toR | toL] = p + 2
        nextp[rest & ~(toR | toL)] = p + 1
    return px


def vertical(px):
    height = px.shape[0]
    out = px.copy()
    above = px[0].copy()
    current = px[0].copy()
    for r in range(height):
        below = px[min(r + 1, height - 1)].copy()
        t = current[:, 3] == 0
        fromBelow = t & (below[:, 3] != 0)
        fromAbove = t & ~fromBelow & (above[:, 3] != 0)
        current[fromBelow, :3] = below[fromBelow, :3]
        current[fromAbove, :3] = above[fromAbove, :3]
        below[fromAbove, :3] = above[fromAbove, :3]
        out[r] = current
        above, current = current, below
    return out


rec = Records(sys.argv[1])
fail = Failures()
cases = 0
while rec.more():
    width, height, bpp, hor, ver, below_full, transparent = rec.fields(7)
    dtype = np.uint8 if bpp == 32 else np.uint16
    before = rec.block(dtype).astype(np.int64).reshape(height, width, 4)
    after = rec.block(dtype).astype(np.int64).reshape(height, width, 4)
    cases += 1
    M, H, S = (255, 128, 8) if bpp == 32 else (65535, 32768, 16)
    want = before
    if hor:
        want = horizontal(want, M, H, S)
    if ver:
        want = vertical(want)
    what = (width, 'x', height, bpp, 'bits, passes', hor, ver)
    diff = np.argwhere(want != after)
    fail.check(len(diff) == 0, *what, 'first differences at', diff[:4].tolist())
    alpha = before[:, :, 3]
    fail.check(below_full == int((alpha < M).any()) and transparent == int((alpha < 2).any()), *what,
               'scan answered', below_full, transparent)
fail.finish(cases)
