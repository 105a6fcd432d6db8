"""numpy model of the combine row operations, checked against the kernel's results.

The file holds records: ten u32 (kind, bits per pixel, operation word, count,
maximum, alpha flag, window mask, window shift, source parity, blob bytes), then
the source, destination and result blobs. Kinds: 0 raster operation on bytes,
1 arithmetic path on a row segment, 2 arithmetic path on grey window samples,
3 a whole grey chain (unpack both rows, combine, pack the destination).
"""
import struct
import sys

import numpy as np

ROPS = [
    lambda s, d: np.zeros_like(d), lambda s, d: ~(s | d), lambda s, d: d & ~s, lambda s, d: ~s,
    lambda s, d: s & ~d, lambda s, d: ~d, lambda s, d: s ^ d, lambda s, d: ~(s & d),
    lambda s, d: s & d, lambda s, d: ~(s ^ d), lambda s, d: d, lambda s, d: d | ~s,
    lambda s, d: s.copy(), lambda s, d: s | ~d, lambda s, d: s | d, lambda s, d: np.full_like(d, 0xFF),
]


def operate(op, s, d, m):
    """Operations 16..24 on int64 sample arrays; anything else leaves d."""
    if op == 16:
        return np.minimum(s + d, m)
    if op == 17:
        return np.maximum(d - s, 0)
    if op == 18:
        return np.maximum(s - d, 0)
    if op == 19:
        return s * d // m
    if op == 20:
        return np.where(s == 0, m, np.minimum(d * m // np.maximum(s, 1), m))
    if op == 21:
        return np.where(d == 0, m, np.minimum(s * m // np.maximum(d, 1), m))
    if op == 22:
        return (s + d) // 2
    if op == 23:
        return np.minimum(s, d)
    if op == 24:
        return np.maximum(s, d)
    return d


def blend(s, d, wide):
    """Source over destination on four-channel pixels, alpha last; the rest of d stays."""
    out = d.copy()
    n = len(d) // 4 * 4
    S, D = s[:n].reshape(-1, 4), d[:n].reshape(-1, 4)
    sa, da = S[:, 3:4], D[:, 3:4]
    if not wide:
        ws, wd = 255 * sa, (255 - sa) * da
        w = ws + wd
        colour = np.where(w == 0, 0, (S[:, :3] * ws + D[:, :3] * wd) // np.maximum(w, 1))
    else:
        oa = da + sa - da * sa // 65535
        k = (65535 - sa) * da // 65535
        colour = np.where(oa == 0, 0, (S[:, :3] * sa + D[:, :3] * k) // np.maximum(oa, 1))
    R = D.copy()
    R[:, :3] = colour
    out[:n] = R.ravel()
    return out


def unpack_bits(b, k):
    n = len(b) * 8 // k
    bits = np.unpackbits(b)[:n * k].reshape(n, k).astype(np.int64)
    return bits @ (1 << np.arange(k - 1, -1, -1))


def pack_bits(values, k, keep):
    bits = np.unpackbits(keep)
    vb = ((values[:, None] >> np.arange(k - 1, -1, -1)) & 1).astype(np.uint8).ravel()
    bits[:len(vb)] = vb
    return np.packbits(bits)


def samples_op(op, s, d, m, alpha, wide):
    if op == 25:
        return blend(s, d, wide) if alpha else s.copy()
    return operate(op, s, d, m)


def arith(bpp, word, count, alpha, src, dst):
    op = word & 0xFF
    s, d = src.copy(), dst.copy()
    if word & 0x100:
        s = ~s
    if word & 0x200:
        d = ~d
    out = d.copy()
    alpha = alpha and bpp in (32, 64)
    if 16 <= op <= 25:
        if bpp in (1, 8, 12, 24, 32):
            out = samples_op(op, s.astype(np.int64), d.astype(np.int64), 255, alpha, False).astype(np.uint8)
        elif 2 <= bpp <= 7:
            r = samples_op(op, unpack_bits(s, bpp), unpack_bits(d, bpp), (1 << bpp) - 1, False, False)
            out = pack_bits(r, bpp, d)
        elif bpp == 16:
            n = count // 2
            def fields(b):
                w = b[:2 * n].view("<u2").astype(np.int64)
                return np.stack([(w >> 10) & 31, (w >> 5) & 31, w & 31], axis=1).ravel()
            r = samples_op(op, fields(s), fields(d), 31, False, False).reshape(-1, 3)
            out[:2 * n] = ((r[:, 0] << 10) | (r[:, 1] << 5) | r[:, 2]).astype("<u2").view(np.uint8)
        else:
            n = count // 2
            S = s[:2 * n].view("<u2").astype(np.int64)
            D = d[:2 * n].view("<u2").astype(np.int64)
            out[:2 * n] = samples_op(op, S, D, 65535, alpha, True).astype("<u2").view(np.uint8)
    if word & 0x400:
        out = ~out
    return out


def grey_samples(word, m, s, d):
    op = word & 0xFF
    if word & 0x100:
        s = m - s
    if word & 0x200:
        d = m - d
    r = s.copy() if op == 25 else operate(op, s, d, m) if 16 <= op <= 24 else d
    if word & 0x400:
        r = m - r
    return r


def unpack_grey(raw, pixels, parity, bpp, mask, shift):
    if bpp == 16:
        v = raw[:2 * pixels].view("<u2").astype(np.int64)
    else:
        v = np.zeros(pixels, dtype=np.int64)
        for i in range(pixels):
            p = i + parity
            at = 3 * p // 2 - parity
            if p & 1:
                v[i] = (int(raw[at]) >> 4) | int(raw[at + 1]) << 4
            else:
                v[i] = int(raw[at]) | (int(raw[at + 1]) & 0x0F) << 8
    return (v >> shift) & mask


def grey_chain(bpp, word, pixels, mask, shift, parity, src, dst, got):
    """Compares the bytes the packed destination owns; gives an error text or ''."""
    s = unpack_grey(src, pixels, parity, bpp, mask, shift)
    d = unpack_grey(dst, pixels, 0, bpp, mask, shift)
    r = grey_samples(word, mask, s, d)
    if bpp == 16:
        want = r if (shift == 0 and mask == 0xFFFF) else ((r & mask) << shift) & 0xFFFF
        have = got[:2 * pixels].view("<u2")
        return "" if np.array_equal(have, want) else "16-bit chain differs"
    stored = ((r & mask) << shift) & 0xFFF
    for i, v in enumerate(stored):
        at = 3 * i // 2
        if i % 2 == 0:
            ok = got[at] == v & 0xFF and (got[at + 1] & 0x0F) == v >> 8
        else:
            ok = (got[at] >> 4) == v & 0x0F and got[at + 1] == v >> 4
        if not ok:
            return "12-bit chain differs at pixel %d" % i
    return ""


if __name__ == "__main__":
    data = open(sys.argv[1], "rb").read()
    pos = 0
    failures = 0
    records = 0
    while pos < len(data):
        kind, bpp, word, count, maximum, alpha, mask, shift, parity, n = struct.unpack_from("<10I", data, pos)
        pos += 40
        src = np.frombuffer(data, np.uint8, n, pos).copy()
        dst = np.frombuffer(data, np.uint8, n, pos + n).copy()
        got = np.frombuffer(data, np.uint8, n, pos + 2 * n).copy()
        pos += 3 * n
        records += 1
        why = ""
        if kind == 0:
            if not np.array_equal(got, ROPS[word](src, dst)):
                why = "raster operation differs"
        elif kind == 1:
            want = arith(bpp, word, count, alpha, src, dst)
            if not np.array_equal(got, want):
                i = int(np.nonzero(got != want)[0][0])
                why = "byte %d: got %d expected %d" % (i, got[i], want[i])
        elif kind == 2:
            s = src.view("<u2").astype(np.int64)
            d = dst.view("<u2").astype(np.int64)
            if not np.array_equal(got.view("<u2"), grey_samples(word, maximum, s, d)):
                why = "grey samples differ"
        else:
            why = grey_chain(bpp, word, count, mask, shift, parity, src, dst, got)
        if why:
            failures += 1
            if failures <= 10:
                print("kind %d, %d bits, word 0x%X, count %d, alpha %d: %s" % (kind, bpp, word, count, alpha, why))
    print(records, "records,", failures, "differ")
    sys.exit(1 if failures or not records else 0)
