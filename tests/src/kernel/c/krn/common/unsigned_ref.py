"""Signed samples made unsigned, against numpy.

Arguments: the folder (holding stream.bin and <depth>.bin), the width, the
height and the depths. Rows were filled from the stream, then every negative
sample became 0: 12-bit samples with their top bit set (their three nibbles
only), 16-bit grey samples, every byte of 24- and 32-bit rows, every 16-bit
word of 48- and 64-bit rows.
"""
import sys
import numpy as np
import pixelpack as pp

folder, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
stream = np.fromfile(f"{folder}/stream.bin", dtype=np.uint8)
failures = []
for depth in map(int, sys.argv[4:]):
    rows = pp.stream_rows(stream, width, height, depth)
    if depth == 12:
        u = pp.units(rows, 12)
        samples = u[:, :3 * width].reshape(height, width, 3)
        negative = (samples[..., 2] & 8) != 0
        samples[negative] = 0
        u[:, :3 * width] = samples.reshape(height, -1)
        expected = pp.from_units(u, 12)
    elif depth == 16:
        expected = rows.copy()
        words = expected[:, :2 * width].copy().view(np.int16)
        words[words < 0] = 0
        expected[:, :2 * width] = words.view(np.uint8)
    elif depth in (24, 32):
        expected = rows.view(np.int8).copy()
        expected[expected < 0] = 0
        expected = expected.view(np.uint8)
    else:
        words = rows.copy().view(np.int16)
        words[words < 0] = 0
        expected = words.view(np.uint8)
    got = pp.load_rows(f"{folder}/{depth}.bin", width, height, depth)
    bad = np.argwhere(got != expected)
    if bad.size:
        pp.report(failures, f"{depth} bits", f"first difference at row {bad[0][0]}, byte {bad[0][1]}")
sys.exit(1 if failures else 0)
