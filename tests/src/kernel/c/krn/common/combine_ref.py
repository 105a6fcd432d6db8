"""numpy model of the raster combine over whole bitmaps: which pixels change
(the rectangle clipped to both bitmaps, the destination's region, the source's
region laid over it, the source taken upside down when the perspectives
differ) and what they become (the row operations of combinerows_ref on the
samples of each depth), checked exactly against the kernel's rows.

Arguments: the batch file and the number of cases. Each record: 18 u32
(depth, grey, window mask, window shift, word, x, y, width, height, source x,
source y, flipped, W, H, source W, source H, row bytes, source row bytes), then
the destination rows before, the source rows, the destination rows after, the
destination's region mask and the source's.
"""
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import combinerows_ref as cr  # noqa: E402


def get_px(rows, y, x, bpp):
    r = rows[y]
    if bpp < 8:
        v = 0
        for k in range(bpp):
            bit = x * bpp + k
            v = v << 1 | (int(r[bit >> 3]) >> (7 - (bit & 7))) & 1
        return v
    if bpp == 12:
        at = 3 * x // 2
        return (int(r[at]) >> 4) | int(r[at + 1]) << 4 if x & 1 else int(r[at]) | (int(r[at + 1]) & 15) << 8
    n = bpp // 8
    return int.from_bytes(bytes(r[x * n:x * n + n]), "little")


def put_px(rows, y, x, bpp, v):
    r = rows[y]
    if bpp < 8:
        for k in range(bpp):
            bit = x * bpp + k
            b = (v >> (bpp - 1 - k)) & 1
            r[bit >> 3] = (r[bit >> 3] & ~(0x80 >> (bit & 7)) & 0xFF) | (b << (7 - (bit & 7)))
        return
    if bpp == 12:
        at = 3 * x // 2
        if x & 1:
            r[at] = (r[at] & 0x0F) | (v & 15) << 4
            r[at + 1] = v >> 4
        else:
            r[at] = v & 0xFF
            r[at + 1] = (r[at + 1] & 0xF0) | v >> 8
        return
    n = bpp // 8
    r[x * n:x * n + n] = np.frombuffer(int(v).to_bytes(n, "little"), dtype=np.uint8)


def channels(v, bpp):
    """Samples of a raw pixel value for the arithmetic path and their maximum."""
    if bpp < 8:
        return [v], (1 << bpp) - 1
    if bpp == 16:
        return [(v >> 10) & 31, (v >> 5) & 31, v & 31], 31
    if bpp in (8, 24, 32):
        return [(v >> (8 * i)) & 255 for i in range(bpp // 8)], 255
    return [(v >> (16 * i)) & 0xFFFF for i in range(bpp // 16)], 0xFFFF


def from_channels(c, bpp):
    if bpp < 8:
        return c[0]
    if bpp == 16:
        return c[0] << 10 | c[1] << 5 | c[2]
    w = 8 if bpp in (8, 24, 32) else 16
    return sum(int(x) << (w * i) for i, x in enumerate(c))


def result(word, bpp, grey, mask, shift, s, d):
    op = word & 0xFF
    if grey:
        sw, dw = (s >> shift) & mask, (d >> shift) & mask
        if word & 0x4000:
            r = int(cr.ROPS[op](np.array([sw], dtype=np.uint16), np.array([dw], dtype=np.uint16))[0]) if op < 16 else dw
        else:
            r = int(cr.grey_samples(word, mask, np.array([sw]), np.array([dw]))[0])
        if bpp == 16 and shift == 0 and mask == 0xFFFF:
            return r
        return ((int(r) & mask) << shift) & ((1 << bpp) - 1)
    if word & 0x4000:
        if op >= 16:
            return d
        # Bitwise on the stored bytes.
        n = max(1, bpp // 8)
        sb = np.frombuffer(int(s).to_bytes(n, "little"), dtype=np.uint8)
        db = np.frombuffer(int(d).to_bytes(n, "little"), dtype=np.uint8)
        v = int.from_bytes(cr.ROPS[op](sb, db).astype(np.uint8).tobytes(), "little")
        return v & ((1 << bpp) - 1) if bpp < 8 else v
    sc, m = channels(s, bpp)
    dc, _ = channels(d, bpp)
    S, D = np.array(sc, dtype=np.int64), np.array(dc, dtype=np.int64)
    if word & 0x100:
        S = m - S
    if word & 0x200:
        D = m - D
    alpha = bpp in (32, 64)
    R = cr.samples_op(op, S, D, m, alpha, bpp == 64) if 16 <= op <= 25 else D
    if bpp == 16 and word & 0x400:
        return ~from_channels(R, bpp) & 0xFFFF  # the stored word inverted, bit 15 with it
    if word & 0x400:
        R = m - R
    return from_channels(R, bpp)


def check(path, count):
    data = open(path, "rb").read()
    pos = 0
    bad = 0
    for case in range(count):
        p = struct.unpack("<18I", data[pos:pos + 72])
        pos += 72
        bpp, grey, mask, shift, word = p[:5]
        x, y, w, h, sx, sy = [struct.unpack("<i", struct.pack("<I", v))[0] for v in p[5:11]]
        flipped, W, H, SW, SH, bpl, sbpl = p[11:]
        take = lambda n: data[pos:pos + n]
        before = np.frombuffer(take(H * bpl), dtype=np.uint8).reshape(H, bpl).copy(); pos += H * bpl
        src = np.frombuffer(take(SH * sbpl), dtype=np.uint8).reshape(SH, sbpl); pos += SH * sbpl
        after = np.frombuffer(take(H * bpl), dtype=np.uint8).reshape(H, bpl); pos += H * bpl
        dmask = np.frombuffer(take(W * H), dtype=np.uint8).reshape(H, W); pos += W * H
        smask = np.frombuffer(take(SW * SH), dtype=np.uint8).reshape(SH, SW); pos += SW * SH
        with_source = word & 0x1000
        if flipped:
            sy = SH - h - sy
        want = before.copy()
        for r in range(max(y, 0), min(y + h, H)):
            for c in range(max(x, 0), min(x + w, W)):
                if not dmask[r, c]:
                    continue
                d = get_px(before, r, c, bpp)
                s = 0
                if with_source:
                    scol, srow = c - x + sx, r - y + sy
                    if not (0 <= scol < SW and 0 <= srow < SH):
                        continue
                    stored = SH - 1 - srow if flipped else srow
                    if not smask[stored, scol]:
                        continue
                    s = get_px(src, stored, scol, bpp)
                put_px(want, r, c, bpp, result(word, bpp, grey, mask, shift, s, d))
        if (want != after).any():
            yx = np.argwhere(want != after)[0]
            print("case %d: %d bits%s, word 0x%X: row %d byte %d is %d, expected %d" %
                  (case, bpp, " grey" if grey else "", word, yx[0], yx[1], after[yx[0], yx[1]], want[yx[0], yx[1]]))
            bad += 1
    if pos != len(data):
        print("batch length mismatch")
        bad += 1
    return bad


if __name__ == "__main__":
    sys.exit(1 if check(sys.argv[1], int(sys.argv[2])) else 0)
