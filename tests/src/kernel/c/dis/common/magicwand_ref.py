"""The magic wand checked on the host: the pixels' channels decoded here, the
seed's bounds and the exclusion test applied with numpy, and the seed's
4-connected component of that mask (scipy.ndimage.label) must equal the
kernel's region exactly; without an exclusion colour, OpenCV's floodFill (4 |
FLOODFILL_FIXED_RANGE | FLOODFILL_MASK_ONLY) on the same channels must too.

Arguments: the batch's JSON and binary files (pixelkit). Parameters per case: x,
y, lower, upper (tolerance words), exclusion (colour word), exclude (flag)."""
import sys

import cv2
import numpy as np
from scipy import ndimage

import pixelcases as pc

GREY = 1 << 26


def window(c):
    high = c.bpp - 1 if c.high < 0 else c.high
    low = max(c.low, 0)
    n = min(high - low + 1, c.bpp)
    return (1 << n) - 1, high - n + 1


def words(c, k):
    return c.data[:, : c.width * k].reshape(c.height, c.width, k)


def u16(c, k):
    return c.data[:, : c.width * 2 * k].copy().view("<u2").reshape(c.height, c.width, k).astype(np.int64)


def samples12(c):
    return np.array([pc.cm.read12(c.data[y], c.width) for y in range(c.height)], np.int64).reshape(c.height, c.width)


def channels(c):
    """(height, width, 3) blue, green, red channel values as the wand reads them."""
    lut = c.active_lut()
    if c.bpp <= 8:
        pal = np.zeros((256, 3), np.int64)
        e = c.entries()
        pal[: len(e)] = e
        return pal[c.indices()]
    if c.bpp in (12, 16) and c.order == 2:
        mask, shift = window(c)
        s = samples12(c) if c.bpp == 12 else u16(c, 1)[:, :, 0]
        g = (s >> shift) & mask
        if lut is not None:
            return lut[:, :3].astype(np.int64)[g]
        if c.bpp == 12 or mask < 65535:
            g = g * 65535 // mask
        return np.repeat(g[:, :, None], 3, axis=2)
    x5 = lambda f: (f << 3) | (f >> 2)
    if c.bpp == 16:
        v = u16(c, 1)[:, :, 0]
        lo, mid, hi = x5(v & 31), x5((v >> 5) & 31), x5((v >> 10) & 31)
        if c.order == 1:
            return np.stack([lo, mid, hi], axis=2)
        if c.order == 0:
            return np.stack([hi, mid, lo], axis=2)
        g6 = (v >> 5) & 63
        return np.stack([lo, (g6 << 2) | (g6 >> 4), x5(v >> 11)], axis=2)
    if c.bpp in (24, 48) and c.order not in (0, 1):
        # Converted as order 5 to 24-bit order 1.
        import copy
        c5 = copy.copy(c)
        c5.order = 5
        return c5.convert(24, 1, None, None, 0, -1, -1).reshape(c.height, c.width, 3).astype(np.int64)
    if c.bpp in (24, 32):
        p = words(c, c.bpp // 8)[:, :, :3].astype(np.int64)
        return p if c.order == 1 else p[:, :, ::-1]
    p = u16(c, c.bpp // 16)[:, :, :3] >> 8
    return p if c.order == 1 else p[:, :, ::-1]


def word_channels(word, wide):
    if word & GREY:
        v = word & 0xFFFF if wide else (word >> 8) & 0xFF
        return np.array([v, v, v], np.int64)
    k = 257 if wide else 1
    return np.array([(word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF], np.int64) * k


def s16(v):
    v = np.asarray(v, np.int64) & 0xFFFF
    return np.where(v >= 0x8000, v - 0x10000, v)


def expected(c):
    """The kernel's mask of passing pixels, and the values and bounds OpenCV gets."""
    p = c.params
    x, y = p["x"], p["y"]
    signed = bool(c.flags & pc.SIGNED)
    raw = c.bpp in (12, 16) and c.order == 2 and p["lower"] & GREY and p["upper"] & GREY
    if raw:
        v = samples12(c) if c.bpp == 12 else u16(c, 1)[:, :, 0]
        if signed:
            high = c.bpp - 1 if c.high < 0 else c.high
            sh = min(max(15 - high, 0), 15)
            t = s16(v << sh)
            v = np.sign(t) * (np.abs(t) >> sh)
        seed = v[y, x]
        tl, tu = p["lower"] & 0xFFFF, p["upper"] & 0xFFFF
        top, bottom = (32767, -32768) if signed else (65535, 0)
        lo, hi = max(seed - tl, bottom), min(seed + tu, top)
        return (v >= lo) & (v <= hi), v[:, :, None], np.array([seed - lo]), np.array([hi - seed])
    ch = channels(c)
    wide = c.bpp in (12, 16) and c.order == 2 and c.active_lut() is None
    top = 65535 if wide else 255
    seed = ch[y, x]
    tl, tu = word_channels(p["lower"], wide), word_channels(p["upper"], wide)
    value = s16 if signed else (lambda a: np.asarray(a, np.int64))
    if c.order == 2:
        tl = np.repeat(tl[np.argmin(value(tl))], 3)
        tu = np.repeat(tu[np.argmin(value(tu))], 3)
    if signed and not c.flags & pc.USE_LUT:
        hi = np.minimum(s16(seed) + s16(tu), 32767)
        lo = np.maximum(s16(seed) - s16(tl), -32768)
    else:
        hi = np.minimum(seed + tu, top)
        lo = np.maximum(seed - tl, 0)
    cv = value(ch)
    passes = np.all((cv >= lo) & (cv <= hi), axis=2)
    if p["exclude"]:
        ex = word_channels(p["exclusion"], wide)
        passes &= ~np.any(ch == ex, axis=2)
    return passes, cv, value(seed) - lo, hi - value(seed)


def component(passes, x, y):
    if not passes[y, x]:
        return np.zeros_like(passes)
    labels, _ = ndimage.label(passes)
    return labels == labels[y, x]


def main():
    problems = []
    cases = pc.load(sys.argv[1], sys.argv[2])
    for c in cases:
        p = c.params
        passes, values, lo, up = expected(c)
        want = component(passes, p["x"], p["y"])
        text = pc.mismatch(c.label, c.mask, want)
        if text:
            problems.append(text)
        if not p["exclude"] and passes[p["y"], p["x"]]:
            img = np.ascontiguousarray(values, np.float32)
            flood = np.zeros((c.height + 2, c.width + 2), np.uint8)
            cv2.floodFill(img, flood, (p["x"], p["y"]), 0, tuple(float(v) for v in lo), tuple(float(v) for v in up),
                          4 | cv2.FLOODFILL_FIXED_RANGE | cv2.FLOODFILL_MASK_ONLY | (1 << 8))
            text = pc.mismatch(c.label + " (OpenCV floodFill)", c.mask, flood[1:-1, 1:-1] != 0)
            if text:
                problems.append(text)
        if p.get("area", -1) >= 0 and int(want.sum()) != p["area"]:
            problems.append("%s: %d pixels, the shape has %d" % (c.label, int(want.sum()), p["area"]))
    for text in problems[:10]:
        print(text)
    sizes = sorted(int(c.mask.sum()) for c in cases)
    print(len(cases), "cases, areas from", sizes[0] if sizes else 0, "to", sizes[-1] if sizes else 0, ";",
          len(problems), "problems")
    return 1 if problems else 0


sys.exit(main())
