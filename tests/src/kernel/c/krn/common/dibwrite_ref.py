"""Pillow and Wine GDI read the DIBs the kernel wrote alike. Arguments: a
manifest of lines "<base> <depth> <order>" (<base>.bmp the file, <base>.gdi
GDI's top-down BGRA pixels), the width and the height."""
import sys

import numpy as np
from PIL import Image

w, h = int(sys.argv[2]), int(sys.argv[3])
bad = 0
for line in open(sys.argv[1]):
    base, depth, order = line.split()
    pil = np.array(Image.open(base + ".bmp").convert("RGB")).astype(np.int64)
    gdi = np.fromfile(base + ".gdi", dtype=np.uint8).reshape(h, w, 4)[:, :, [2, 1, 0]].astype(np.int64)
    if depth == "16":
        # Each reader widens 5- and 6-bit channels its own way: compare the channel bits.
        bits = np.array([5, 6 if order == "7" else 5, 5])
        pil, gdi = pil >> (8 - bits), gdi >> (8 - bits)
    if pil.shape != gdi.shape or (pil != gdi).any():
        where = np.argwhere((pil != gdi).any(axis=2))[0] if pil.shape == gdi.shape else None
        print(base, "Pillow and GDI differ", where, pil[tuple(where)] if where is not None else pil.shape,
              gdi[tuple(where)] if where is not None else gdi.shape)
        bad += 1
sys.exit(1 if bad else 0)
