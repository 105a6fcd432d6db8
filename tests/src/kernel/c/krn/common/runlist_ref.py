"""Run-list transforms of a 1-bit picture against numpy.

Arguments: the picture (480 rows of 640 pixels, rows of 80 bytes, most
significant bit first), then the kernel's mirror of its records, its rows
reversed in place, its flip of the records, those reversed rows placed between
30-pixel margins of 1 bits (700 pixels, rows of 88 bytes) and its column lists (640
rows of 480 pixels, rows of 60 bytes). Rows of every file are padded to a
multiple of 4 bytes.
"""
import sys
import numpy as np


def bits(name, height, width, stride):
    raw = np.fromfile(name, dtype=np.uint8).reshape(height, stride)
    return np.unpackbits(raw, axis=1)[:, :width]


picture = bits(sys.argv[1], 480, 640, 80)
checks = [
    ("mirror of the records", sys.argv[2], (480, 640, 80), np.fliplr(picture)),
    ("rows reversed in place", sys.argv[3], (480, 640, 80), np.fliplr(picture)),
    ("flip of the records", sys.argv[4], (480, 640, 80), np.flipud(picture)),
    ("rows between margins", sys.argv[5], (480, 700, 88), np.pad(np.fliplr(picture), ((0, 0), (30, 30)), constant_values=1)),
    ("column lists", sys.argv[6], (640, 480, 60), picture.T),
]
failures = 0
for what, name, shape, expected in checks:
    got = bits(name, *shape)
    bad = np.argwhere(got != expected)
    if bad.size:
        failures += 1
        print(what, ":", len(bad), "pixels differ, first at row", bad[0][0], "column", bad[0][1])
sys.exit(1 if failures else 0)
