"""Columns and x-ranges stored into rows, against a numpy model.

Arguments: the picture's byte stream, the bitmap's width and height, and the
case file. Each case names the rows the kernel left, the depth, the column
stores [x, count, reverse, source start] and the segment stores [row, offset,
source start, boundaries], applied in that order to rows filled from the stream.
Sources are slices of the stream from their start.
"""
import sys
import numpy as np
import pixelpack as pp

stream = np.fromfile(sys.argv[1], dtype=np.uint8)
width, height = int(sys.argv[2]), int(sys.argv[3])
cases = pp.read_cases(sys.argv[4])


def source(start, n):
    return np.resize(np.roll(stream, -start), n)


def apply_column(rows, depth, x, count, reverse, start):
    src = source(start, count * 8 + 8)
    order = range(count - 1, -1, -1) if reverse else range(count)
    targets = list(order)
    if depth in (2, 3, 5, 6, 7, 12):
        u = pp.units(rows, depth)
        su = pp.units(src[None, :], depth)[0]
        n = pp.units_per_pixel(depth)
        for i, row in enumerate(targets):
            u[row, x * n:(x + 1) * n] = su[i * n:(i + 1) * n]
        return pp.from_units(u, depth)
    if depth in (16, 24, 32, 48, 64):
        b = depth // 8
        for i, row in enumerate(targets):
            rows[row, x * b:(x + 1) * b] = src[i * b:(i + 1) * b]
        return rows
    for i, row in enumerate(targets):          # 1, 4, 8: the byte holding pixel x
        rows[row, x * depth // 8] = src[i]
    return rows


def apply_segments(rows, depth, row, offset, start, bounds):
    src = source(start, pp.pixel_row_bytes(width + 64, depth) + 8)
    u = pp.units(rows, depth)
    su = pp.units(src[None, :], depth)[0]
    n = pp.units_per_pixel(depth)
    for a, b in zip(bounds[0::2], bounds[1::2]):
        x0, x1 = max(a + offset, 0), min(b + offset, width)
        if x0 >= x1:
            continue
        s0 = x0 - offset
        u[row, x0 * n:x1 * n] = su[s0 * n:(s0 + x1 - x0) * n]
    return pp.from_units(u, depth)


failures = []
for case in cases:
    depth = case["depth"]
    rows = pp.stream_rows(stream, width, height, depth)
    for x, count, reverse, start in case["columns"]:
        rows = apply_column(rows, depth, x, count, reverse, start)
    for row, offset, start, bounds in case["segments"]:
        rows = apply_segments(rows, depth, row, offset, start, bounds)
    got = pp.load_rows(case["file"], width, height, depth)
    bad = np.argwhere(got != rows)
    if bad.size:
        pp.report(failures, case["file"], f"first difference at row {bad[0][0]}, byte {bad[0][1]}")
sys.exit(1 if failures else 0)
