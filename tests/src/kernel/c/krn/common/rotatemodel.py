"""A numpy model of the rotation of a bitmap by any angle, from the rules: the
Q14 sine table, the float32 geometry of the canvas and of the walk's start, the
walk itself (per destination pixel fx += C, fy += S; per row fx -= S, fy += C;
offsets brought back by one pixel when they leave (-8192, 8192]), and the
nearest, linear and cubic sampling of each sample layout. rotategeom_ref.py
checks the geometry pieces on their own, rotate_ref.py whole rotations."""
import numpy as np

f32 = np.float32
TABLE = np.rint(16384 * np.sin(np.deg2rad(np.arange(9001) / 100.0))).astype(np.int64)

# Sample layouts (the kernels' RotateSampleKind).
FIELDS, U8, K12, U16, S16, C555, C565, U32, S32 = range(9)


def sin_h(a):
    a %= 36000
    if a <= 9000:
        return int(TABLE[a])
    if a <= 18000:
        return int(TABLE[18000 - a])
    if a <= 27000:
        return -int(TABLE[a - 18000])
    return -int(TABLE[36000 - a])


def cos_h(a):
    return sin_h((a + 9000) % 36000)


def q14(v):
    return f32(v) * f32(6.1035156e-5)


def turn(x, y, a, cx, cy):
    s, c = q14(sin_h(a)), q14(cos_h(a))
    dx, dy = x - cx, y - cy
    return (s * dy + c * dx) + cx, (c * dy - s * dx) + cy


def bounds(w, h, cx, cy, a):
    pts = [turn(x, y, a, cx, cy) for x, y in ((f32(0), f32(0)), (f32(w), f32(0)), (f32(w), f32(h)), (f32(0), f32(h)))]
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    return min(xs), min(ys), max(xs), max(ys)


def bits(v):
    return np.array([v], dtype=f32).view(np.int32)[0]


def same(a, b):
    return bits(f32(a)) == bits(f32(b))


def normalise(i, f):
    if f > 8192:
        return i + 1, f - 16384
    if f <= -8192:
        return i - 1, f + 16384
    return i, f


def canvas(w, h, a, grow, cx, cy):
    """Canvas width and height and its centre (dcx, dcy)."""
    if not grow:
        return w, h, f32(w) * f32(0.5), f32(h) * f32(0.5)
    x0, y0, x1, y1 = bounds(w, h, cx, cy, a)
    return int((x1 - x0) + f32(0.6)), int((y1 - y0) + f32(0.6)), cx - x0, cy - y0


def walk_start(cx, cy, dcx, dcy, working):
    C, S = cos_h(working), sin_h(working)
    c, s = q14(C), q14(S)
    ex, ey = f32(0.5) - dcx, f32(0.5) - dcy
    sx, sy = cx + ex * c - ey * s, cy + ex * s + ey * c
    ix, iy = int(np.floor(sx)), int(np.floor(sy))
    fx, fy = int((sx - (f32(ix) + f32(0.5))) * f32(16384)), int((sy - (f32(iy) + f32(0.5))) * f32(16384))
    return ix, fx, iy, fy, C, S


def positions(start, cw, ch):
    """(ix, fx, iy, fy) of every destination pixel, arrays of shape (ch, cw)."""
    ix, fx, iy, fy, C, S = start
    starts = []
    for _ in range(ch):
        starts.append((ix, fx, iy, fy))
        ix, fx = normalise(ix, fx - S)
        iy, fy = normalise(iy, fy + C)
    cur = [np.array([r[i] for r in starts], dtype=np.int64) for i in range(4)]
    out = [np.zeros((ch, cw), dtype=np.int64) for _ in range(4)]
    for k in range(cw):
        for i in range(4):
            out[i][:, k] = cur[i]
        for index, offset, step in ((0, 1, C), (2, 3, S)):
            f = cur[offset] + step
            up = f > 8192
            down = ~up & (f < -8191)
            cur[index] = cur[index] + up - down
            cur[offset] = f - 16384 * up + 16384 * down
    return out


# ---- sample layouts: raw pixels (unpacked values, or bytes per pixel) to
# samples (int64, one axis of channels) and back ----

def to_samples(kind, raw):
    """Samples (..., channels) and the extra bit of 5-5-5 pixels."""
    if kind in (FIELDS, K12):
        return raw[..., None].astype(np.int64), None
    b = raw.astype(np.int64)
    if kind == U8:
        return b, None
    if kind in (U16, S16):
        v = b[..., 0::2] | (b[..., 1::2] << 8)
        return (np.where(v >= 32768, v - 65536, v) if kind == S16 else v), None
    if kind in (U32, S32):
        v = b[..., 0] | (b[..., 1] << 8) | (b[..., 2] << 16) | (b[..., 3] << 24)
        return (np.where(v >= 2 ** 31, v - 2 ** 32, v) if kind == S32 else v)[..., None], None
    w = b[..., 0] | (b[..., 1] << 8)
    widen5 = lambda c: (c << 3) | (c >> 2)
    if kind == C565:
        r, g = (w >> 11) & 31, (w >> 5) & 63
        return np.stack([widen5(r), (g << 2) | (g >> 4), widen5(w & 31)], axis=-1), np.zeros_like(w)
    r, g = (w >> 10) & 31, (w >> 5) & 31
    return np.stack([widen5(r), widen5(g), widen5(w & 31)], axis=-1), w >> 15


def to_raw(kind, v, extra):
    if kind in (FIELDS, K12):
        return v[..., 0]
    v = v.astype(np.int64)
    if kind == U8:
        return v.astype(np.uint8)
    if kind in (U16, S16):
        u = v & 0xFFFF
        return np.stack([u & 255, u >> 8], axis=-1).reshape(v.shape[:-1] + (2 * v.shape[-1],)).astype(np.uint8)
    if kind in (U32, S32):
        u = v[..., 0] & 0xFFFFFFFF
        return np.stack([(u >> (8 * i)) & 255 for i in range(4)], axis=-1).astype(np.uint8)
    r, g, b = v[..., 0] >> 3, v[..., 1], v[..., 2] >> 3
    w = (r << 11) | ((g >> 2) << 5) | b if kind == C565 else (extra << 15) | (r << 10) | ((g >> 3) << 5) | b
    return np.stack([w & 255, w >> 8], axis=-1).astype(np.uint8)


LIMITS = {U8: (0, 255), C555: (0, 255), C565: (0, 255), U16: (0, 65535), K12: (0, 65535), S16: (-32768, 32767),
          U32: (0, 2 ** 32 - 1), S32: (-2 ** 31, 2 ** 31 - 1)}


def cubic_1d(kind, p0, p1, p2, p3, t):
    """The spline value at t (Q14) between p1 and p2, stored and clamped."""
    lo, hi = LIMITS[kind]
    d1, d2 = p0 - 2 * p1 + p2, p1 - 2 * p2 + p3
    R = np.float64 if kind in (U32, S32) else f32
    ratio = R(4) / R(15) if R is np.float64 else f32(0.266667)
    a = R(1.5) * d1.astype(R)
    b = np.where(d2 != 0, (R(6) * d2.astype(R) - a) * ratio, R(0)).astype(R)
    a = np.where(d2 != 0, a - R(0.25) * b, a).astype(R)
    u = t.astype(R) * R(f32(6.1035156e-5))
    w = R(1) - u
    v = p2.astype(R) * u + p1.astype(R) * w + a * (w * w * w - w) / R(6) + b * (u * u * u - u) / R(6)
    r = v.astype(np.float64) + 0.5
    return np.where(r > lo, np.where(r >= hi, hi, np.trunc(r)), lo).astype(np.int64)


def sample(kind, img, extra, fill, fill_extra, pos, mode):
    """The destination samples for the positions, as the kernels compute them."""
    h, w = img.shape[:2]
    ix, fx, iy, fy = pos
    inside = (ix >= 0) & (ix < w) & (iy >= 0) & (iy < h)

    def at(x, y):
        ok = (x >= 0) & (x < w) & (y >= 0) & (y < h)
        v = img[np.clip(y, 0, h - 1), np.clip(x, 0, w - 1)]
        v = np.where(ok[..., None], v, fill)
        e = None
        if extra is not None:
            e = np.where(ok, extra[np.clip(y, 0, h - 1), np.clip(x, 0, w - 1)], fill_extra)
        return v, e

    p, pe = at(ix, iy)
    if mode == 'nearest' or kind == FIELDS:
        out, oe = p, pe
    elif mode == 'linear':
        def blend(v, n, f):
            q = (n - v) * np.abs(f)[..., None]
            return np.where((f != 0)[..., None], v + np.sign(q) * (np.abs(q) // 16384), v)
        n, _ = at(np.where(fx > 0, ix + 1, ix - 1), iy)
        v = blend(p, n, fx)
        m, _ = at(ix, np.where(fy > 0, iy + 1, iy - 1))
        out, oe = blend(v, m, fy), pe
    else:
        x0, tx = np.where(fx < 0, ix - 1, ix), np.where(fx < 0, fx + 16384, fx)
        y0, ty = np.where(fy < 0, iy - 1, iy), np.where(fy < 0, fy + 16384, fy)
        shift = 4 if kind == K12 else 0
        q = [[at(x0 - 1 + c, y0 - 1 + r) for c in range(4)] for r in range(4)]
        channels = img.shape[-1]
        out = np.zeros(ix.shape + (channels,), dtype=np.int64)
        for ch in range(channels):
            rows = [cubic_1d(kind, *[q[r][c][0][..., ch] << shift for c in range(4)], tx) for r in range(4)]
            out[..., ch] = cubic_1d(kind, *rows, ty) >> shift
        oe = None
        if extra is not None:
            oe = q[1][1][1] | q[1][2][1] | q[2][1][1] | q[2][2][1]
    out = np.where(inside[..., None], out, fill)
    if oe is not None:
        oe = np.where(inside, oe, fill_extra)
    return out, oe


REDUCE = {1: (1, 0), 2: (4, 18000), 3: (1, 18000), 4: (4, 0), 5: (4, 9000), 6: (1, 9000), 7: (4, 27000), 8: (1, 27000)}


def rotate(kind, raw, fill_raw, vp, angle, flags, mode, centre=None):
    """The stored result of the rotation (raw pixels) and its code; with flag
    0x8 about the caller's centre (two float32), else about the middle."""
    code, offset = REDUCE[vp]
    a = (-(angle + offset)) % 36000
    h, w = raw.shape[:2]
    if not flags & 8:
        if a == 0:
            return raw, code
        if a == 18000:
            return np.rot90(raw, 2, axes=(0, 1)), code
        if a in (9000, 27000) and (flags & 1 or w == h):
            clockwise = (a == 27000) != (code == 4)
            return np.rot90(raw, -1 if clockwise else 1, axes=(0, 1)), code
    cx, cy = (f32(centre[0]), f32(centre[1])) if flags & 8 else (f32(w) * f32(0.5), f32(h) * f32(0.5))
    cw, ch, dcx, dcy = canvas(w, h, a, flags & 9, cx, cy)
    working = 36000 - a if code == 4 else a
    pos = positions(walk_start(cx, cy, dcx, dcy, working), cw, ch)
    img, extra = to_samples(kind, raw)
    fill, fill_extra = to_samples(kind, fill_raw[None, None])
    out, oe = sample(kind, img, extra, fill[0, 0], None if fill_extra is None else fill_extra[0, 0], pos, mode)
    return to_raw(kind, out, oe), code
