"""Checks the BMP files the picture tool wrote. Argument: a manifest of lines
"<check> <args of the check...> <out.bmp> <in.bmp> <other.bmp or -> <extra...>"
where the check is one of

  same HEADER     the header has HEADER bytes and Pillow reads the pixels of
                  the input (exact)
  bits555         16-bit BI_RGB words (red << 10 | green << 5 | blue, each
                  channel's top 5 bits) of the input's pixels (exact)
  bits565         16-bit 5-6-5 BI_BITFIELDS words of the input's pixels (exact)
  quantized N     at most N colours; the palette mapped by nearest entry
                  within 0.5 dB of the PSNR of Pillow's median-cut quantize to
                  N colours (no dithering) or above (1.5 dB below 256 colours,
                  where the boxes split otherwise: 1.2 dB on rose: at 16), and
                  the tool's own mapping (through its 5-5-5 lookup, where box
                  members take their box's entry) within 2.5 dB of that
  dithered N      the dithering model's indexes (Floyd-Steinberg onto the
                  file's own N-entry palette, over the stored rows in order,
                  here bottom up; windith_ref.py): exact
  combine         OP X Y W H SX SY: the input with the rectangle combined from
                  the other picture by OP (xor: bitwise, add: clamped at 255),
                  in top-left coordinates (exact)
  seen T          the input as seen, turned over by T: flipud, fliplr,
                  rot90cw, rot90ccw, rot180 (np.flipud, np.fliplr, np.rot90):
                  exact
  rotated         ANGLE FLAGS FILL: the numpy model of the rotation by any
                  angle (rotatemodel.py: the Q14 walk and its sampling) of the
                  input's stored rows, bottom up, written as seen: exact
"""
import os
import sys

import numpy as np
from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "src", "kernel", "c", "krn", "common"))
import colourmodel as cm  # noqa: E402
import rotatemodel as rm  # noqa: E402
import windith_ref  # noqa: E402

SEEN = {"flipud": np.flipud, "fliplr": np.fliplr, "rot90cw": lambda a: np.rot90(a, -1),
        "rot90ccw": lambda a: np.rot90(a, 1), "rot180": lambda a: np.rot90(a, 2)}


def read_bmp(path):
    """(header size, bit count, compression, palette (n, 4) blue first, rows
    top-down as a (height, stride) byte array, width, height)."""
    data = np.fromfile(path, np.uint8)
    raw = data.tobytes()
    offset = int.from_bytes(raw[10:14], "little")
    size = int.from_bytes(raw[14:18], "little")
    width = int.from_bytes(raw[18:22], "little", signed=True)
    height = int.from_bytes(raw[22:26], "little", signed=True)
    bits = int.from_bytes(raw[28:30], "little")
    compression = int.from_bytes(raw[30:34], "little")
    used = int.from_bytes(raw[46:50], "little")
    colours = (used or (1 << bits)) if bits <= 8 else 0
    palette = data[14 + size:14 + size + 4 * colours].reshape(-1, 4)
    stride = (width * bits + 31) // 32 * 4
    rows = data[offset:offset + stride * abs(height)].reshape(abs(height), stride)
    if height > 0:
        rows = rows[::-1]
    return size, bits, compression, palette, np.ascontiguousarray(rows), width, abs(height)


def rgb(path):
    return np.array(Image.open(path).convert("RGB")).astype(np.int64)


def words(rows, width):
    return rows[:, :2 * width].view("<u2").astype(np.int64)


def psnr(a, b):
    mse = ((a - b) ** 2).mean()
    return 10 * np.log10(255 ** 2 / mse) if mse else 99.0


def check(kind, args, out, source, other, extra):
    """A complaint, or None."""
    src = rgb(source)
    size, bits, compression, palette, rows, w, h = read_bmp(out)
    if kind == "same":
        if size != int(args[0]):
            return f"header of {size} bytes, not {args[0]}"
        got = rgb(out)
        return None if np.array_equal(got, src) else "other pixels than the input's"
    r, g, b = src[:, :, 0], src[:, :, 1], src[:, :, 2]
    if kind in ("bits555", "bits565"):
        if bits != 16:
            return f"{bits} bits"
        if kind == "bits555":
            want, comp = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3), 0
        else:
            want, comp = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3), 3
        if compression != comp:
            return f"compression {compression}"
        got = words(rows, w)
        return None if np.array_equal(got, want) else f"{np.count_nonzero(got != want)} words differ from the model"
    if kind == "quantized":
        from scipy.spatial import cKDTree
        n = int(args[0])
        got = rgb(out)
        colours = palette[:, 2::-1].astype(np.int64)
        _, i = cKDTree(colours.astype(np.float64)).query(src.reshape(-1, 3).astype(np.float64))
        nearest = psnr(colours[i].reshape(src.shape), src)
        pil = np.array(Image.fromarray(src.astype(np.uint8), "RGB")
                       .quantize(n, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
                       .convert("RGB")).astype(np.int64)
        mine, theirs = psnr(got, src), psnr(pil, src)
        slack = 0.5 if n == 256 else 1.5
        if bits > 8 or len(palette) > n or nearest < theirs - slack or mine < nearest - 2.5:
            return (f"{bits} bits, {len(palette)} colours, PSNR {mine:.2f} dB (its palette's nearest entries "
                    f"{nearest:.2f} dB) against Pillow's {theirs:.2f} dB")
        return None
    if kind == "dithered":
        n = int(args[0])
        if len(palette) != n:
            return f"a palette of {len(palette)} entries"
        idx = np.stack([cm.read_indices(row, w, bits) for row in rows])
        # The kernel dithers the stored rows in order: a bottom-up file bottom up.
        want = windith_ref.Model(1, palette, n, bits).run(src[::-1])[::-1]
        if np.array_equal(idx, want):
            return None
        y, x = np.argwhere(idx != want)[0]
        return f"{np.count_nonzero(idx != want)} indexes differ from the model, first at row {y} column {x}"
    if kind == "combine":
        op = extra[0]
        x, y, cw, ch, sx, sy = (int(v) for v in extra[1:7])
        second = rgb(other)
        want = src.copy()
        a = want[y:y + ch, x:x + cw]
        s = second[sy:sy + a.shape[0], sx:sx + a.shape[1]]
        a = a[:s.shape[0], :s.shape[1]]
        want[y:y + a.shape[0], x:x + a.shape[1]] = a ^ s if op == "xor" else np.minimum(a + s, 255)
        got = rgb(out)
        return None if np.array_equal(got, want) else f"{np.count_nonzero((got != want).any(axis=2))} pixels differ"
    if kind in ("seen", "rotated"):
        if kind == "seen":
            want = SEEN[args[0]](src)
        else:
            angle, flags, fill = (int(v, 0) for v in extra[:3])
            # The bitmap of a bottom-up file is stored bottom up, blue first.
            stored = np.ascontiguousarray(src[::-1, :, ::-1])
            fill_raw = np.array([(fill >> 16) & 255, (fill >> 8) & 255, fill & 255]).reshape(1, 1, 3)
            mode = "cubic" if flags & 4 else "linear" if flags & 2 else "nearest"
            turned, code = rm.rotate(rm.U8, stored, fill_raw, 4, angle, flags, mode)
            want = (turned[::-1] if code == 4 else turned)[:, :, ::-1]
        got = rgb(out)
        if got.shape != want.shape:
            return f"{got.shape[1]} x {got.shape[0]} pixels, not {want.shape[1]} x {want.shape[0]}"
        return None if np.array_equal(got, want) else f"{np.count_nonzero((got != want).any(axis=2))} pixels differ"
    return f"unknown check {kind}"


ARGS = {"same": 1, "quantized": 1, "dithered": 1, "seen": 1}
bad = 0
for line in open(sys.argv[1]):
    words_ = line.split()
    kind = words_[0]
    k = ARGS.get(kind, 0)
    args, (out, source, other), extra = words_[1:1 + k], words_[1 + k:4 + k], words_[4 + k:]
    complaint = check(kind, args, out, source, other, extra)
    if complaint:
        print(os.path.basename(out), kind, " ".join(args + extra), ":", complaint)
        bad += 1
sys.exit(1 if bad else 0)
