"""Regions from colours checked on the host: the mask each test gives on the
decoded pixels (numpy, exact), and OpenCV's inRange on the same pixels as an
independent check of the RGB ranges.

Arguments: the batch's JSON and binary files (pixelkit). Operations: "range"
(lower, upper colour words), "hsv" (lower, upper HSV words), "color" (color)."""
import sys

import cv2
import numpy as np

import pixelcases as pc

GREY = 1 << 26


def grey_form(word):
    return bool(word & GREY)


def grey16_path(c):
    """A grey 12- or 16-bit bitmap without an active 8-bit look-up table."""
    return c.bpp in (12, 16) and c.order == 2 and c.active_lut() is None


def colour_window(c):
    return (0, c.bpp - 1) if c.flags & pc.SIGNED else (c.low, c.high)


def channels(c, word):
    """Red, green, blue of a colour word as the colour tests read it."""
    if grey_form(word):
        level = (word >> 8) & 0xFF
        return level, level, level
    r, g, b = word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF
    if c.order == 2:
        level = (2 * r + 5 * g + b + 4) >> 3
        return level, level, level
    return r, g, b


def hsv8(r, g, b):
    """The 8-bit HSV of the kernel's formula; a hue of a full turn is 0."""
    r, g, b = (np.asarray(v, np.int64) for v in (r, g, b))
    mx = np.maximum(np.maximum(r, g), b)
    mn = np.minimum(np.minimum(r, g), b)
    flat = mx == mn
    by_b, by_r = mn == b, (mn == r) & (mn != b)
    x = np.where(by_b, g, np.where(by_r, b, r))
    total = np.where(by_b, r + g, np.where(by_r, g + b, r + b)) - 2 * mn
    h = (x - mn) * 30720 // np.where(flat, 1, total) + np.where(by_b, 180, np.where(by_r, 30900, 61620))
    hue = np.where(flat, 0, (h // 360) & 0xFF)
    sat = np.where(flat, 0, (mx - mn) * 255 // np.maximum(mx, 1))
    return hue, sat, mx


def hsv_pass(h, s, v, lower, upper):
    lh, uh = lower & 0xFF, upper & 0xFF
    hue = ((h >= lh) & (h <= uh)) if lh <= uh else ((h >= lh) | (h <= uh))
    sv = (s >= (lower >> 8) & 0xFF) & (s <= (upper >> 8) & 0xFF)
    return hue & sv & (v >= (lower >> 16) & 0xFF) & (v <= (upper >> 16) & 0xFF)


def by_palette(c, flags):
    """Pixels whose index passed; indexes past the entries never pass."""
    table = np.zeros(256, bool)
    table[: len(flags)] = flags
    return table[c.indices()]


def signed16(v, shift):
    s = ((v << shift) & 0xFFFF).astype(np.int64)
    s = np.where(s >= 0x8000, s - 0x10000, s)
    return np.sign(s) * (np.abs(s) >> shift)


def expected_range(c, lower, upper, problems):
    if c.bpp in (12, 16) and c.order == 2 and grey_form(lower) and grey_form(upper):
        s = c.grey16(None, 0, c.bpp - 1)
        lo, hi = lower & 0xFFFF, upper & 0xFFFF
        if c.flags & pc.SIGNED:
            high = c.bpp - 1 if c.high < 0 else c.high
            v = signed16(s, min(max(c.bpp - high - 1, 0), 15))
            lo, hi = (x - 0x10000 if x >= 0x8000 else x for x in (lo, hi))
            return (v >= lo) & (v <= hi)
        return (s >= lo) & (s <= hi)
    lo, hi = channels(c, lower), channels(c, upper)
    if c.bpp <= 8:
        e = c.entries()
        bgr = np.zeros((c.height, c.width, 3), np.uint8)
        idx = c.indices()
        known = idx < len(e)
        bgr[known] = e[idx[known]]
    else:
        bgr = c.bgr24(*colour_window(c))
    want = np.ones((c.height, c.width), bool)
    for ch, (a, b) in enumerate(zip(reversed(lo), reversed(hi))):
        want &= (bgr[:, :, ch] >= a) & (bgr[:, :, ch] <= b)
    if c.bpp <= 8:
        want &= known
    # OpenCV's inRange on the same pixels.
    if min(lo) >= 0:
        cv = cv2.inRange(np.ascontiguousarray(bgr, np.uint8), tuple(int(v) for v in reversed(lo)),
                         tuple(int(v) for v in reversed(hi))) != 0
        if c.bpp <= 8:
            cv &= known
        text = pc.mismatch(c.label + " (OpenCV inRange)", c.mask, cv)
        if text:
            problems.append(text)
    return want


def expected_hsv(c, lower, upper):
    if grey16_path(c):
        s = c.grey16(None, c.low, c.high)
        return hsv_pass(np.zeros_like(s), np.zeros_like(s), s >> 8, lower, upper)
    if c.bpp <= 8:
        e = c.entries()
        flags = hsv_pass(*hsv8(e[:, 2], e[:, 1], e[:, 0]), lower, upper)
        return by_palette(c, flags)
    bgr = c.bgr24(c.low, c.high).astype(np.int64)
    return hsv_pass(*hsv8(bgr[:, :, 2], bgr[:, :, 1], bgr[:, :, 0]), lower, upper)


def expected_color(c, color):
    if grey16_path(c):
        if grey_form(color):
            return c.grey16(None, c.low, c.high) == (color & 0xFFFF)
    elif grey_form(color):
        color = ((color >> 8) & 0xFF) * 0x010101
    r, g, b = color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF
    if c.bpp > 8:
        bgr = c.bgr24(*colour_window(c))
        return (bgr[:, :, 0] == b) & (bgr[:, :, 1] == g) & (bgr[:, :, 2] == r)
    e = c.entries()
    same = (e[:, 0] == b) & (e[:, 1] == g) & (e[:, 2] == r)
    if color >> 24 == 1:
        wanted = color & ((1 << c.bpp) - 1)
    else:
        wanted = int(np.argmax(same)) if same.any() else c.ncolors
    flags = np.zeros(256, bool)
    if wanted < min(c.ncolors, 256):
        if c.bpp == 8 and color >> 24 != 1:
            flags[: len(e)] = same
        else:
            flags[wanted] = True
    return flags[c.indices()]


def main():
    problems = []
    cases = pc.load(sys.argv[1], sys.argv[2])
    for c in cases:
        p = c.params
        if p["op"] == "range":
            want = expected_range(c, p["lower"], p["upper"], problems)
        elif p["op"] == "hsv":
            want = expected_hsv(c, p["lower"], p["upper"])
        else:
            want = expected_color(c, p["color"])
        text = pc.mismatch(c.label, c.mask, want)
        if text:
            problems.append(text)
        elif p.get("some", 0) and not want.any():
            problems.append(c.label + ": no pixel passes, the case shows nothing")
    import collections
    stats = collections.Counter()
    for c in cases:
        stats[(c.params["op"], "empty" if not c.mask.any() else "full" if c.mask.all() else "some")] += 1
    print(sorted(stats.items()))
    for text in problems[:10]:
        print(text)
    print(len(cases), "cases,", len(problems), "problems")
    return 1 if problems else 0


sys.exit(main())
