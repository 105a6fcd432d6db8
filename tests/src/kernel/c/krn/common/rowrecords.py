"""Reading the case records the row-kernel tests write (rowrecords.h), and the
packing of pixel rows: depths below 8 most significant bits first, 12-bit
pixels in pairs of three bytes, whole-byte pixels as byte groups."""
import struct
import numpy as np


class Records:
    def __init__(self, path):
        self.data = open(path, 'rb').read()
        self.pos = 0

    def more(self):
        return self.pos < len(self.data)

    def field(self):
        v, = struct.unpack_from('<i', self.data, self.pos)
        self.pos += 4
        return v

    def fields(self, n):
        return [self.field() for _ in range(n)]

    def block(self, dtype=np.uint8):
        n = self.field()
        b = np.frombuffer(self.data, dtype=np.uint8, count=n, offset=self.pos).copy()
        self.pos += n
        return b.view(dtype)


def pixel_bytes(width, bpp):
    return (width * bpp + 7) // 8


def dib_stride(width, bpp):
    return ((width * bpp + 31) >> 3) & ~3


def unpack(row, width, bpp):
    """Pixels of a packed row: ints for depths up to 12 bits, else rows of bytes."""
    row = np.asarray(row, dtype=np.uint8)
    if bpp < 8:
        bits = np.unpackbits(row, bitorder='big')[:width * bpp].reshape(width, bpp).astype(np.int64)
        return (bits * (1 << np.arange(bpp - 1, -1, -1))).sum(axis=1)
    if bpp == 12:
        b = np.zeros(3 * ((width + 1) // 2), dtype=np.int64)
        n = pixel_bytes(width, 12)
        b[:n] = row[:n]
        g = b.reshape(-1, 3)
        even = g[:, 0] | ((g[:, 1] & 15) << 8)
        odd = (g[:, 1] >> 4) | (g[:, 2] << 4)
        return np.stack([even, odd], axis=1).ravel()[:width]
    return row[:width * bpp // 8].reshape(width, bpp // 8)


def unpack_rows(buf, width, height, stride, bpp):
    """A 2-D array of pixels (for whole-byte depths a third axis of bytes)."""
    return np.stack([unpack(buf[y * stride:(y + 1) * stride], width, bpp) for y in range(height)])


def spare_bits_mask(width, bpp):
    """Mask of the bits of the last pixel byte that hold no pixel (0 when none):
    its low bits below 8 bits per pixel, the high nibble of an odd 12-bit row."""
    if bpp == 12:
        return 0xF0 if width % 2 else 0
    used = (width * bpp) % 8
    return 0 if used == 0 else (0xFF >> used)


class Failures:
    """Collects the first few mismatches and exits 1 when there were any."""

    def __init__(self, limit=8):
        self.lines = []
        self.count = 0
        self.limit = limit

    def check(self, ok, *what):
        if not ok:
            self.count += 1
            if len(self.lines) < self.limit:
                self.lines.append(' '.join(str(w) for w in what))
        return ok

    def finish(self, cases):
        if self.count:
            print('\n'.join(self.lines))
            print(self.count, 'of', cases, 'checks failed')
            raise SystemExit(1)
