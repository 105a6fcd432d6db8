"""Fills, clears and alpha passes inside a picture's region, against numpy.

Arguments: the mode ("fill" or "alpha") and the case file. The region is the
picture's pixels whose green sample is above 128, moved by the case's shift
and cut to the bitmap; the rows before were filled from the picture's stream.

fill: every pixel of the region holds the pixel of the case's fill row (the
row fill's own output for the colour, or zeros for a clear); every other bit,
padding included, is as before.
alpha: "opaque" sets the alpha of the region's pixels to 255 (32 bits) or
65535 (64 bits) and changes nothing else; "premultiply" checks rows of the
stream premultiplied (c x a // max) and un-premultiplied (c x max // a,
clamped), alpha 0 giving black and an opaque pixel staying.
"""
import sys
import numpy as np
import pixelpack as pp

mode, cases = sys.argv[1], pp.read_cases(sys.argv[2])


def region_mask(stream, w, h, dx=0, dy=0):
    green = np.resize(stream, w * h * 3).reshape(h, w, 3)[..., 1]
    mask = np.zeros((h, w), dtype=bool)
    src = green > 128
    ys, xs = np.nonzero(src)
    ys, xs = ys + dy, xs + dx
    keep = (ys >= 0) & (ys < h) & (xs >= 0) & (xs < w)
    mask[ys[keep], xs[keep]] = True
    return mask


def check(failures, name, got, expected):
    bad = np.argwhere(got != expected)
    if bad.size:
        pp.report(failures, name, f"first difference at row {bad[0][0]}, byte {bad[0][1]}")


failures = []
for case in cases:
    w, h, depth = case["w"], case["h"], case["depth"]
    stream = np.fromfile(case["stream"], dtype=np.uint8)
    before = pp.stream_rows(stream, w, h, depth)
    stem = case["stem"]
    if mode == "fill":
        mask = region_mask(stream, w, h, *case["shift"])
        n = pp.units_per_pixel(depth)
        u = pp.units(before, depth)
        fill = pp.units(np.fromfile(stem + ".pixel", dtype=np.uint8)[None, :], depth)[0, :n]
        pixels = u[:, :w * n].reshape(h, w, n)
        pixels[mask] = fill
        u[:, :w * n] = pixels.reshape(h, -1)
        check(failures, stem, pp.load_rows(stem + ".after", w, h, depth), pp.from_units(u, depth))
    elif case["op"] == "opaque":
        mask = region_mask(stream, w, h)
        expected = before.copy()
        if depth == 32:
            px = expected[:, :4 * w].reshape(h, w, 4)
            px[mask, 3] = 255
        else:
            px = expected[:, :8 * w].copy().view(np.uint16).reshape(h, w, 4)
            px[mask, 3] = 65535
            expected[:, :8 * w] = px.reshape(h, -1).view(np.uint8)
        check(failures, stem, pp.load_rows(stem + ".after", w, h, depth), expected)
    else:
        top = 255 if depth == 32 else 65535
        if depth == 32:
            px = before[:, :4 * w].reshape(h, w, 4).astype(np.int64)
        else:
            px = before[:, :8 * w].copy().view(np.uint16).reshape(h, w, 4).astype(np.int64)
        a = px[..., 3:4]
        colour = px[..., :3]
        pre = np.where(a == 0, 0, np.where(a == top, colour, colour * a // top))
        un = np.where(a == 0, 0, np.where(a == top, colour, np.minimum(colour * top // np.maximum(a, 1), top)))
        for name, model in (("pre", pre), ("un", un)):
            expected = before.copy()
            full = np.concatenate([model, a], axis=2)
            if depth == 32:
                expected[:, :4 * w] = full.astype(np.uint8).reshape(h, -1)
            else:
                expected[:, :8 * w] = full.astype(np.uint16).reshape(h, -1).view(np.uint8)
            check(failures, f"{stem}.{name}", pp.load_rows(f"{stem}.{name}", w, h, depth), expected)
sys.exit(1 if failures else 0)
