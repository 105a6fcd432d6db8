"""The kernel's optimised palettes next to Pillow's median cut and ImageMagick's
quantizer: optpal_ref.py psnr BATCH.

Each record (rowrecords.h) holds a picture (width, height, 24-bit rows blue
first), the kernel's palette and its count, and the kernel's own 8-bit mapping
of the picture. The palette is judged by the PSNR of the picture mapped to its
nearest entries: at least Pillow's quantize(256, MEDIANCUT, no dither) less
0.5 dB and ImageMagick's "+dither -colors 256" less 1.5 dB, with at most 256
entries; the kernel's own mapping (through its 5-5-5 lookup) is held within
2.5 dB of the nearest-entry mapping (box members map to their box's
entry, not always to the nearest one).
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

from rowrecords import Records


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def nearest_map(rgb, pal):
    """Each pixel's nearest palette colour."""
    from scipy.spatial import cKDTree
    _, i = cKDTree(pal.astype(np.float64)).query(rgb.reshape(-1, 3).astype(np.float64))
    return pal[i].reshape(rgb.shape)


def imagemagick(rgb):
    h, w, _ = rgb.shape
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.png"), os.path.join(d, "out.png")
        Image.fromarray(rgb, "RGB").save(src)
        subprocess.run(["convert-im6.q16", src, "+dither", "-colors", "256", dst], check=True)
        return np.array(Image.open(dst).convert("RGB"))


def main(path):
    rd = Records(path)
    status = 0
    while rd.more():
        w, h, count = rd.field(), rd.field(), rd.field()
        rows, pal, mapped = rd.block(), rd.block().reshape(-1, 4), rd.block()
        rgb = np.ascontiguousarray(rows.reshape(h, w, 3)[:, :, ::-1])
        colours = pal[:count, 2::-1]
        mine = psnr(rgb, nearest_map(rgb, colours))
        own = psnr(rgb, colours[mapped.reshape(h, w)] if count else rgb * 0)
        pil = psnr(rgb, np.array(Image.fromarray(rgb, "RGB").quantize(256, method=Image.MEDIANCUT,
                                                                      dither=Image.NONE).convert("RGB")))
        im = psnr(rgb, imagemagick(rgb))
        print("%dx%d: %d entries, PSNR %.2f dB (own mapping %.2f), Pillow %.2f, ImageMagick %.2f"
              % (w, h, count, mine, own, pil, im))
        if count > 256 or mine < pil - 0.5 or mine < im - 1.5 or own < mine - 2.5:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit({"psnr": main}[sys.argv[1]](sys.argv[2]))
