"""numpy model of the kernel's YUV DIB decoding (studio range in Q10 for the
planar codes and UYVY, cyuv, Y42T, YVYU; full range in thousandths for YUY2,
Y211, Y41P, Y41T), checked exactly against the decoded rows; OpenCV's UYVY and
I420 conversions as an independent check within 1.

Argument: a manifest of lines "<base> <code> <bits> <width> <height>"; <base>.frame
holds the frame as given, <base>.bgr the decoded rows (blue, green, red).
"""
import sys

import numpy as np

i64 = np.int64


def tdiv(a, b):
    q = np.abs(a) // np.abs(b)
    return np.where((a < 0) != (b < 0), -q, q)


def studio(y, u, v, wide):
    if wide:
        k, top = (72580609, 35521023, 58424833), 65535
    else:
        k, top = (283009, 139263, 227713), 255
    b = (1192 * y + 2066 * u - k[0]) >> 10
    g = (1192 * y - 401 * u - 832 * v + k[1]) >> 10
    r = (1192 * y + 1634 * v - k[2]) >> 10
    return np.clip(np.stack([b, g, r], axis=-1), 0, top)


def full(y, u, v):
    b = y + tdiv(1772 * u - 226316, 1000)
    g = y + tdiv(-344 * u - 714 * v + 135924, 1000)
    r = y + tdiv(1402 * v - 178956, 1000)
    return np.clip(np.stack([b, g, r], axis=-1), 0, 255)


def planes(f, w, h, cw, ch, v_first):
    y = f[:w * h].reshape(h, w)
    a = f[w * h:w * h + cw * ch].reshape(ch, cw)
    b = f[w * h + cw * ch:w * h + 2 * cw * ch].reshape(ch, cw)
    return (y, b, a) if v_first else (y, a, b)


def model(code, bits, w, h, raw):
    wide = bits == 48
    f = np.frombuffer(raw, dtype=np.uint16 if wide else np.uint8).astype(i64)
    xs, rows = np.arange(w), np.arange(h)
    if code in ("I420", "IYUV", "YV12", "I422", "I444", "YVU9", "IF09"):
        if code in ("I420", "IYUV", "YV12"):
            cw, ch, sx, sy = (w + 1) // 2, (h + 1) // 2, 2, 2
        elif code == "I422":
            cw, ch, sx, sy = (w + 1) // 2, h, 2, 1
        elif code == "I444":
            cw, ch, sx, sy = w, h, 1, 1
        else:
            cw, ch, sx, sy = w // 4, h // 4, 4, 4
        y, u, v = planes(f, w, h, cw, ch, code in ("YV12", "YVU9", "IF09"))
        cu = u[rows // sy][:, xs // sx]
        cv = v[rows // sy][:, xs // sx]
        return studio(y, cu, cv, wide)
    if code in ("YUY2", "UYVY", "cyuv", "Y42T", "YVYU"):
        g = f.reshape(h, w // 2, 4)
        at = {"YUY2": (0, 2, 1, 3), "YVYU": (0, 2, 3, 1)}.get(code, (1, 3, 0, 2))
        y = np.stack([g[:, :, at[0]], g[:, :, at[1]]], axis=-1).reshape(h, w)
        u = np.repeat(g[:, :, at[2]], 2, axis=1)
        v = np.repeat(g[:, :, at[3]], 2, axis=1)
        return full(y, u, v) if code == "YUY2" else studio(y, u, v, False)
    if code == "Y211":
        g = f.reshape(h, w // 4, 4)
        y = np.repeat(np.stack([g[:, :, 0], g[:, :, 2]], axis=-1).reshape(h, w // 2), 2, axis=1)
        return full(y, np.repeat(g[:, :, 1], 4, axis=1), np.repeat(g[:, :, 3], 4, axis=1))
    # Y41P, Y41T: U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7
    g = f.reshape(h, w // 8, 12)
    y = g[:, :, [1, 3, 5, 7, 8, 9, 10, 11]].reshape(h, w)
    u = np.repeat(g[:, :, [0, 4]], 4, axis=2).reshape(h, w)
    v = np.repeat(g[:, :, [2, 6]], 4, axis=2).reshape(h, w)
    return full(y, u, v)


def opencv(code, w, h, raw, got):
    import cv2
    f = np.frombuffer(raw, dtype=np.uint8)
    if code == "UYVY":
        ref = cv2.cvtColor(f.reshape(h, w, 2), cv2.COLOR_YUV2BGR_UYVY)
    elif code in ("I420", "IYUV") and w % 2 == 0 and h % 2 == 0:
        ref = cv2.cvtColor(f.reshape(h * 3 // 2, w), cv2.COLOR_YUV2BGR_I420)
    else:
        return 0
    worst = np.abs(ref.astype(i64) - got).max()
    if worst > 1:
        print(code, "differs from OpenCV by", worst)
        return 1
    return 0


bad = 0
checked_cv = 0
for line in open(sys.argv[1]):
    base, code, bits, w, h = line.split()
    bits, w, h = int(bits), int(w), int(h)
    raw = open(base + ".frame", "rb").read()
    got = np.frombuffer(open(base + ".bgr", "rb").read(), dtype=np.uint16 if bits == 48 else np.uint8)
    got = got.astype(i64).reshape(h, w, 3)
    want = model(code, bits, w, h, raw)
    diff = np.argwhere((got != want).any(axis=-1))
    if diff.size:
        r, x = diff[0]
        print("%s/%d %dx%d: %d pixels differ; (%d, %d) got %s expected %s"
              % (code, bits, w, h, len(diff), x, r, got[r, x], want[r, x]))
        bad += 1
    if bits != 48 and code in ("UYVY", "I420", "IYUV"):
        bad += opencv(code, w, h, raw, got)
        checked_cv += code == "UYVY" or (w % 2 == 0 and h % 2 == 0)
if checked_cv < 2:
    print("OpenCV checked", checked_cv, "frames, expected UYVY and an even I420")
    bad += 1
sys.exit(1 if bad else 0)
