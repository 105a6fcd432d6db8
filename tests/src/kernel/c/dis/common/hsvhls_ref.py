"""numpy model of the kernel's HSV and HLS formulas at 8 and 16 bits, checked
against its rows exactly; OpenCV as an independent check of the 8-bit models.

Arguments: the folder holding hsv-in8.bin, hsv-out8.bin, hsv-in16.bin and
hsv-out16.bin, and the number of leading pixels that are logo:'s. Each out file
holds six conversions of the input: to HSV, that back, the input read as HSV,
to HLS, that back, the input read as HLS.
"""
import sys

import numpy as np

i64 = np.int64


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = np.abs(a) // np.abs(b)
    return np.where((a < 0) != (b < 0), -q, q)


def trunc(x):
    return np.trunc(x).astype(i64)


def to_hsv(b, g, r, wide):
    mx = np.maximum(np.maximum(r, g), b)
    mn = np.minimum(np.minimum(r, g), b)
    grey = mx == mn
    by_b = mn == b
    by_r = (mn == r) & ~by_b
    x = np.where(by_b, g, np.where(by_r, b, r))
    total = np.where(by_b, r + g, np.where(by_r, g + b, r + b)) - 2 * mn
    total = np.where(grey, 1, total)
    safe = np.maximum(mx, 1)
    if not wide:
        h = (x - mn) * 30720 // total + np.where(by_b, 180, np.where(by_r, 30900, 61620))
        hue, sat = h // 360, (mx - mn) * 255 // safe
    else:
        q = (x - mn) * 0x787800 // total
        hue = (q + np.where(by_b, 0, np.where(by_r, 0x787800, 0xF0F000)) + 0xB4B4) // 360
        sat = trunc((mx - mn) * 65535.0 / safe)
    return np.where(grey, 0, hue), np.where(grey, 0, sat), mx


def from_hsv(h, s, v, wide):
    k = 257 if wide else 1
    deg = (h * 360) >> 8
    if wide:
        p = s.astype(np.float32) * v.astype(np.float32)
        m = trunc((v * 65535.0 - p.astype(np.float64)) / 65535.0)
    else:
        m = (255 - s) * v // 255
    d = v - m
    A = [a * k for a in (60, 120, 180, 240, 300, 360)]
    nz = lambda x: np.where(x == 0, 1, x)
    low, high = deg <= A[1], deg > A[3]
    mid = ~low & ~high
    r = np.select([low & (deg <= A[0]), low, high & (deg <= A[4]), high, mid],
                  [v, m + tdiv((A[1] - deg) * d, nz(deg)), m + tdiv((deg - A[3]) * d, nz(A[5] - deg)), v, m])
    g = np.select([low & (deg <= A[0]), low, high, mid & (deg <= A[2]), mid],
                  [m + tdiv(d * deg, nz(A[1] - deg)), v, m, v, m + tdiv((A[3] - deg) * d, nz(deg - A[1]))])
    b = np.select([low, high & (deg <= A[4]), high, mid & (deg <= A[2]), mid],
                  [m, v, m + tdiv((A[5] - deg) * d, nz(deg - A[3])), m + tdiv((deg - A[1]) * d, nz(A[3] - deg)), v])
    grey = s == 0
    return np.where(grey, v, b), np.where(grey, v, g), np.where(grey, v, r)


def to_hls(b, g, r, wide):
    mx = np.maximum(np.maximum(r, g), b)
    mn = np.minimum(np.minimum(r, g), b)
    light = (mx + mn) >> 1
    d = mx - mn
    grey = d == 0
    if not wide:
        den = np.where(light <= 127, mx + mn, 510 - mx - mn)
        sat = ((d * 255) & 0xFFFFFFFF) // np.maximum(den, 1)
        d6 = np.maximum(6 * d, 1)
        hue = np.where(mx == r, tdiv((g - b) * 255, d6),
                       np.where(mx == g, tdiv((b - r) * 255, d6) + 85, tdiv((r - g) * 255, d6) + 170))
        hue = np.where(hue < 0, hue + 255, hue)
    else:
        den = np.where(light <= 0x7FFF, mx + mn, 0x1FFFE - mx - mn)
        sat = trunc(d * 65535.0 / np.maximum(den, 1))
        d6 = np.maximum(6 * d, 1)
        hue = np.where(mx == r, trunc((g - b) * 65535.0 / d6),
                       np.where(mx == g, trunc((b - r) * 65535.0 / d6 + 21845.0),
                                trunc((r - g) * 65535.0 / d6 + 43690.0)))
        hue = np.where(hue < 0, hue + 65535, hue)
    sat = np.where(grey, 0, sat)
    return np.where(grey | (sat == 0), 0, hue), light, sat


def hue_value(m1, m2, h, wide):
    if not wide:
        h = np.where(h > 255, h - 255, np.where(h < 0, h + 255, h))
        u = lambda x: (x & 0xFFFFFFFF) // 255
        return np.select([h <= 42, h <= 127, h <= 170],
                         [m1 + u((m2 - m1) * h * 6), m2, m1 + u((1020 - 6 * h) * (m2 - m1))], m1)
    h = np.where(h > 0xFFFF, h - 0xFFFF, np.where(h < 0, h + 0xFFFF, h))
    t = np.where(h <= 0x2AAA, h, 0xAAAA - h)
    ramp = np.minimum(trunc((m2 - m1).astype(np.float64) * t * 6.0 / 65535.0 + m1), 0xFFFF)
    return np.select([h <= 0x2AAA, h <= 0x7FFF, h <= 0xAAAA], [ramp, m2, ramp], m1)


def from_hls(h, l, s, wide):
    if not wide:
        m2 = np.where(l <= 127, (((s + 255) * l) & 0xFFFFFFFF) // 255, s - ((s * l) & 0xFFFFFFFF) // 255 + l)
        third = 85
    else:
        m2 = np.where(l <= 0x7FFF, trunc((s + 65535).astype(np.float64) * l / 65535.0),
                      trunc((l + s).astype(np.float64) - s.astype(np.float64) * l / 65535.0))
        third = 0x5555
    m1 = 2 * l - m2
    r, g, b = (hue_value(m1, m2, h + third, wide), hue_value(m1, m2, h, wide), hue_value(m1, m2, h - third, wide))
    grey = s == 0
    return np.where(grey, l, b), np.where(grey, l, g), np.where(grey, l, r)


def check(folder, wide, logo_pixels):
    t = np.uint16 if wide else np.uint8
    mask = 0xFFFF if wide else 0xFF
    suffix = "16" if wide else "8"
    inp = np.fromfile(folder + "/hsv-in" + suffix + ".bin", dtype=t).astype(i64).reshape(-1, 3)
    out = np.fromfile(folder + "/hsv-out" + suffix + ".bin", dtype=t).astype(i64).reshape(6, -1, 3)
    b, g, r = inp[:, 0], inp[:, 1], inp[:, 2]
    hsv = np.stack(to_hsv(b, g, r, wide), axis=1) & mask
    hls = np.stack(to_hls(b, g, r, wide), axis=1)
    want = [hsv, np.stack(from_hsv(hsv[:, 0], hsv[:, 1], hsv[:, 2], wide), axis=1),
            np.stack(from_hsv(b, g, r, wide), axis=1), hls,
            np.stack(from_hls(hls[:, 0], hls[:, 1], hls[:, 2], wide), axis=1),
            np.stack(from_hls(b, g, r, wide), axis=1)]
    names = ["to HSV", "HSV back", "HSV input", "to HLS", "HLS back", "HLS input"]
    bad = 0
    for name, got, exp in zip(names, out, want):
        diff = np.nonzero((got != (exp & mask)).any(axis=1))[0]
        if diff.size:
            i = diff[0]
            print("%d bits, %s: %d pixels differ; pixel %d in %s got %s expected %s"
                  % (16 if wide else 8, name, diff.size, i, inp[i], got[i], exp[i] & mask))
            bad += 1
    if not wide:
        bad += opencv_check(inp.astype(np.uint8), out, logo_pixels)
    return bad


def opencv_check(inp, out, logo_pixels):
    """OpenCV's full-range HLS and HSV: another rounding, and a hue of 256 steps per turn."""
    import cv2
    bgr = inp.reshape(1, -1, 3)
    bad = 0
    cv_hls = cv2.cvtColor(bgr, cv2.COLOR_BGR2HLS_FULL).reshape(-1, 3).astype(i64)
    hls = out[3]
    hue = np.round(hls[:, 0] * 256 / 255).astype(i64)
    dh = np.abs(hue - cv_hls[:, 0]) % 256
    dh = np.minimum(dh, 256 - dh)
    worst = max(dh.max(), np.abs(hls[:, 1] - cv_hls[:, 1]).max(), np.abs(hls[:, 2] - cv_hls[:, 2]).max())
    if worst > 1:
        print("HLS differs from OpenCV by", worst)
        bad += 1
    cv_hsv = cv2.cvtColor(bgr, cv2.COLOR_BGR2HSV_FULL).reshape(-1, 3).astype(i64)
    worst = np.abs(out[0][:, 1:] - cv_hsv[:, 1:]).max()
    if worst > 1:
        print("HSV saturation or value differs from OpenCV by", worst)
        bad += 1
    if logo_pixels <= 0:
        bad += 1
    return bad


if __name__ == "__main__":
    folder, logo = sys.argv[1], int(sys.argv[2])
    sys.exit(1 if check(folder, False, logo) + check(folder, True, logo) else 0)
