"""Host model of the kernel's DIB header rules and rectangles, and Pillow reading
the BMP files the kernel's headers describe.

  headers FILE   records of 40 header bytes + colours, palette bytes, bits offset, valid
  init FILE      records of width, height, bits, result + the 56 bytes written
  pillow FILES   BMP files named WxHxB.bmp holding the test's pattern
  rects FILE     seeded rectangles with the kernel's results
"""
import struct
import sys

import numpy as np

INVALID = -1491


def s32(x):
    return x - (1 << 32) if x & 0x80000000 else x


YUV = {int.from_bytes(c.encode(), "little") for c in (
    "I420", "IYUV", "YV12", "I422", "I444", "YVU9", "IF09", "YUY2", "UYVY", "cyuv", "Y42T", "YVYU", "Y211",
    "Y41P", "Y41T")}


def readable(size):
    return size == 12 or 40 <= size <= 2000


def colours(h):
    size = struct.unpack_from("<I", h, 0)[0]
    if size == 12:
        bits = struct.unpack_from("<H", h, 10)[0]
        return {1: 2, 4: 16, 8: 256, 24: 0}.get(bits, INVALID)
    if 12 < size < 40:
        return INVALID  # its fields would lie past its end
    bits, comp = struct.unpack_from("<HI", h, 14)
    if comp in YUV:
        return 0  # YUV frames carry no colour table
    used = struct.unpack_from("<I", h, 32)[0]
    if used:
        return used if used <= 1 << min(bits, 24) else INVALID
    if bits in (16, 32) and comp == 3:
        return 3 if size <= 40 else 0
    return {1: 2, 4: 16, 8: 256}.get(bits, 0)


def valid(h):
    size = struct.unpack_from("<I", h, 0)[0]
    if not readable(size):
        return 0
    if size == 12:
        w, hh = struct.unpack_from("<HH", h, 4)
        ok = w != 0 and hh != 0
    elif size == 40:
        w, hh = struct.unpack_from("<ii", h, 4)
        ok = 1 <= w < 0x70000000 and hh != 0 and abs(hh) < 0x70000000
    else:
        w, hh = struct.unpack_from("<II", h, 4)
        ok = 0 < w < 0x70000000 and 0 < hh <= 0x70000000
    return int(ok and colours(h) >= 0)


def check_headers(path):
    data = open(path, "rb").read()
    bad = 0
    for i in range(0, len(data), 56):
        h = data[i:i + 40]
        got = struct.unpack_from("<iiii", data, i + 40)
        size = struct.unpack_from("<I", h, 0)[0]
        n = colours(h)
        table = INVALID if n < 0 else n * (3 if size == 12 else 4)
        offset = -1 if n < 0 or not readable(size) else size + table
        want = (n, table, offset, valid(h))
        if got != want:
            print("case", i // 56, "header", h.hex(), "got", got, "expected", want)
            bad += 1
    return bad


def check_init(path):
    data = open(path, "rb").read()
    bad = 0
    for i in range(0, len(data), 72):
        w, h, b, written = struct.unpack_from("<iiiI", data, i)
        out = data[i + 16:i + 72]
        bb = 1 if b <= 1 else 4 if b <= 4 else 8 if b <= 8 else b
        image = (((w * bb + 31) // 8) & ~3) * abs(h) if w >= 0 else None
        if image is None or image > 0xFFFFFFFF:
            ok = written == 0 and out == b"\xcd" * 56
        else:
            comp = 3 if bb in (16, 32) else 0
            head = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bb, comp, image, 0, 0, 0, 0)
            masks = {16: (0x7C00, 0x3E0, 0x1F, 0), 32: (0xFF, 0xFF00, 0xFF0000, 0)}
            tail = struct.pack("<4I", *masks[bb]) if bb in masks else b"\xcd" * 16
            ok = written == bb and out == head + tail
        if not ok:
            print("init", (w, h, b), "gave", written, out.hex())
            bad += 1
    return bad


def check_pillow(paths):
    from PIL import Image
    bad = 0
    for p in paths:
        w, h, b = (int(v) for v in p.rsplit("/", 1)[1][:-4].split("x"))
        rows = abs(h)
        y, x = np.mgrid[0:rows, 0:w]
        v = (x * 7 + y * 13).astype(np.int64)
        im = Image.open(p)
        im.load()
        if im.size != (w, rows):
            print(p, "size", im.size)
            bad += 1
            continue
        if b <= 8:
            pal = np.array(im.getpalette()[:3 * (1 << b)]).reshape(-1, 3)
            i = np.arange(1 << b)
            want_pal = np.stack([i & 255, 255 - i, (i * 3) & 255], axis=1)
            got = np.array(im)
            want = v & ((1 << b) - 1)
            ok = im.mode == "P" and np.array_equal(pal, want_pal) and np.array_equal(got, want)
        elif b == 16:
            raw = ((v * 37) & 0x7FFF).astype("<u2").tobytes()
            want = np.array(Image.frombytes("RGB", (w, rows), raw, "raw", "BGR;15"))
            ok = np.array_equal(np.array(im.convert("RGB")), want)
        else:
            want = np.stack([(v + 100) & 255, (v + 50) & 255, v & 255], axis=2)
            ok = np.array_equal(np.array(im.convert("RGB")), want)
        if not ok:
            print(p, "pixels or palette differ (mode %s)" % im.mode)
            bad += 1
    return bad


def muldiv(a, b, c):
    # The platform's MulDiv: halves away from zero, -1 for a zero divisor or overflow.
    if c == 0:
        return -1
    if c < 0:
        a, c = -a, -c
    p = a * b
    q = p + c // 2 if (a < 0) == (b < 0) else p - c // 2
    r = abs(q) // c * (1 if q >= 0 else -1)
    return -1 if abs(r) > 2147483647 else r


def empty(r):
    return int(r[2] <= r[0] or r[3] <= r[1])


def check_rects(path):
    data = np.fromfile(path, dtype="<i4").reshape(-1, 32)
    bad = 0
    for row in data:
        a, b = tuple(row[0:4]), tuple(row[4:8])
        wu, hu, dx, dy = row[8:12]
        want = [empty(a)]
        inter = (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3]))
        want += [1 - empty(inter), *inter]
        if empty(a):
            un = b
        elif empty(b):
            un = a
        else:
            un = (min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3]))
        want += [1 - empty(un), *un]
        want += [a[0] + dx, a[1] + dy, a[2] + dx, a[3] + dy]
        h = abs(a[3] - a[1])
        width = muldiv(h, wu, hu)
        if width > a[2] - a[0]:
            width = a[2] - a[0]
            h = muldiv(width, hu, wu)
        want += [a[0] + width, a[0], a[1], a[0] + width, a[1] + h]
        got = [int(v) for v in row[12:]]
        if got != [int(v) for v in want]:
            print("rects", a, b, (wu, hu, dx, dy), "got", got, "expected", want)
            bad += 1
            if bad > 5:
                break
    return bad


mode = sys.argv[1]
if mode == "headers":
    failures = check_headers(sys.argv[2])
elif mode == "init":
    failures = check_init(sys.argv[2])
elif mode == "pillow":
    failures = check_pillow(sys.argv[2:])
else:
    failures = check_rects(sys.argv[2])
sys.exit(1 if failures else 0)
