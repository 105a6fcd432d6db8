"""Pixels read as colour values and written back, against a numpy model.

Arguments: the picture's byte stream, the width and height, and the case
file. Each case names a depth, an order and a grey window (-1: the depth's
default) and the stem of: the colour values read from every pixel of rows
filled from the stream (.colours, u32), their alphas (.alphas), the rows of an
empty bitmap after every colour was written back (.written) and the palette
(.palette, 256 RGBQUAD).

Reads: palette pixels as their entry's colour; grey samples through the window
(level = (sample >> shift) & mask) as 0x04000000 + level x 65535 // mask (the
level itself for a full 16-bit window); 5-bit fields c as (c << 3) | (c >> 2),
6-bit ones (c << 2) | (c >> 4), bit 15 of 5-5-5 unused; 48 and 64 bits by the
channels' high bytes; alpha 255 below 32 bits, the byte at 32, a x 255 //
65535 at 64. Writes: palette indexes and 8-bit channels come back as they were,
grey levels as level << low bit, 16-bit channels as their high byte x 257;
other bits of the pixels' bytes stay 0.
"""
import sys
import numpy as np
import pixelpack as pp

stream = np.fromfile(sys.argv[1], dtype=np.uint8)
w, h = int(sys.argv[2]), int(sys.argv[3])
cases = pp.read_cases(sys.argv[4])


def rgb(r, g, b):
    return r.astype(np.uint32) | (g.astype(np.uint32) << 8) | (b.astype(np.uint32) << 16)


def words(rows, count):
    return rows[:, :2 * count].copy().view('<u2').astype(np.int64)


failures = []
for case in cases:
    depth, order, stem = case["depth"], case["order"], case["stem"]
    rows = pp.stream_rows(stream, w, h, depth)
    colours = np.fromfile(stem + ".colours", dtype='<u4').reshape(h, w)
    alphas = np.fromfile(stem + ".alphas", dtype=np.uint8).reshape(h, w)
    written = pp.load_rows(stem + ".written", w, h, depth)
    expected_alpha = np.full((h, w), 255, dtype=np.int64)
    expected_rows = rows.copy()
    if depth <= 8:
        palette = np.fromfile(stem + ".palette", dtype=np.uint8).reshape(256, 4)
        index = pp.pixels(rows, w, depth)[..., 0]
        expected = rgb(palette[index, 2], palette[index, 1], palette[index, 0])
    elif depth == 12 or (depth == 16 and order == 2):
        low = case["low"] if case["low"] >= 0 else 0
        high = case["high"] if case["high"] >= 0 else depth - 1
        bits = min(high - low + 1, depth)
        mask = (1 << bits) - 1
        shift = high - bits + 1
        sample = pp.pixels(rows, w, 12)[..., 0] if depth == 12 else words(rows, w)
        level = (sample >> shift) & mask
        scaled = level if (depth == 16 and mask >= 65535) else level * 65535 // mask
        expected = (0x04000000 | scaled).astype(np.uint32)
        stored = level << low
        if depth == 12:
            u = np.zeros((h, expected_rows.shape[1] * 2), dtype=np.int64)
            u[:, :3 * w] = np.stack([stored & 15, (stored >> 4) & 15, (stored >> 8) & 15], axis=2).reshape(h, -1)
            expected_rows = pp.from_units(u, 12)
        else:
            expected_rows = np.zeros_like(rows)
            expected_rows[:, :2 * w] = stored.astype('<u2').view(np.uint8).reshape(h, -1)
    elif depth == 16:
        word = words(rows, w)
        five = lambda c: (c << 3) | (c >> 2)
        if order == 0:
            expected = rgb(five(word & 31), five((word >> 5) & 31), five((word >> 10) & 31))
        elif order == 1:
            expected = rgb(five((word >> 10) & 31), five((word >> 5) & 31), five(word & 31))
        else:
            g6 = (word >> 5) & 63
            expected = rgb(five(word >> 11), (g6 << 2) | (g6 >> 4), five(word & 31))
        if order in (0, 1):
            expected_rows[:, :2 * w] = (word & 0x7FFF).astype('<u2').view(np.uint8).reshape(h, -1)
    else:
        channels = 4 if depth in (32, 64) else 3
        wide = depth in (48, 64)
        px = (words(rows, w * channels) if wide else rows[:, :w * channels].astype(np.int64)).reshape(h, w, channels)
        high = px >> 8 if wide else px
        first, last = (2, 0) if order == 1 else (0, 2)
        expected = rgb(high[..., first], high[..., 1], high[..., last])
        if channels == 4:
            expected_alpha = px[..., 3] * 255 // 65535 if wide else px[..., 3]
        if wide:
            back = high * 257
            if channels == 4:
                back[..., 3] = expected_alpha * 257
            expected_rows[:, :2 * w * channels] = back.astype('<u2').reshape(h, -1).view(np.uint8)
    # A new temporary file's last byte (padding) is not 0: the pixels' bytes are compared.
    rb = pp.pixel_row_bytes(w, depth)
    for name, got, want in (("colours", colours, expected), ("alphas", alphas, expected_alpha),
                            ("written", written[:, :rb], expected_rows[:, :rb])):
        bad = np.argwhere(got != want)
        if bad.size:
            y, x = bad[0][:2]
            pp.report(failures, f"{stem}.{name}", f"{depth}/{order}: at {y}, {x}: {got[y, x]} not {want[y, x]}")
sys.exit(1 if failures else 0)
