"""Rotations of bitmaps against the numpy model of the Q14 walk (rotatemodel.py),
which must match exactly, and, where asked, against OpenCV's warpAffine with
INTER_NEAREST | WARP_INVERSE_MAP and BORDER_CONSTANT built from the same
centre and Q14 cosine and sine: OpenCV rounds its own fixed-point positions, so
at most 0.5 % of the pixels may differ there.

Records (rotate_test.cpp): layout, depth, width, height, view perspective,
angle, flags, sampling mode (0 nearest, 1 linear, 2 cubic), OpenCV check, the
caller's centre (two float32, used with flag 0x8); the fill pixel (8 bytes) and
the source rows; the result's width, height and view
perspective and its rows (rows packed without padding)."""
import os
import sys
import numpy as np
sys.path.insert(0, os.path.dirname(__file__))
from rowrecords import Records, Failures, pixel_bytes, unpack_rows
import rotatemodel as rm

MODES = ('nearest', 'linear', 'cubic')


def fill_raw(fill, bpp):
    if bpp < 8:
        return np.array([[fill[0] >> (8 - bpp)]], dtype=np.int64)
    if bpp == 12:
        return np.array([[int(fill[0]) | ((int(fill[1]) & 15) << 8)]], dtype=np.int64)
    return fill[:bpp // 8].reshape(1, 1, bpp // 8)


def opencv_mismatch(raw, fill, vp, angle, flags, got):
    """The fraction of pixels where OpenCV's nearest warp differs."""
    import cv2
    cv2.setNumThreads(1)
    code, offset = rm.REDUCE[vp]
    a = (-(angle + offset)) % 36000
    h, w = raw.shape[:2]
    cx, cy = rm.f32(w) * rm.f32(0.5), rm.f32(h) * rm.f32(0.5)
    cw, ch, dcx, dcy = rm.canvas(w, h, a, flags & 9, cx, cy)
    working = 36000 - a if code == 4 else a
    c, s = float(rm.q14(rm.cos_h(working))), float(rm.q14(rm.sin_h(working)))
    ex, ey = 0.5 - float(dcx), 0.5 - float(dcy)
    m = np.array([[c, -s, float(cx) - 0.5 + ex * c - ey * s], [s, c, float(cy) - 0.5 + ex * s + ey * c]])
    border = tuple(int(v) for v in fill.reshape(-1))
    want = cv2.warpAffine(np.ascontiguousarray(raw.astype(np.uint8)), m, (cw, ch),
                          flags=cv2.INTER_NEAREST | cv2.WARP_INVERSE_MAP, borderMode=cv2.BORDER_CONSTANT,
                          borderValue=border + (0,) * (4 - len(border)))
    want = want.reshape(got.shape)
    differ = np.any(want != got, axis=-1) if got.ndim == 3 else want != got
    return differ.mean()


rec = Records(sys.argv[1])
fail = Failures()
cases = 0
while rec.more():
    kind, bpp, w, h, vp, angle, flags, mode, opencv = rec.fields(9)
    centre = np.array(rec.fields(2), dtype=np.int32).view(np.float32)
    fill, src = rec.block(), rec.block()
    dw, dh, dvp = rec.fields(3)
    dst = rec.block()
    cases += 1
    what = ('layout', kind, bpp, 'bits', w, 'x', h, 'vp', vp, 'angle', angle, 'flags', flags, MODES[mode])
    raw = unpack_rows(src, w, h, pixel_bytes(w, bpp), bpp)
    want, code = rm.rotate(kind, raw, fill_raw(fill, bpp), vp, angle, flags, MODES[mode], centre)
    if not fail.check((dh, dw, dvp) == (want.shape[0], want.shape[1], code), *what, 'size and code',
                      (dw, dh, dvp), 'want', (want.shape[1], want.shape[0], code)):
        continue
    got = unpack_rows(dst, dw, dh, pixel_bytes(dw, bpp), bpp)
    if not fail.check(np.array_equal(got, want), *what, 'pixels', int(np.sum(got != want)), 'differ'):
        continue
    if opencv and mode == 0:
        share = opencv_mismatch(raw, fill_raw(fill, bpp), vp, angle, flags, got)
        fail.check(share <= 0.005, *what, 'OpenCV differs in %.3f %% of the pixels' % (100 * share))
fail.finish(cases)
