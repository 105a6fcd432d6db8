"""Rows put into and got back from bitmaps, against numpy slices of the picture.

Arguments: the picture's byte stream, its width and height, the folder and the
name stem of the kernel's outputs, and the kinds. For each kind and depth the
bitmap's rows were filled from the stream (each row's whole pixel bytes, the
stream repeated as needed) and the file holds: every row as got back, then
the part-row reads of PARTS, then a read of two padded rows from row 1.
"""
import sys
import numpy as np

DEPTHS = (1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64)
stream_file, width, height, folder, stem = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
kinds = sys.argv[6:]
stream = np.fromfile(stream_file, dtype=np.uint8)


def parts(w, h):
    cols = sorted({0, 1, 7, 13, w // 2, w - 1})
    return [(r, c) for r in sorted({0, h // 2, h - 1}) for c in cols]


failures = 0
for kind in kinds:
    for d in DEPTHS:
        rb = (width * d + 7) // 8                  # bytes of a row's pixels
        bpl = (width * d + 31) // 32 * 4           # stored row, padded to 32 bits
        rows = np.resize(stream, height * rb).reshape(height, rb)
        padded = np.zeros((height, bpl), dtype=np.uint8)
        padded[:, :rb] = rows
        flat = padded.ravel()
        expected = [rows.ravel()]
        for r, c in parts(width, height):
            start = c * d // 8                      # the byte holding pixel c
            n = min(rb - start, 9)
            expected.append(flat[r * bpl + start:r * bpl + start + n])
        if height >= 3:
            expected.append(flat[bpl:3 * bpl])
        expected = np.concatenate(expected)
        name = f"{folder}/{stem}-{kind}-{d}.bin"
        got = np.fromfile(name, dtype=np.uint8)
        if got.shape != expected.shape:
            print(name, "size", got.size, "expected", expected.size)
            failures += 1
            continue
        bad = np.nonzero(got != expected)[0]
        if bad.size:
            print(name, "first difference at byte", bad[0], "of", got.size)
            failures += 1
if failures:
    sys.exit(1)
