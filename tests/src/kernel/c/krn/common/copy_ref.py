"""Rectangles copied out of a bitmap, against numpy slices of its pixels.

Arguments: the case file, the source's width and height, and its region as a
width x height mask. Each case names the source rows, the depth, the rectangle
[left, top, width, height] (it may reach outside the source), the stem of
the copy's rows (.bin) and region mask (.mask), and whether the copy is on
disk. Pixels and mask of the copy are the source's slice at the rectangle;
pixels no source pixel covers keep the fresh allocation's content: 0 in
memory, anything in a new temporary file (its last byte is written to size it).
"""
import sys
import numpy as np
import pixelpack as pp

cases = pp.read_cases(sys.argv[1])
width, height = int(sys.argv[2]), int(sys.argv[3])
mask = np.fromfile(sys.argv[4], dtype=np.uint8).reshape(height, width)
failures = []
for case in cases:
    depth = case["depth"]
    left, top, w, h = case["rect"]
    src = pp.pixels(pp.load_rows(case["source"], width, height, depth), width, depth)
    got = pp.pixels(pp.load_rows(case["out"] + ".bin", w, h, depth), w, depth)
    x0, y0 = max(left, 0), max(top, 0)
    x1, y1 = min(left + w, width), min(top + h, height)
    expected = np.zeros((h, w, src.shape[2]), dtype=src.dtype)
    expected_mask = np.zeros((h, w), dtype=np.uint8)
    if x1 > x0 and y1 > y0:
        expected[y0 - top:y1 - top, x0 - left:x1 - left] = src[y0:y1, x0:x1]
        expected_mask[y0 - top:y1 - top, x0 - left:x1 - left] = mask[y0:y1, x0:x1]
    covered = np.zeros((h, w), dtype=bool)
    covered[max(y0 - top, 0):max(y1 - top, 0), max(x0 - left, 0):max(x1 - left, 0)] = True
    compared = covered if case["disk"] else np.ones((h, w), dtype=bool)
    bad = np.argwhere((got != expected).any(axis=2) & compared)
    if bad.size:
        pp.report(failures, case["out"], f"{depth} bits {case['rect']}: pixel differs at y, x = {bad[0][:2]}")
    got_mask = np.fromfile(case["out"] + ".mask", dtype=np.uint8).reshape(h, w)
    bad = np.argwhere(got_mask != expected_mask)
    if bad.size:
        pp.report(failures, case["out"], f"{depth} bits {case['rect']}: region differs at y, x = {bad[0]}")
sys.exit(1 if failures else 0)
