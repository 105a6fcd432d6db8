"""numpy model of the kernel's colour-space formulas (YUV, YIQ, CMY and CMYK in
14-bit fixed point, HSV and HLS through the models of hsvhls_ref), checked
exactly against what the kernel wrote; OpenCV's full-range HLS within 1.

Arguments: the folder holding the cs* files and the number of leading pixels
that are logo:'s. Per family (8, 16) and model: fwd (BGR to the model), back
(that to BGR), raw (seeded pixels of the model), rawback (raw to BGR), rawself
(raw to the model itself, through BGR).
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hsvhls_ref as hm  # noqa: E402

i64 = np.int64
tdiv = hm.tdiv


def to_model(name, bgr, wide):
    F = 65535 if wide else 255
    b, g, r = bgr[:, 0], bgr[:, 1], bgr[:, 2]
    if name in ("yuv", "yiq"):
        B, G, R = b * 16384 // F, g * 16384 // F, r * 16384 // F
        y = (587 * G + 299 * R + 114 * B) // 1000
        if name == "yuv":
            return np.stack([y, B - y, R - y], axis=1)
        return np.stack([y, tdiv(596 * R - 275 * G - 321 * B, 1000), tdiv(212 * R - 528 * G + 311 * B, 1000)], axis=1)
    if name == "cmy":
        return np.stack([F - r, F - g, F - b], axis=1)
    if name == "cmyk":
        c, m, y = F - r, F - g, F - b
        k = np.minimum(np.minimum(c, m), y)
        return np.stack([c - k, m - k, y - k, k], axis=1)
    if name == "hsv":
        return np.stack(hm.to_hsv(b, g, r, wide), axis=1) & F
    return np.stack(hm.to_hls(b, g, r, wide), axis=1)


def to_bgr(name, px, wide):
    F = 65535 if wide else 255
    out = lambda x: np.clip(tdiv(x * F, 16384), 0, F)
    if name == "yuv":
        y, yu, yv = px[:, 0], px[:, 0] + px[:, 1], px[:, 0] + px[:, 2]
        return np.stack([out(yu), out(tdiv(1000 * y - 299 * yv - 114 * yu, 587)), out(yv)], axis=1)
    if name == "yiq":
        y, i, q = px[:, 0], px[:, 1], px[:, 2]
        return np.stack([out(tdiv(1008 * y - 1110 * i + 1700 * q, 1000)), out(tdiv(997 * y - 271 * i - 645 * q, 1000)),
                         out(tdiv(1003 * y + 955 * i + 618 * q, 1000))], axis=1)
    if name == "cmy":
        return np.stack([F - px[:, 2], F - px[:, 1], F - px[:, 0]], axis=1)
    if name == "cmyk":
        t = F - px[:, 3]
        return np.clip(np.stack([t - px[:, 2], t - px[:, 1], t - px[:, 0]], axis=1), 0, F)
    if name == "hsv":
        return np.stack(hm.from_hsv(px[:, 0], px[:, 1], px[:, 2], wide), axis=1)
    return np.stack(hm.from_hls(px[:, 0], px[:, 1], px[:, 2], wide), axis=1)


def load(path, name, wide):
    signed = name in ("yuv", "yiq")
    t = np.int16 if signed else (np.uint16 if wide else np.uint8)
    width = 4 if name == "cmyk" else 3
    return np.fromfile(path, dtype=t).astype(i64).reshape(-1, width)


def stored(name, v, wide):
    """Values as the kernel stores them: i16 for YUV and YIQ, the channel width otherwise."""
    if name in ("yuv", "yiq"):
        return ((v + 32768) & 0xFFFF) - 32768
    return v & (0xFFFF if wide else 0xFF)


def compare(label, got, want, bgr):
    diff = np.nonzero((got != want).any(axis=1))[0]
    if diff.size:
        i = diff[0]
        print("%s: %d pixels differ; pixel %d (input %s) got %s expected %s" % (label, diff.size, i, bgr[i], got[i], want[i]))
        return 1
    return 0


def check(folder, wide, logo_pixels):
    prefix = folder + "/cs" + ("16" if wide else "8")
    bgr = np.fromfile(prefix + "-bgr.bin", dtype=np.uint16 if wide else np.uint8).astype(i64).reshape(-1, 3)
    bad = 0
    got = {}
    for name in ("yuv", "yiq", "cmy", "cmyk", "hsv", "hls"):
        p = prefix + "-" + name
        fwd = load(p + "-fwd.bin", name, wide)
        got[name] = fwd
        bad += compare("%s %s forward" % (prefix, name), fwd, stored(name, to_model(name, bgr, wide), wide), bgr)
        bad += compare("%s %s back" % (prefix, name), load(p + "-back.bin", "bgr", wide), to_bgr(name, fwd, wide), bgr)
        raw = load(p + "-raw.bin", name, wide)
        rawback = to_bgr(name, raw, wide)
        bad += compare("%s %s raw to BGR" % (prefix, name), load(p + "-rawback.bin", "bgr", wide), rawback, raw)
        bad += compare("%s %s raw to itself" % (prefix, name), load(p + "-rawself.bin", name, wide),
                       stored(name, to_model(name, rawback, wide), wide), raw)
    if not wide:
        n = logo_pixels
        out = [got["hsv"][:n], None, None, got["hls"][:n]]
        bad += hm.opencv_check(bgr[:n].astype(np.uint8), out, n)
    return bad


if __name__ == "__main__":
    folder, logo = sys.argv[1], int(sys.argv[2])
    sys.exit(1 if check(folder, False, logo) + check(folder, True, logo) else 0)
