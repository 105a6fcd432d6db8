"""References of the DIB tests.

rle4 IN OUT: encodes the 4-bit BMP3 file IN as an RLE4 BMP file OUT (runs of
equal pixels, literals of odd and even lengths padded to whole words, an end of
line per row and an end of bitmap).

check MANIFEST: each line "KIND BMP DUMP" holds a BMP file and what the kernel
read from it (width, height, depth, order, palette size, view perspective as
u32, the palette, the rows top-down). KIND pillow: the pixels equal Pillow's;
raw16: the 16-bit words equal the file's own words (found through the file
header's bits offset); gray: the palette's grey levels equal ImageMagick's
"-depth 8 gray:".
"""
import struct
import subprocess
import sys

import numpy as np


def read_dump(path):
    d = open(path, "rb").read()
    w, h, bpp, order, ncolors, view = struct.unpack("<6I", d[:24])
    pal = np.frombuffer(d[24:24 + 4 * ncolors], dtype=np.uint8).reshape(-1, 4)
    rows = np.frombuffer(d[24 + 4 * ncolors:], dtype=np.uint8).reshape(h, -1)
    return w, h, bpp, order, pal, rows


def indices(rows, w, bpp):
    bits = np.unpackbits(rows, axis=1)[:, :w * bpp].reshape(rows.shape[0], w, bpp)
    weights = 1 << np.arange(bpp - 1, -1, -1)
    return (bits * weights).sum(axis=2)


def kernel_rgb(w, h, bpp, order, pal, rows):
    if bpp <= 8:
        px = pal[indices(rows, w, bpp)]
        return px[:, :, [2, 1, 0]]
    if bpp == 24:
        px = rows[:, :w * 3].reshape(h, w, 3)
        return px[:, :, [2, 1, 0]] if order == 1 else px
    px = rows[:, :w * 4].reshape(h, w, 4)
    return px[:, :, [2, 1, 0, 3]] if order == 1 else px


def check(manifest):
    from PIL import Image
    bad = 0
    for line in open(manifest):
        kind, bmp, dump = line.split()
        w, h, bpp, order, pal, rows = read_dump(dump)
        if kind == "pillow":
            im = Image.open(bmp)
            ref = np.array(im.convert("RGBA" if bpp == 32 else "RGB"))
            got = kernel_rgb(w, h, bpp, order, pal, rows)
        elif kind == "raw16":
            f = open(bmp, "rb").read()
            off = struct.unpack("<I", f[10:14])[0]
            fh = struct.unpack("<i", f[22:26])[0]
            stride = (w * 16 + 31) // 32 * 4
            raw = np.frombuffer(f[off:off + stride * abs(fh)], dtype=np.uint8).reshape(abs(fh), stride)[:, :2 * w]
            ref = raw[::-1] if fh > 0 else raw
            got = rows[:, :2 * w]
        else:
            grey = subprocess.run(["convert-im6.q16", bmp, "-depth", "8", "gray:-"], capture_output=True, check=True).stdout
            ref = np.frombuffer(grey, dtype=np.uint8).reshape(h, w)
            if not (pal[:, 0] == pal[:, 1]).all() or not (pal[:, 1] == pal[:, 2]).all():
                print(bmp, ": the palette is not grey")
                bad += 1
            got = pal[indices(rows, w, bpp)][:, :, 0]
        if ref.shape != got.shape or (ref != got).any():
            where = np.argwhere(ref != got) if ref.shape == got.shape else "shape %s vs %s" % (got.shape, ref.shape)
            print(bmp, kind, ": differs;", where[:3] if not isinstance(where, str) else where)
            bad += 1
    return bad


def encode_rle4(pixels):
    out = bytearray()
    for row in pixels:
        i, n = 0, len(row)
        while i < n:
            j = i
            while j < n and row[j] == row[i] and j - i < 255:
                j += 1
            if j - i >= 3 or j == n:
                out += bytes([j - i, (row[i] << 4) | row[i]])
                i = j
                continue
            # A literal up to the next run of three.
            j = i
            while j < n and j - i < 255 and not (j + 2 < n and row[j] == row[j + 1] == row[j + 2]):
                j += 1
            lit = list(row[i:j])
            if len(lit) < 3:
                for v in lit:
                    out += bytes([1, v << 4])
            else:
                out += bytes([0, len(lit)])
                data = bytearray()
                for k in range(0, len(lit), 2):
                    data.append((lit[k] << 4) | (lit[k + 1] if k + 1 < len(lit) else 0))
                if len(data) & 1:
                    data.append(0)
                out += data
            i = j
        out += b"\0\0"
    return bytes(out + b"\0\1")


def rle4(src, dst):
    f = open(src, "rb").read()
    off = struct.unpack("<I", f[10:14])[0]
    w, h = struct.unpack("<ii", f[18:26])
    assert struct.unpack("<H", f[28:30])[0] == 4
    stride = (w * 4 + 31) // 32 * 4
    raw = np.frombuffer(f[off:off + stride * h], dtype=np.uint8).reshape(h, stride)
    px = np.stack([raw >> 4, raw & 15], axis=2).reshape(h, -1)[:, :w]
    data = encode_rle4(px.tolist())
    header = bytearray(f[14:off])
    header[16:24] = struct.pack("<II", 2, len(data))
    body = bytes(header) + data
    open(dst, "wb").write(b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, off) + body)


if __name__ == "__main__":
    if sys.argv[1] == "rle4":
        rle4(sys.argv[2], sys.argv[3])
        sys.exit(0)
    sys.exit(1 if check(sys.argv[2]) else 0)
