"""Stored rows of every bitmap depth, for the host references of the store, copy,
fill and pixel tests.

Rows are BytesPerLine = (width x depth + 31) // 32 x 4 bytes. Depths 1 to 7 pack
pixels from the most significant bit of each byte; 12 bits hold three nibbles a
sample counted from the least significant nibble of the first byte; deeper
depths take depth / 8 bytes a pixel.
"""
import json
import numpy as np


def bytes_per_line(width, depth):
    return (width * depth + 31) // 32 * 4


def pixel_row_bytes(width, depth):
    return (width * depth + 7) // 8


def load_rows(path, width, height, depth):
    data = np.fromfile(path, dtype=np.uint8)
    bpl = bytes_per_line(width, depth)
    if data.size != bpl * height:
        raise ValueError(f"{path}: {data.size} bytes, expected {bpl * height}")
    return data.reshape(height, bpl)


def stream_rows(stream, width, height, depth, start=0):
    """The rows the tests fill from a picture's byte stream (padding 0)."""
    rb = pixel_row_bytes(width, depth)
    bpl = bytes_per_line(width, depth)
    flat = np.resize(np.roll(stream, -start), height * rb).reshape(height, rb)
    rows = np.zeros((height, bpl), dtype=np.uint8)
    rows[:, :rb] = flat
    spare = rb * 8 - width * depth
    if spare and depth != 12:
        rows[:, rb - 1] &= (0xFF << spare) & 0xFF
    if spare and depth == 12:
        rows[:, rb - 1] &= 0x0F
    return rows


def units(rows, depth):
    """Rows as arrays of their smallest units: bits (depths 1 to 7), nibbles
    (12) or bytes, in storage order."""
    if depth < 8:
        return np.unpackbits(rows, axis=1)
    if depth == 12:
        return np.stack([rows & 15, rows >> 4], axis=2).reshape(rows.shape[0], -1)
    return rows.copy()


def from_units(u, depth):
    if depth < 8:
        return np.packbits(u, axis=1)
    if depth == 12:
        pairs = u.reshape(u.shape[0], -1, 2).astype(np.uint8)
        return (pairs[..., 0] | (pairs[..., 1] << 4)).astype(np.uint8)
    return u.astype(np.uint8)


def units_per_pixel(depth):
    if depth < 8:
        return depth
    if depth == 12:
        return 3
    return depth // 8


def pixels(rows, width, depth):
    """Pixels of the rows: (height, width, k) with k = 1 below 16 bits, else the bytes."""
    u = units(rows, depth)
    n = units_per_pixel(depth)
    h = rows.shape[0]
    px = u[:, :width * n].reshape(h, width, n).astype(np.int64)
    if depth < 8:
        weights = 1 << np.arange(depth - 1, -1, -1)
        return (px * weights).sum(axis=2)[..., None]
    if depth == 12:
        return (px[..., 0] | (px[..., 1] << 4) | (px[..., 2] << 8))[..., None]
    return px


def read_cases(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def report(failures, name, message):
    print(name, message)
    failures.append(name)
