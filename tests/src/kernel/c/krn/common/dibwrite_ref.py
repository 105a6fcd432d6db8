"""Pillow and Wine GDI read the DIBs the kernel wrote alike, and what they read
is what the bitmap held. Arguments: a manifest of lines
"<base> <source> <depth> <order> <writer>" (<base>.bmp the file, <base>.gdi and
<base>.gdib GDI's top-down BGRA pixels through a pattern brush and through
GetDIBits; <source> the bitmap's stored rows, bottom-up, then for palette
depths its 2^depth palette entries), the width and the height.

The model of each depth's pixels as 8-bit red, green, blue: palette depths
look their indexes up; 16-bit colour is compared in its channel bits (5-5-5,
or 5-6-5 where the DIB keeps the masks; each reader widens them its own way);
grey samples of 12, 16 and 32 bits and the samples of 48 and 64 bits give
their high byte; 24 and 32 bits their bytes in the bitmap's order."""
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
import colourmodel as cm

w, h = int(sys.argv[2]), int(sys.argv[3])


def stride(bpp):
    return (w * bpp + 31) // 32 * 4


def model(path, bpp, order):
    """(h, w, 3) red, green, blue as displayed (top row first)."""
    raw = np.fromfile(path, np.uint8)
    s = stride(bpp)
    rows = np.ascontiguousarray(raw[:s * h].reshape(h, s)[::-1])
    if bpp <= 8:
        pal = raw[s * h:].reshape(-1, 4).astype(np.int64)
        idx = np.stack([cm.read_indices(r, w, bpp) for r in rows]).astype(np.int64)
        return pal[idx][:, :, [2, 1, 0]]
    if bpp == 12:
        g = np.stack([cm.read12(r, w) for r in rows]).astype(np.int64) >> 4
        return np.stack([g, g, g], 2)
    if bpp == 16:
        v = rows[:, :2 * w].view('<u2').astype(np.int64)
        if order == 2:
            g = v >> 8
            return np.stack([g, g, g], 2)
        if order == 7:
            return np.stack([v >> 11, (v >> 5) & 63, v & 31], 2)
        five = np.stack([(v >> 10) & 31, (v >> 5) & 31, v & 31], 2)
        return five if order == 1 else five[:, :, ::-1]
    if bpp in (24, 32):
        k = bpp // 8
        px = rows[:, :k * w].reshape(h, w, k).astype(np.int64)
        if bpp == 32 and order == 2:
            g = px[:, :, 3]
            return np.stack([g, g, g], 2)
        return px[:, :, [2, 1, 0]] if order == 1 else px[:, :, :3]
    k = bpp // 16
    px = rows[:, :2 * k * w].view('<u2').reshape(h, w, k).astype(np.int64) >> 8
    return px[:, :, [2, 1, 0]]


bad = 0
for line in open(sys.argv[1]):
    base, source, depth, order, writer = line.split()
    bpp, order = int(depth), int(order)
    pil = np.array(Image.open(base + ".bmp").convert("RGB")).astype(np.int64)
    want = model(source, bpp, order)
    reads = {"Pillow": pil}
    for suffix, reader in ((".gdi", "GDI pattern brush"), (".gdib", "GDI GetDIBits")):
        g = np.fromfile(base + suffix, dtype=np.uint8)
        reads[reader] = g.reshape(h, w, 4)[:, :, [2, 1, 0]].astype(np.int64) if g.size == w * h * 4 else None
    if bpp == 16 and order != 2:
        # 5-6-5 stays 5-6-5 only when handed over; the copies are 5-5-5.
        bits = np.array([5, 6 if order == 7 and writer == "0" else 5, 5])
        if order == 7 and writer != "0":
            want = want >> np.array([0, 1, 0])
        reads = {k: None if v is None else v >> (8 - bits) for k, v in reads.items()}
    for reader, got in reads.items():
        if got is None or got.shape != want.shape or (got != want).any():
            where = np.argwhere((got != want).any(axis=2))[0] if got is not None and got.shape == want.shape else None
            print(base, reader, "reads other pixels than the bitmap holds", where,
                  got[tuple(where)] if where is not None else None, want[tuple(where)] if where is not None else "")
            bad += 1
sys.exit(1 if bad else 0)
