"""A numpy model of the area resampler's separable fixed-point steps, and
independent checks against OpenCV, Pillow and libvips.

Model (all integer, truncating): each source row is resampled horizontally,
then each column vertically.
- Horizontal reduction: destination pixel widths by the rounded step
  ((srcLen << F) + dstLen // 2) // dstLen, the first pixel by the exact ratio,
  edge pixels weighted, reads clamped to the last pixel; alpha weighting with
  colour weights ((a + 1) w) >> 8 (8-bit) or (a + 1) w (16-bit); whole ratios
  as plain box averages. Single 32-bit samples start with full weight and the
  rounded step.
- Horizontal enlargement: Bresenham segments of dstLen over srcLen, the first
  source pixel held for span // 2 extra pixels, prev + floor(k d / span).
- Vertical reduction: rowStep = (H << F) // D truncated, top edge, full rows
  and bottom edge rows with clamped reads, a bottom edge at H left out; alpha
  colour weights (a + 1) w in full; whole ratios as box averages.
- Vertical enlargement: intervals of D over H, row 0 held for n // 2 extra
  rows, cur + floor(k (next - cur) / n).
The kernel's rows must equal the model exactly. Cases with a check code are
also compared with OpenCV's INTER_AREA, Pillow's reduce and vips shrink (whole
ratios: kernel - reference in [-1, 0] at ratio 2 and [-2, 0] at 3, 4 and 8,
since the references round and the kernel truncates; vips, which rounds twice,
[-2, 0] at every ratio) or with OpenCV alone (fractional ratios in the 12-bit
width on smooth pictures short enough that the drift of the rounded step stays
below a tenth of a pixel: [-3, 1]).

Usage: arearesample_ref.py records-file (sources beside it, named
arearesample-src-<index>.raw)."""
import os
import subprocess
import sys
import tempfile
import numpy as np
sys.path.insert(0, os.path.dirname(__file__))
from rowrecords import Records, Failures

DTYPES = {1: np.uint8, 2: np.uint16, 4: np.uint32}


def tdiv(a, b):
    """Integer division truncating toward zero, elementwise."""
    q = np.abs(a) // b
    return np.where(a >= 0, q, -q)


def h_reduce_map(srcLen, dstLen, F, u32):
    """Per destination pixel: left index and weight, first full index and count,
    right index (-1: none) and weight, as the row kernels walk them."""
    ONE = 1 << F
    q, r = divmod(srcLen, dstLen)
    step = ((srcLen << F) + dstLen // 2) // dstLen
    whole, frac = step >> F, step & (ONE - 1)
    if u32:
        leftW, end, rightW = ONE, min(whole, srcLen), frac
    else:
        leftW, end, rightW = ONE, min(q, srcLen), (r << F) // dstLen
    last, nxt, pos = srcLen - 1, 1, 0
    m = np.zeros((dstLen, 6), dtype=np.int64)
    for i in range(dstLen):
        left = min(pos, last)
        pos += 1
        full = max(0, end - nxt)
        first = pos
        pos += full
        use = end < srcLen and rightW != 0
        m[i] = (left, leftW, first, full, pos if use else -1, rightW if use else 0)
        nxt = end + 1
        leftW = ONE - rightW
        rightW += frac
        carry = 0
        if rightW >= ONE:
            rightW -= ONE
            carry = 1
        end = min(srcLen, end + whole + carry)
    return m


def h_reduce(img, dstLen, F, alpha, signed, u32):
    """img: (rows, W, C) int64 -> (rows, dstLen, C)."""
    rows, srcLen, C = img.shape
    ONE = 1 << F
    if srcLen % dstLen == 0:
        return box(img.transpose(1, 0, 2), dstLen, alpha, signed).transpose(1, 0, 2)
    m = h_reduce_map(srcLen, dstLen, F, u32)
    left, lw, first, full, right, rw = [m[:, k] for k in range(6)]
    rclip = np.where(right >= 0, right, 0)

    def prefix(v):
        return np.concatenate([np.zeros((rows, 1), np.int64), np.cumsum(v, axis=1, dtype=np.int64)], axis=1)

    def span_sum(v):
        p = prefix(v)
        return p[:, first + full] - p[:, first]

    L, R = img[:, left, :], img[:, rclip, :]
    if alpha:
        a = img[:, :, 3]
        a1 = a + 1
        out = np.zeros((rows, dstLen, 4), np.int64)
        fullW = span_sum(a1)
        la1, ra1 = L[:, :, 3] + 1, R[:, :, 3] + 1
        if alpha == 8:
            cwl, cwr = (la1 * lw) >> 8, (ra1 * rw) >> 8
            weight = (fullW << (F - 8)) + cwl + cwr
            shift = F - 8
        else:
            cwl, cwr = la1 * lw, ra1 * rw
            weight = (fullW << F) + cwl + cwr
            shift = F
        for c in range(3):
            s = (span_sum(img[:, :, c] * a1) << shift) + L[:, :, c] * cwl + R[:, :, c] * cwr
            out[:, :, c] = np.where(weight == 0, 0, s // np.maximum(weight, 1))
        cover = full * ONE + lw + rw
        out[:, :, 3] = (span_sum(a) * ONE + L[:, :, 3] * lw + R[:, :, 3] * rw) // cover
        return out
    weight = lw + full * ONE + rw
    out = np.zeros((rows, dstLen, C), np.int64)
    for c in range(C):
        s = span_sum(img[:, :, c]) * ONE + L[:, :, c] * lw[None, :] + R[:, :, c] * rw[None, :]
        out[:, :, c] = tdiv(s, weight[None, :]) if signed else s // weight[None, :]
    return out


def box(img, D, alpha, signed):
    """Whole-ratio averages along axis 0: img (H, ...) -> (D, ...)."""
    H = img.shape[0]
    n = H // D
    b = img.reshape((D, n) + img.shape[1:])
    if alpha:
        a1 = b[..., 3] + 1
        out = np.zeros((D,) + img.shape[1:], np.int64)
        for c in range(3):
            out[..., c] = (b[..., c] * a1).sum(axis=1) // a1.sum(axis=1)
        out[..., 3] = b[..., 3].sum(axis=1) // n
        return out
    s = b.sum(axis=1)
    return tdiv(s, n) if signed else s // n


def enlarge_map(srcLen, dstLen, keep):
    """Per destination index: (prev, cur, k, span) of its segment."""
    intStep, remStep = divmod(dstLen, srcLen)
    acc, nextPos, cur, first, out = 0, 1, 0, True, []
    while len(out) < dstLen:
        prev = cur
        acc += remStep
        if acc >= srcLen:
            acc -= srcLen
            span = intStep + 1
        else:
            span = intStep
        if nextPos < srcLen:
            cur = nextPos
            nextPos += 1
        if first:
            first = False
            extra = max(0, min(span // 2, dstLen - len(out) - keep))
            out += [(prev, prev, 0, 1)] * extra
        for k in range(span):
            if len(out) >= dstLen:
                break
            out.append((prev, cur, k, span))
    return np.array(out, dtype=np.int64)


def h_enlarge(img, dstLen, keep):
    m = enlarge_map(img.shape[1], dstLen, keep)
    p, c, k, span = [m[:, i][None, :, None] for i in range(4)]
    a, b = img[:, m[:, 0], :], img[:, m[:, 1], :]
    return a + (k * (b - a)) // span


def v_reduce(img, D, F, alpha, signed):
    H = img.shape[0]
    if H % D == 0:
        return box(img, D, alpha, signed)
    ONE, last = 1 << F, H - 1
    qy = H // D
    rowStep = (H << F) // D
    frac = rowStep & (ONE - 1)
    firstFull, end, topW, bottomW, fetch = 1, qy, ONE, frac, 0
    out = np.zeros((D,) + img.shape[1:], np.int64)
    if alpha:
        colourOf = img[..., :3] * (img[..., 3:4] + 1)
        weightOf = img[..., 3] + 1
    for d in range(D):
        edges = [(fetch, topW)]
        fetch = min(fetch + 1, last)
        full = end - firstFull if firstFull < end else 0
        idx = np.minimum(np.arange(fetch, fetch + full), last)
        fetch = min(fetch + full, last) if full else fetch
        total = full * ONE + topW
        if bottomW and end < H:
            edges.append((min(fetch, last), bottomW))
            total += bottomW
        if alpha:
            colour = colourOf[idx].sum(axis=0) * ONE
            cw = weightOf[idx].sum(axis=0) * ONE
            al = img[idx, ..., 3].sum(axis=0) * ONE
            for r, w in edges:
                colour = colour + colourOf[r] * w
                cw = cw + weightOf[r] * w
                al = al + img[r, ..., 3] * w
            out[d, ..., :3] = colour // cw[..., None]
            out[d, ..., 3] = al // total
        else:
            s = img[idx].sum(axis=0) * ONE
            for r, w in edges:
                s = s + img[r] * w
            out[d] = tdiv(s, total) if signed else s // total
        firstFull = end + 1
        topW = ONE - bottomW
        bottomW += frac
        carry = 0
        if bottomW >= ONE:
            bottomW -= ONE
            carry = 1
        end = min(end + qy + carry, H)
    return out


def v_enlarge(img, D):
    H = img.shape[0]
    qy, ry = divmod(D, H)
    out = np.zeros((D,) + img.shape[1:], np.int64)
    acc, nextRow, cur, first, d = 0, 1, img[0], True, 0
    while d < D:
        acc += ry
        n = qy
        if acc >= H:
            acc -= H
            n += 1
        if nextRow < H:
            nxt = img[nextRow]
            nextRow += 1
        else:
            nxt = cur
        if first:
            first = False
            k = 0
            while k < n // 2 and d < D - 1:
                out[d] = cur
                d += 1
                k += 1
        diff = nxt - cur
        for k in range(n):
            if d >= D:
                break
            out[d] = cur + (k * diff) // n
            d += 1
        cur = nxt
    return out


def model(src, dstW, dstH, F, alpha, signed, bps):
    """src: (H, W, C) int64 samples as the kernel's working rows hold them."""
    H, W, C = src.shape
    u32 = bps == 4
    keep = 1 if bps == 1 else 2  # 8-bit working rows have 3 or 4 channels
    if dstW >= W:
        rows = h_enlarge(src, dstW, keep)
    else:
        rows = h_reduce(src, dstW, F, alpha and (8 if bps == 1 else 16), signed, u32)
    if dstH < H:
        return v_reduce(rows, dstH, F, alpha, signed)
    return v_enlarge(rows, dstH)


def vips_shrink(src, ratio):
    with tempfile.TemporaryDirectory() as d:
        a, b = os.path.join(d, 'in.v'), os.path.join(d, 'out.v')
        raw = os.path.join(d, 'in.raw')
        src.astype(np.uint8).tofile(raw)
        H, W, C = src.shape
        subprocess.run(['vips', 'rawload', raw, a, str(W), str(H), str(C)], check=True)
        subprocess.run(['vips', 'shrink', a, b, str(ratio), str(ratio)], check=True)
        out = os.path.join(d, 'out.raw')
        subprocess.run(['vips', 'rawsave', b, out], check=True)
        return np.fromfile(out, np.uint8).reshape(H // ratio, W // ratio, C)


def independent(src, got, dstW, dstH, check, fail, name):
    """Kernel output against the rounding references."""
    import cv2
    from PIL import Image
    cv2.setNumThreads(1)
    s8 = src.astype(np.uint8)
    refs = {'OpenCV': cv2.resize(s8, (dstW, dstH), interpolation=cv2.INTER_AREA)}
    if check == 1:
        ratio = src.shape[1] // dstW
        lo = -1 if ratio == 2 else -2
        hi = 0
        mode = 'RGB' if src.shape[2] == 3 else 'L'
        img = Image.fromarray(s8 if src.shape[2] == 3 else s8[:, :, 0], mode)
        pil = np.asarray(img.reduce(ratio))
        refs['Pillow'] = pil.reshape(dstH, dstW, -1)
        refs['vips'] = vips_shrink(src, ratio)
    else:
        lo, hi = -3, 1
    for ref, r in refs.items():
        diff = got.astype(np.int64) - r.reshape(got.shape).astype(np.int64)
        # vips shrinks vertically and then horizontally, rounding each time: its
        # result can lie one above the rounded average, two above the truncated.
        low = -2 if ref == 'vips' else lo
        if diff.min() < low or diff.max() > hi:
            fail(f'{name}: against {ref} the differences run {diff.min()}..{diff.max()}, outside {low}..{hi}')


def main():
    path = sys.argv[1]
    rec = Records(path)
    folder = os.path.dirname(path)
    sources = {}
    failures = Failures()
    fail = lambda message: failures.check(False, message)
    cases = 0
    while rec.more():
        index, W, H, C, bps, signed, dstW, dstH, F, alpha, check = rec.fields(11)
        name = rec.block().tobytes().decode()
        got = rec.block(DTYPES[bps] if not signed else np.int16)
        if index not in sources:
            sources[index] = np.fromfile(os.path.join(folder, f'arearesample-src-{index}.raw'), dtype=np.uint8)
        raw = sources[index].view(np.int16 if signed else DTYPES[bps])
        src = raw.reshape(H, W, C).astype(np.int64)
        got = got.reshape(dstH, dstW, C)
        want = model(src, dstW, dstH, F, alpha, signed, bps)
        cases += 1
        if not np.array_equal(got.astype(np.int64), want):
            bad = np.argwhere(got.astype(np.int64) != want)
            y, x, c = bad[0]
            fail(f'{name}: {len(bad)} samples differ from the model, first at row {y} column {x} '
                         f'channel {c}: kernel {got[y, x, c]}, model {want[y, x, c]}')
            continue
        if check:
            independent(src, got, dstW, dstH, check, fail, name)
    failures.finish(cases)


main()
