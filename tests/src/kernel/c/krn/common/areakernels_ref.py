"""A model of the fixed-point area-averaging steps, in Python integers: the
rounded step ((srcLen << F) + dstLen // 2) // dstLen, the first pixel from the
exact ratio and its start accumulator, edge weights and truncating division
(signed samples toward zero), reads clamped to the last source sample; alpha
weighting with ((a + 1) w) >> 8 colour weights (u8) or (a + 1) w (u16); whole
ratios as plain box averages. The kernels' output must equal it exactly, and
no sentinel pixel past the row may have been read."""
import os
import sys
import numpy as np
sys.path.insert(0, os.path.dirname(__file__))
from rowrecords import Records, Failures

DTYPES = {8: np.uint8, 16: np.uint16, -16: np.int16, 32: np.uint32}


def div(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // b
    return q if a >= 0 else -q


def box(src, count, srcLen, dstLen, ch, alpha, kind):
    n = srcLen // dstLen
    out = []
    for i in range(count):
        if (i + 1) * n > srcLen:
            out.append([int(v) for v in src[srcLen - 1]])
            continue
        block = src[i * n:(i + 1) * n].astype(object)
        if alpha and ch == 4 and kind in (8, 16):
            a1 = block[:, 3] + 1
            px = [int((block[:, c] * a1).sum()) // int(a1.sum()) for c in range(3)]
            px.append(int(block[:, 3].sum()) // n)
        else:
            px = [div(int(block[:, c].sum()), n) for c in range(ch)]
        out.append(px)
    return out


def area(src, count, srcLen, dstLen, acc0, ch, alpha, kind, F):
    ONE = 1 << F
    lo, hi = (-32768, 32767) if kind == -16 else (0, (1 << abs(kind)) - 1)
    if srcLen % dstLen == 0:
        return box(src, count, srcLen, dstLen, ch, alpha, kind)
    step = ((srcLen << F) + dstLen // 2) // dstLen
    whole, frac = step >> F, step & (ONE - 1)
    q, r = divmod(srcLen, dstLen)
    if kind == 32:
        leftW, end, rightW = ONE, min(whole, srcLen), frac
    else:
        acc = 0 if F == 10 else acc0
        leftW = ONE if acc == 0 else ((dstLen - acc) << F) // dstLen
        a1, end = acc + r, q
        if a1 >= dstLen:
            a1 -= dstLen
            end += 1
        end = min(end, srcLen)
        rightW = (a1 << F) // dstLen
    s = src.astype(np.int64)
    alpha = alpha and ch == 4 and kind in (8, 16)
    # Prefix sums over the row: plain samples, and for alpha weighting the
    # samples times (a + 1), the (a + 1) and the alphas.
    def prefix(v):
        return np.concatenate([[0], np.cumsum(v, dtype=np.int64)])
    if alpha:
        a1 = s[:, 3] + 1
        sums = [prefix(s[:, c] * a1) for c in range(3)] + [prefix(a1), prefix(s[:, 3])]
    else:
        sums = [prefix(s[:, c]) for c in range(ch)]
    row = lambda k: [int(v) for v in s[k]]
    nxt, pos, out = 1, 0, []
    for i in range(count):
        left = row(min(pos, srcLen - 1))
        pos += 1
        full = max(0, end - nxt)
        first = pos
        pos += full
        use_right = end < srcLen and rightW != 0
        parts = [(left, leftW)] + ([(row(pos), rightW)] if use_right else [])
        span = lambda k: int(sums[k][first + full] - sums[k][first]) if full else 0
        if alpha:
            shift = F - 8 if kind == 8 else F
            cw = lambda p, w: ((p[3] + 1) * w) >> 8 if kind == 8 else (p[3] + 1) * w
            weight = (span(3) << shift) + sum(cw(p, w) for p, w in parts)
            px = []
            for c in range(3):
                num = (span(c) << shift) + sum(p[c] * cw(p, w) for p, w in parts)
                px.append(0 if weight == 0 else min(hi, num // weight))
            cover = full * ONE + sum(w for _, w in parts)
            px.append(min(hi, (span(4) * ONE + sum(p[3] * w for p, w in parts)) // cover))
        else:
            weight = full * ONE + sum(w for _, w in parts)
            px = [max(lo, min(hi, div(span(c) * ONE + sum(p[c] * w for p, w in parts), weight))) for c in range(ch)]
        out.append(px)
        nxt = end + 1
        leftW = ONE - rightW
        rightW += frac
        carry = 0
        if rightW >= ONE:
            rightW -= ONE
            carry = 1
        end = min(srcLen, end + whole + carry)
    return out


rec = Records(sys.argv[1])
fail = Failures()
cases = 0
while rec.more():
    kind, F, sums, channels, alpha, srcLen, dstLen, count, acc0, direct_box = rec.fields(10)
    dt = DTYPES[kind]
    src, out = rec.block(dt), rec.block(dt)
    ch = channels if channels in (3, 4) else 1
    cases += 1
    src = src.reshape(srcLen, ch)
    if direct_box:
        want = box(src, count, srcLen, dstLen, ch, alpha, kind)
    else:
        want = area(src, count, srcLen, dstLen, acc0, ch, alpha, kind, F)
    want = np.array(want, dtype=np.int64).reshape(count, ch)
    got = out[:count * ch].astype(np.int64).reshape(count, ch)
    bad = np.nonzero((got != want).any(axis=1))[0]
    fail.check(bad.size == 0, 'kind', kind, 'F', F, 'sums', sums, 'ch', ch, 'alpha', alpha, srcLen, '->', dstLen,
               'acc0', acc0, 'box', direct_box, *(['pixel', bad[0], 'got', got[bad[0]], 'want', want[bad[0]]] if bad.size else []))
    fail.check(np.all(out[count * ch:] == 0x5A), 'kind', kind, srcLen, '->', dstLen, 'wrote past count pixels')
fail.finish(cases)
