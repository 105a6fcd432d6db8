"""Interpolated resampling against scipy and a numpy model.

Spline axes (within 1 after rounding as the kernel rounds: + 0.49999,
truncated, clamped): along a row, scipy's natural cubic spline on the segments
between the samples whose second difference is 0 (where the kernel's
elimination restarts), evaluated at the kernel's float32 positions: the first
pixel and trunc(0.5 / step) copies at the first source pixel, then a fraction
that grows by step = float32(W) / float32(w) and moves on one source pixel
each time it reaches 1, the last source pixel held to the end. Down the
columns, scipy's natural spline through the window of four rows A, B, C, D
(the top row doubled, the bottom row held) at 1 + t, t walking the same way
in float32 with step = H / h. 32-bit samples, which float32 holds to 24 bits,
are held to 2^-21 of the largest sample instead.

Palette destinations: the 24-bit result dithered by the dithering model
(Floyd-Steinberg, windith_ref.py) into the destination's palette, exactly; the
rows held after the first (trunc(0.5 / step) of them when the interpolated
resampler grows a picture) are the first row's indexes again, not dithered
anew.

Shrinking axes: the vertical 12-bit box average, exactly: qy = H / h,
fy = ((H x 4096 + h / 2) / h) mod 4096; each destination row takes its first
row with the weight the previous row left (4096 at the top), the rows it covers
whole, and its last row with the running fraction; sum / total, truncated."""
import os
import sys
import numpy as np
from scipy.interpolate import CubicSpline
sys.path.insert(0, os.path.dirname(__file__))
from rowrecords import Records, Failures
from windith_ref import Model, pack

f32 = np.float32
DTYPES = {1: np.uint8, 2: np.uint16, -2: np.int16, 4: np.uint32}
LIMITS = {1: (0, 255), 2: (0, 65535), -2: (-32768, 32767), 4: (0, 4294967295)}
HORIZONTAL, VERTICAL, AVERAGE, DITHER = range(4)


def round_like_kernel(v, exact, kind):
    """Rounded and clamped as the kernel rounds, except on source samples
    (exact), which are the samples themselves."""
    lo, hi = LIMITS[kind]
    v = np.asarray(v, dtype=np.float64)
    return np.where(exact, v, np.clip(np.trunc(v + 0.49999), lo, hi))


def walk(n_src, n_dst):
    """Source index and float32 fraction of every destination position."""
    step = f32(n_src) / f32(n_dst)
    copies = int(0.5 / float(step))
    idx = np.zeros(n_dst, dtype=np.int64)
    frac = np.zeros(n_dst, dtype=np.float64)
    a, i, m = f32(0), 0, 1 + min(copies, n_dst - 1)
    while True:
        a = f32(a + step)
        if a >= 1:
            a = f32(a - f32(1))
            i += 1
        if m >= n_dst:
            break
        idx[m], frac[m] = i, float(a)
        m += 1
    return idx, frac


def natural_second_derivatives(y):
    """scipy's natural splines on the restart segments of one channel."""
    n = len(y)
    y2 = np.zeros(n)
    if n < 3:
        return y2
    d = y[2:] - 2 * y[1:-1] + y[:-2]
    cuts = [0] + list(np.nonzero(d == 0)[0] + 1) + [n - 1]
    for a, b in zip(cuts[:-1], cuts[1:]):
        if b - a >= 2:
            knots = np.arange(a, b + 1)
            y2[a:b + 1] = CubicSpline(knots, y[a:b + 1].astype(np.float64), bc_type='natural')(knots, 2)
    return y2


def along_rows(src, w, rows):
    """The spline of each row (rows: indexes to check) at the kernel's positions."""
    H, W, ch = src.shape
    idx, fr = walk(W, w)
    held = idx >= W - 1
    i0 = np.minimum(idx, W - 1)
    i1 = np.minimum(idx + 1, W - 1)
    a, b = fr, 1 - fr
    out = np.zeros((len(rows), w, ch))
    exact = np.broadcast_to((held | (fr == 0))[None, :, None], out.shape)
    for n, r in enumerate(rows):
        for k in range(ch):
            y = src[r, :, k].astype(np.int64)
            y2 = natural_second_derivatives(y)
            v = a * y[i1] + b * y[i0] + ((b ** 3 - b) * y2[i0] + (a ** 3 - a) * y2[i1]) / 6
            out[n, :, k] = np.where(held, y[W - 1], np.where(fr == 0, y[i0], v))
    return out, exact


def down_columns(src, h):
    H = src.shape[0]
    flat = src.reshape(H, -1).astype(np.float64)
    step = f32(H) / f32(h)
    copies = min(int(0.5 / float(step)), h - 1)
    out = np.zeros((h, flat.shape[1]))
    exact = np.zeros(h, dtype=bool)
    exact[:1 + copies] = True
    out[:1 + copies] = flat[0]
    t, wraps = f32(0), 0
    x = np.arange(4.0)
    for r in range(1 + copies, h):
        t = f32(t + step)
        if t >= 1:
            t = f32(t - f32(1))
            wraps += 1
        window = [flat[min(max(wraps + o, 0), H - 1)] for o in (-1, 0, 1, 2)]
        exact[r] = t == 0
        out[r] = flat[min(wraps, H - 1)] if t == 0 else \
            CubicSpline(x, np.stack(window), bc_type='natural', axis=0)(1 + np.float64(t))
    shape = (h,) + src.shape[1:]
    return out.reshape(shape), np.broadcast_to(exact.reshape((h,) + (1,) * (len(shape) - 1)), shape)


def box_average(src, h):
    H = src.shape[0]
    rows = src.astype(np.int64)
    qy = H // h
    fy = ((H * 4096 + h // 2) // h) % 4096
    k, s, e, w0, frac = 0, 1, qy, 4096, fy
    R = np.zeros_like(rows[0])
    out = np.zeros((h,) + rows.shape[1:], dtype=np.int64)
    for r in range(h):
        if k < H:
            R = rows[k]
        edge = R * w0
        k += 1
        whole = np.zeros_like(R)
        count = e - s if s < e else 0
        for _ in range(count):
            if k < H:
                R = rows[k]
            whole = whole + R
            k += 1
        total = count * 4096 + w0
        if e < H and frac != 0:
            if k < H:
                R = rows[k]
            edge = edge + R * frac
            total += frac
        w0 = 4096 - frac
        u = fy + frac
        s = e + 1
        if u >= 4096:
            e, frac = e + qy + 1, u - 4096
        else:
            e, frac = e + qy, u
        e = min(e, H)
        num = whole * 4096 + edge
        R = np.sign(num) * (np.abs(num) // total)  # toward zero
        out[r] = R
    return out


def check_dither(rec, fail, W, H, w, h):
    bits, count, copies = rec.fields(3)
    palette = rec.block().reshape(-1, 4)
    rgb24 = rec.block().reshape(h, w, 3).astype(np.int64)
    got = rec.block().reshape(h, -1)
    dithered = [0] + list(range(1 + copies, h))
    idx = Model(1, palette, count, bits).run(rgb24[dithered][:, :, ::-1])
    want = pack(idx[[0] * (1 + copies) + list(range(1, len(dithered)))], bits)
    bad = np.argwhere(got[:, :want.shape[1]] != want)
    fail.check(len(bad) == 0, 'dithered', bits, 'bits', count, 'colours', W, 'x', H, '->', w, 'x', h,
               'first differences at', bad[:3].tolist())


rec = Records(sys.argv[1])
fail = Failures()
cases = 0
while rec.more():
    mode, kind, ch, W, H, w, h = rec.fields(7)
    if mode == DITHER:
        cases += 1
        check_dither(rec, fail, W, H, w, h)
        continue
    dtype = DTYPES[kind]
    src = rec.block(dtype).reshape(H, W, ch)
    got = rec.block(dtype).reshape(h, w, ch).astype(np.int64)
    cases += 1
    what = ('mode', mode, 'samples', kind, 'channels', ch, W, 'x', H, '->', w, 'x', h)
    bound = 1 if kind != 4 else max(1, 2.0 ** -21 * float(src.max()))
    if mode == HORIZONTAL:
        rows = range(0, H, 1 if H * w <= 200000 else 2)
        want = round_like_kernel(*along_rows(src, w, rows), kind)
        diff = np.abs(got[list(rows)] - want).max()
    elif mode == VERTICAL:
        want = round_like_kernel(*down_columns(src, h), kind)
        diff = np.abs(got - want).max()
    else:
        want = box_average(src, h)
        diff = np.abs(got - want).max()
        bound = 0
    fail.check(diff <= bound, *what, 'differs by', diff, 'bound', bound)
fail.finish(cases)
