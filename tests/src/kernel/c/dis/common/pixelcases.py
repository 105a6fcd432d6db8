"""Batches of region-from-pixels cases written by pixelkit: each case's
parameters, the bitmap (layout fields, rows, palette, look-up table) and the
region the kernel gave it as a mask. Pixels are decoded here on their own, and
deeper rows go through colourmodel, the numpy model of the row conversion
engine."""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "krn", "common"))
import colourmodel as cm  # noqa: E402

SIGNED, USE_LUT = 0x200, 0x800
_converted = {}  # cases of one bitmap share their conversions


class Case:
    def __init__(self, entry, blob):
        self.__dict__.update({k: v for k, v in entry.items() if not isinstance(v, list)})
        self.params = entry["params"]

        def part(key):
            o, n = entry[key]
            return blob[o:o + n]

        data = part("data")
        # A frame without pixels (a handle that only gives a region its size) has no rows.
        self.data = data.reshape(self.height, self.stride) if data.size else np.zeros((self.height, self.stride),
                                                                                     np.uint8)
        self.palette = part("palette").reshape(-1, 4)
        lut = part("lut")
        self.lut = lut.reshape(-1, 4) if lut.size else None
        self.mask = part("mask").reshape(self.height, self.width).astype(bool)
        self.label = "%s %s" % (self.params, self.kind())

    def kind(self):
        return "bpp %d order %d flags %#x window %d..%d" % (self.bpp, self.order, self.flags, self.low, self.high)

    def indices(self):
        """Palette indexes of a bitmap of 1 to 8 bits, most significant bits first."""
        bits = np.unpackbits(self.data, axis=1)[:, : self.width * self.bpp].reshape(self.height, self.width, self.bpp)
        return (bits.astype(np.int64) << np.arange(self.bpp - 1, -1, -1)).sum(axis=2)

    def entries(self):
        """The first nColors palette entries (at most 256) as (blue, green, red)."""
        return self.palette[: min(self.ncolors, 256), :3].astype(np.int64)

    def convert(self, dst, do, spal, lut16, flags, low, high):
        """Every row through the model of the row conversion engine."""
        key = (hash(self.data.tobytes()), None if spal is None else hash(spal.tobytes()), self.bpp, self.order,
               self.width, dst, do, flags, low, high)
        if key not in _converted:
            _converted[key] = self._convert(dst, do, spal, lut16, flags, low, high)
        return _converted[key]

    def _convert(self, dst, do, spal, lut16, flags, low, high):
        size = max(self.stride, self.width * 8) + 8
        outbytes = self.width * dst // 8
        rows = []
        for y in range(self.height):
            buf = np.zeros(size, np.uint8)
            buf[: self.stride] = self.data[y]
            req = cm.Req(src=self.bpp, dst=dst, so=self.order, do=do, spal=spal, lut16=lut16, flags=flags, low=low,
                         high=high, n=self.width)
            status, out = cm.convert(req, buf)
            if status != 1:
                raise ValueError("the model refuses the conversion: %d" % status)
            rows.append(out[:outbytes])
        return np.array(rows).reshape(self.height, outbytes)

    def active_lut(self):
        return self.lut if self.order == 2 and self.lut is not None and self.flags & USE_LUT else None

    def bgr24(self, low, high):
        """Rows as 24-bit blue, green, red, as the colour tests convert them."""
        flags = 5 if self.order == 2 else 0
        return self.convert(24, 1, self.active_lut(), None, flags, low, high).reshape(self.height, self.width, 3)

    def grey16(self, lut, low, high):
        flags = 5 if self.order == 2 else 0
        return self.convert(16, 2, lut, None, flags, low, high).view("<u2").reshape(self.height, self.width).astype(
            np.int64)


def load(json_path, bin_path):
    blob = np.fromfile(bin_path, np.uint8)
    with open(json_path) as f:
        return [Case(e, blob) for e in json.load(f)]


def mismatch(label, got, want):
    """A text naming the first differing pixel, or None when the masks agree."""
    if got.shape != want.shape:
        return "%s: shape %s, expected %s" % (label, got.shape, want.shape)
    bad = np.argwhere(got != want)
    if not bad.size:
        return None
    y, x = bad[0]
    return "%s: %d pixels differ, first (%d, %d): kernel %d, expected %d" % (label, len(bad), x, y, got[y, x], want[y, x])
