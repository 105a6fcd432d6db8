"""The fixed palettes of depths 1 to 8 and the colour cube, computed from their rules."""
import sys
import numpy as np


def level(k, bits):
    return int(np.floor(255 * k / ((1 << bits) - 1) + 0.5))


def split(depth, r, g, b):
    out = []
    for i in range(1 << depth):
        bb = i & ((1 << b) - 1)
        gg = (i >> b) & ((1 << g) - 1)
        rr = i >> (b + g)
        out.append((level(bb, b), level(gg, g), level(rr, r), 0))
    return out


vga = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
       (128, 128, 128), (192, 192, 192), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255),
       (0, 255, 255), (255, 255, 255)]
tables = [
    [(0, 0, 0, 0), (255, 255, 255, 0)],
    [(v, v, v, 0) for v in (0, 85, 170, 255)],
    [(255 * (i & 1), 255 * ((i >> 1) & 1), 255 * (i >> 2), 0) for i in range(8)],
    [(b, g, r, 0) for (r, g, b) in vga],
    split(5, 2, 2, 1), split(6, 2, 2, 2), split(7, 2, 3, 2), split(8, 3, 3, 2),
    [(51 * (i % 6), 51 * ((i // 6) % 6), 51 * (i // 36), 0) if i < 216 else (0, 0, 0, 0) for i in range(256)],
]
expected = np.array([e for t in tables for e in t], dtype=np.uint8).ravel()
got = np.fromfile(sys.argv[1], dtype=np.uint8)
if got.shape != expected.shape:
    print("size", got.size, "expected", expected.size)
    sys.exit(1)
bad = np.nonzero(got != expected)[0]
if bad.size:
    i = bad[0] // 4
    print("entry", i, "got", got[4 * i:4 * i + 4], "expected", expected[4 * i:4 * i + 4])
    sys.exit(1)
