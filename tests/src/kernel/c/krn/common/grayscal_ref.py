"""A model of the kernel's grayscale conversion and grey range, checking a batch
of conversions: grayscal_ref.py BATCH. Each record (rowrecords.h) holds the
source's description, palette, tables and rows, and the result's rows and
range fields. Exits 0 when every result matches."""
import sys

import numpy as np

import colourmodel as cm
from rowrecords import Records

FLOAT, SIGNED = 0x100000, 0x200
U32 = 0xFFFFFFFF


def stride(w, bits):
    return (w * bits + 31) // 32 * 4


def window(bits, low, high, limit):
    lo = max(low, 0)
    hi = bits - 1 if high < 0 else high
    n = min(hi - lo + 1, limit)
    mask = U32 if n >= 32 else (1 << n) - 1
    return mask, hi - n + 1


def grey(r, g, b):
    return (np.asarray(b, np.int64) + 5 * np.asarray(g, np.int64) + 2 * np.asarray(r, np.int64) + 4) >> 3


def samples(row, bits, w):
    """The pixel values of a stored row: (w,) or (w, channels)."""
    if bits <= 8:
        return cm.read_indices(row, w, bits)
    if bits == 12:
        return cm.read12(row, w)
    if bits == 24:
        return row[:3 * w].reshape(w, 3).astype(np.int64)
    if bits == 32:
        return row[:4 * w].view(np.uint32).astype(np.int64)
    words = row[:w * bits // 8].view(np.uint16).astype(np.int64)
    return words if bits == 16 else words.reshape(w, bits // 16)


def convert(d, pal, lut, lut16, rows):
    """The result's samples (h, w) and, for 32-bit grey sources, the range."""
    bits, order, flags, low, high, out, w, h = d
    src = rows.reshape(h, stride(w, bits))
    if order == 5 and bits in (24, 48):
        for y in range(h):
            row = src[y].copy()
            cm.matrix5(row, w, 8 if bits == 24 else 16, inverse=True)
            src[y] = row
        order = 1
    pix = np.stack([samples(src[y], bits, w) for y in range(h)])
    form = 8
    if bits <= 8:
        table = grey(pal[:, 2], pal[:, 1], pal[:, 0])
        v = table[pix]
    elif bits == 16 and order != 2:
        f5 = lambda s: (s << 3) | (s >> 2)
        if order == 0:
            v = grey(f5(pix & 31), f5((pix >> 5) & 31), f5((pix >> 10) & 31))
        elif order == 1:
            v = grey(f5((pix >> 10) & 31), f5((pix >> 5) & 31), f5(pix & 31))
        else:
            v = grey(f5(pix >> 11), (((pix >> 5) & 63) << 2) | (((pix >> 5) & 63) >> 4), f5(pix & 31))
    elif bits in (24, 32) and order != 2:
        c = pix if bits == 24 else np.stack([(pix >> s) & 255 for s in (0, 8, 16)], -1)
        v = grey(c[..., 2], c[..., 1], c[..., 0]) if order == 1 else grey(c[..., 0], c[..., 1], c[..., 2])
    elif bits in (48, 64):
        v = grey(pix[..., 2], pix[..., 1], pix[..., 0]) if order == 1 else grey(pix[..., 0], pix[..., 1], pix[..., 2])
        form = 16
    elif bits in (12, 16):
        tables = lut is not None or lut16 is not None
        mask, shift = window(bits, low, high, bits if tables else out)
        x = (pix >> shift) & mask
        v = cm.normalize_values(lut, lut16, x.ravel(), mask, out, bits).reshape(x.shape)
        v = v & ((1 << out) - 1 if out < 32 else U32)
        form = out
    else:  # 32-bit grey
        mask, shift = window(32, low, high, 32)
        if flags & FLOAT:
            f = pix.astype(np.uint32).view(np.float32)
            ok = f[~np.isnan(f)]
            lo, hi = (float(ok.min()), float(ok.max())) if ok.size else (0.0, 0.0)
            v = cm.scale_float_values(f, lo, hi, out) & ((1 << out) - 1 if out < 32 else U32)
        else:
            x = (pix >> shift) & mask
            vals = np.where(x >= 1 << 31, x - (1 << 32), x) if flags & SIGNED else x
            lo, hi = int(vals.min()), int(vals.max())
            if out == 32:
                v = x if mask == U32 else x * U32 // mask
            else:
                v = cm.scale_window_values(x, lo, hi, (1 << out) - 1) & ((1 << out) - 1)
        form = out
    if form == 8:
        v = {8: v, 12: 16 * v + v // 17, 16: v * 257, 32: v * 0x01010101}[out]
    elif form == 16:
        v = {8: v >> 8, 12: v >> 4, 16: v, 32: v * 65537}[out]
    return v


def main(path):
    rd = Records(path)
    case = 0
    while rd.more():
        d = [rd.field() for _ in range(8)]
        lutkind, gotmin, gotmax = rd.field(), rd.field(), rd.field()
        pal, lut, rows, result = rd.block().reshape(-1, 4), rd.block(), rd.block(), rd.block()
        bits, order, flags, low, high, out, w, h = d
        l8 = lut.reshape(-1, 4) if lutkind == 1 else None
        l16 = lut.view(np.uint16).reshape(-1, 4) if lutkind == 2 else None
        want = convert(d, pal, l8, l16, rows.copy())
        res = result.reshape(h, stride(w, out))
        got = np.stack([samples(res[y], out, w) for y in range(h)])
        if got.shape != want.shape:
            print("case", case, "source", bits, "order", order, "shape", got.shape, "want", want.shape)
            return 1
        if not np.array_equal(got, want):
            y, x = np.argwhere(got != want)[0]
            print("case", case, "source", bits, "bits order", order, "flags", hex(flags), "window", low, high,
                  "to", out, "at", (x, y), "got", got[y, x], "want", want[y, x])
            return 1
        untouched = bits == out and order == 2 and lutkind == 0 and low <= 0 and high in (-1, out - 1) and \
            not flags & FLOAT
        if out == 32 and not untouched:
            lo, hi = int(want.min()), int(want.max())
            if (gotmin & U32, gotmax & U32) != (lo & U32, hi & U32):
                print("case", case, "range fields", gotmin & U32, gotmax & U32, "want", lo, hi)
                return 1
        case += 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
