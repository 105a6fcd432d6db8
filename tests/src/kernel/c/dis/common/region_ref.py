"""Host references for the region tests.

  region_ref.py mask GREY W H THRESHOLD OUT
      thresholds 8-bit grey samples (grey > THRESHOLD) into a 0/1 mask of W x H bytes.
  region_ref.py check CASES
      checks each case of a JSON file: an operation, its input regions and the
      region the kernel produced, against numpy boolean masks and index models.

Shapes ("polygon", "ellipse", "roundrect") are checked against models of their
sample points: a pixel (x, y) is tested at its integer coordinates; an edge
crosses row y when exactly one end lies below it (y' > y) and counts for the
pixel when its crossing x_c <= x (exact integer comparison); inside when the
count is odd, or under the winding rule (fill 0) when the winding number of the
edges crossing right of the pixel is not 0.

A region is {"bounds": [l, t, r, b], "rows": [[y, [x0, x1, ...]], ...]} with runs
[x0, x1), [x2, x3), ...; a frame is [x0, y0, x1, y1] (right and bottom exclusive).
"""
import json
import math
import sys
import numpy as np


class Mismatch(Exception):
    pass


def render(region, frame):
    x0, y0, x1, y1 = frame
    m = np.zeros((y1 - y0, x1 - x0), dtype=bool)
    l, t, r, b = region["bounds"]
    if r > l and not (x0 <= l and r <= x1 and y0 <= t and b <= y1):
        raise Mismatch("region %s reaches outside the frame %s" % (region["bounds"], frame))
    for y, xs in region["rows"]:
        for s, e in zip(xs[0::2], xs[1::2]):
            m[y - y0, s - x0:e - x0] = True
    return m


def mul_div(v, n, d):
    """v n / d rounded to nearest, halves away from zero (as MulDiv)."""
    p = v * n
    if d < 0:
        p, d = -p, -d
    q = (abs(p) * 2 + d) // (2 * d)
    return np.where(p < 0, -q, q)


def ceil_div(p, d):
    return -((-p) // d)


def index_model(f, lo, hi):
    """For a monotone map f of source coordinates lo..hi, the destination range, the
    source pixel each destination unit takes (max{x : f(x) <= i}) and whether it
    takes one."""
    xs = np.arange(lo, hi + 1, dtype=np.int64)
    fx = f(xs)
    dst = np.arange(fx[0], fx[-1], dtype=np.int64)
    at = np.searchsorted(fx, dst, side="right") - 1
    valid = (at >= 0) & (at < hi - lo)
    return int(fx[0]), int(fx[-1]), xs[np.clip(at, 0, len(xs) - 1)], valid


def quarter_wave():
    i = np.arange(9001)
    return np.floor(16384.0 * np.sin(np.radians(i / 100.0)) + 0.5).astype(np.int64)


def sin_cos(a):
    t = quarter_wave()
    if a <= 9000:
        return t[a], t[9000 - a]
    if a <= 18000:
        return t[18000 - a], -t[a - 9000]
    if a <= 27000:
        return -t[a - 18000], -t[27000 - a]
    return -t[36000 - a], t[a - 27000]


def expected(case):
    op, p, ins, frame = case["op"], case.get("params", {}), case["inputs"], case["frame"]
    x0, y0, x1, y1 = frame
    if op in ("and", "or", "diff", "xor"):
        a, b = render(ins[0], frame), render(ins[1], frame)
        m = {"and": a & b, "or": a | b, "diff": a & ~b, "xor": a ^ b}[op]
        return m, frame
    if op == "mode":
        w, h, mode, noclip = p["width"], p["height"], p["mode"], p["noclip"]
        ys, xs = np.mgrid[y0:y1, x0:x1]
        on_bitmap = (xs >= 0) & (xs < w) & (ys >= 0) & (ys < h)
        new = render(ins[0], frame)
        l, t, r, b = 0, 0, w, h
        nl, nt, nr, nb = ins[0]["bounds"]
        if noclip and nr > nl:
            l, t, r, b = min(l, nl), min(t, nt), max(r, nr), max(b, nb)
        clip = (xs >= l) & (xs < r) & (ys >= t) & (ys < b)
        cur = render(ins[1], frame) if ins[1] is not None else clip
        m = [new & cur, new, new & ~cur, cur & ~new, new | cur, new ^ cur, clip & ~new][mode]
        return (m if noclip else m & on_bitmap), frame
    if op == "roundrect":
        return round_rect_mask(p["rect"], p["w"], p["h"], frame), frame
    a = render(ins[0], frame) if ins[0] is not None else None
    if op == "mask":
        m = np.fromfile(p["file"], dtype=np.uint8).reshape(y1 - y0, x1 - x0) != 0
        return m, frame
    if op == "offset":
        return a, [x0 + p["dx"], y0 + p["dy"], x1 + p["dx"], y1 + p["dy"]]
    if op == "flip":
        h = p["height"]
        return np.flipud(a), [x0, h - y1, x1, h - y0]
    if op == "mirror":
        w = p["width"]
        return np.fliplr(a), [w - x1, y0, w - x0, y1]
    if op == "clip":
        l, t, r, b = p["rect"]
        ys, xs = np.mgrid[y0:y1, x0:x1]
        return a & (xs >= l) & (xs < r) & (ys >= t) & (ys < b), frame
    if op == "half_turn":
        w, h = p["width"], p["height"]
        ys, xs = np.mgrid[y0:y1, x0:x1]
        inside = a & (xs >= 0) & (xs < w) & (ys >= 0) & (ys < h)
        return np.rot90(inside, 2), [w - x1, h - y1, w - x0, h - y0]
    if op in ("scale", "scale_rounded"):
        xn, xd, yn, yd = p["xn"], p["xd"], p["yn"], p["yd"]
        if op == "scale":
            fx = lambda v: mul_div(v, xn, xd)
            fy = lambda v: mul_div(v, yn, yd)
        else:
            fx = lambda v: ceil_div(v * xn, xd)
            fy = (lambda v: ceil_div(v * yn, yd)) if p["up"] else (lambda v: (v * yn) // yd)
        dx0, dx1, sx, cols = index_model(fx, x0, x1)
        dy0, dy1, sy, rows = index_model(fy, y0, y1)
        m = np.zeros((dy1 - dy0, dx1 - dx0), dtype=bool)
        m[np.ix_(rows, cols)] = a[np.ix_(sy[rows] - y0, sx[cols] - x0)]
        return m, [dx0, dy0, dx1, dy1]
    if op == "shear":
        s, c = sin_cos(abs(p["angle"]))
        if c < 0:
            s, c = -s, -c
        h, w = p["height"], p["width"]
        from_top = p["perspective"] in (2, 4, 5, 7)
        shifts = {}
        for y in range(y0, y1):
            k = y if from_top else h - 1 - y
            shifts[y] = (k * int(s)) // int(c)
        lo, hi = min(shifts.values()), max(shifts.values())
        out = [x0 + lo, y0, x1 + hi, y1]
        m = np.zeros((y1 - y0, out[2] - out[0]), dtype=bool)
        for y in range(y0, y1):
            at = x0 + shifts[y] - out[0]
            m[y - y0, at:at + (x1 - x0)] = a[y - y0]
        if not p["noclip"]:
            ys, xs = np.mgrid[out[1]:out[3], out[0]:out[2]]
            m &= (xs >= 0) & (xs < w) & (ys >= 0) & (ys < h)
        return m, out
    raise Mismatch("unknown operation " + op)


def merged_points(points):
    """The polygon's point list as the kernel keeps it: a point in line with the
    last two (equal y, else equal x) moves the last one, a repeat is dropped, and
    the first point closes the list."""
    out = []
    for p in list(points) + list(points[:1]):
        if len(out) >= 2 and out[-2][1] == out[-1][1] == p[1]:
            out[-1] = [p[0], out[-1][1]]
        elif len(out) >= 2 and out[-2][0] == out[-1][0] == p[0]:
            out[-1] = [out[-1][0], p[1]]
        elif not out or out[-1] != list(p):
            out.append(list(p))
    return out


def polygon_inside(edges, y, xs, fill):
    """Sample-point model for the pixels (xs, y); edges is an (n, 4) int64 array."""
    x1, y1, x2, y2 = (edges[:, k][:, None] for k in range(4))
    crossing = (y1 > y) != (y2 > y)
    dy = y2 - y1
    x = xs[None, :]
    c = (x2 - x1) * (y - y1) - dy * (x - x1)  # dy (x_c - x)
    at_or_left = crossing & np.where(dy > 0, c <= 0, c >= 0)
    odd = at_or_left.sum(axis=0) % 2 == 1
    if fill != 0:
        return odd
    wind = (crossing & (dy > 0) & (c > 0)).sum(axis=0) - (crossing & (dy < 0) & (c < 0)).sum(axis=0)
    return odd | (wind != 0)


def check_polygon(points, fill, output, tight):
    pts = np.array(merged_points(points), dtype=np.int64)
    l, t = pts.min(axis=0)
    r, b = pts.max(axis=0)
    edges = np.concatenate([pts[:-1], pts[1:]], axis=1)
    rows = dict((y, xs) for y, xs in output["rows"])
    box = [int(l), int(t), int(r), int(b)] if r > l and b > t else [0, 0, 0, 0]
    for y in range(t, b):
        got = np.array(rows.get(y, []), dtype=np.int64)
        live = edges[(edges[:, 1] > y) != (edges[:, 3] > y)]
        cand = [l, r - 1] + list(got) + list(got - 1)
        if len(live):
            x1, y1, x2, y2 = live.T
            sign = np.where(y2 > y1, 1, -1)
            num, den = (x1 * (y2 - y1) + (x2 - x1) * (y - y1)) * sign, (y2 - y1) * sign
            f = num // den
            cand += list(f - 1) + list(f) + list(f + 1)
        xs = np.unique(np.clip(np.array(cand, dtype=np.int64), l, r - 1))
        want = polygon_inside(live, y, xs, fill) if len(live) else np.zeros(len(xs), dtype=bool)
        have = (np.searchsorted(got, xs, side="right") % 2 == 1) if len(got) else np.zeros(len(xs), dtype=bool)
        bad = np.nonzero(want != have)[0]
        if len(bad):
            raise Mismatch("row %d: pixel %d should be %s" % (y, xs[bad[0]], "in" if want[bad[0]] else "out"))
    for y, xs in rows.items():
        if xs and (not (t <= y < b) or xs[0] < l or xs[-1] > r):
            raise Mismatch("row %d reaches outside the box" % y)
    if tight:
        # The pixels equal the model's, so their tight bounds come from the rows.
        full = [(y, xs) for y, xs in output["rows"] if xs]
        box = [min(xs[0] for _, xs in full), full[0][0], max(xs[-1] for _, xs in full), full[-1][0] + 1] \
            if full else [0, 0, 0, 0]
    if list(output["bounds"]) != box:
        raise Mismatch("bounds %s, expected %s" % (output["bounds"], box))


def ellipse_points(rect):
    l, t, r, b = min(rect[0], rect[2]), min(rect[1], rect[3]), max(rect[0], rect[2]), max(rect[1], rect[3])
    rx, ry = int((r - l) / 2), int((b - t) / 2)
    cx, cy = l + rx, t + ry
    R, B = cx + rx, cy + ry
    kx, ky = int(2.0 * rx * 0.2761423749154 + 0.5), int(2.0 * ry * 0.2761423749154 + 0.5)
    ctrl = [(l, cy), (l, cy - ky), (cx - kx, t), (cx, t), (cx + kx, t), (R, cy - ky), (R, cy), (R, cy + ky),
            (cx + kx, B), (cx, B), (cx - kx, B), (l, cy + ky), (l, cy)]
    rnd = lambda v: int(v + 0.5)
    out = []
    for arc in range(4):
        p = ctrl[3 * arc:3 * arc + 4]
        out.append([rnd(float(p[0][0])), rnd(float(p[0][1]))])
        t_ = 0.0
        while t_ < 1.0:
            u = 2.0 * t_ - 1.0
            a, c = 1.0 - u, 1.0 + u
            v = [(a * a * a * float(p[0][k]) + 3.0 * a * a * c * float(p[1][k]) + 3.0 * a * c * c * float(p[2][k]) +
                  c * c * c * float(p[3][k])) / 8.0 for k in (0, 1)]
            out.append([rnd(v[0]), rnd(v[1])])
            t_ += 0.1
    return out


def round_rect_mask(rect, w, h, frame):
    l, t, r, b = min(rect[0], rect[2]), min(rect[1], rect[3]), max(rect[0], rect[2]), max(rect[1], rect[3])
    w, h = abs(w), abs(h)
    x0, y0, x1, y1 = frame
    m = np.zeros((y1 - y0, x1 - x0), dtype=bool)
    rx, ry = w // 2, h // 2
    for y in range(t, b):
        inset = 0
        if w >= 2 and h >= 2:
            a = ry - (y - t) if y <= t + ry else (y - b + ry if y >= b - ry else None)
            if a is not None:
                inset = int((1.0 - math.sqrt(1.0 - float(a * a) / (float(ry) * float(ry)))) * rx)
        m[y - y0, l + inset - x0:max(r - inset - x0, l + inset - x0)] = True
    return m


def check(path):
    cases = json.load(open(path))
    failures = 0
    for n, case in enumerate(cases):
        try:
            if case["op"] in ("polygon", "ellipse"):
                p = case["params"]
                pts = p["points"] if case["op"] == "polygon" else ellipse_points(p["rect"])
                check_polygon(pts, p.get("fill", 0), case["output"], p.get("tight", False))
                continue
            want, frame = expected(case)
            got = render(case["output"], frame)
            if got.shape != want.shape:
                raise Mismatch("shape %s, expected %s" % (got.shape, want.shape))
            bad = np.argwhere(got != want)
            if bad.size:
                y, x = bad[0]
                raise Mismatch("%d pixels differ, first at (%d, %d): got %d" %
                               (len(bad), x + frame[0], y + frame[1], got[y, x]))
        except Mismatch as e:
            failures += 1
            if failures <= 5:
                print("case %d (%s %s): %s" % (n, case["op"], case.get("label", ""), e))
    if failures:
        print("%d of %d cases failed" % (failures, len(cases)))
        sys.exit(1)


def main():
    if sys.argv[1] == "mask":
        grey, w, h, threshold, out = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
        g = np.fromfile(grey, dtype=np.uint8).reshape(h, w)
        (g > threshold).astype(np.uint8).tofile(out)
    elif sys.argv[1] == "check":
        check(sys.argv[2])
    else:
        sys.exit("unknown command")


main()
