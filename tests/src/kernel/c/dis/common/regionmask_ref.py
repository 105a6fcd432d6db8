"""Frames of regions painted by the kernel, checked on the host with numpy.

  regionmask_ref.py frames CASES
      each case of the JSON file names a 0/1 mask of W x H bytes (the region),
      the 32-bit top-down pixels before and after painting (blue, green, red,
      unused), the phase and an optional clip rectangle [l, t, r, b].

The model: F holds the pixels p whose membership in the region differs from
"both diagonal neighbours are in the region", the neighbours being
(x - 1, y + 1) and (x + 1, y - 1) for even phases and (x - 1, y - 1) and
(x + 1, y + 1) for odd ones. Pixels of F take the 8 x 8 monochrome pattern
whose row r is TABLE[(phase - 1 - r) mod 8], bit 7 leftmost, aligned to the
device origin: a set bit paints the device context's background colour
(white), a clear bit its text colour (black). Every other pixel is unchanged.
"""
import json
import sys

import numpy as np

TABLE = [0x0F, 0x87, 0xC3, 0xE1, 0xF0, 0x78, 0x3C, 0x1E]


def shifted(m, dx, dy):
    """out[y, x] = m[y + dy, x + dx] (False outside)."""
    h, w = m.shape
    out = np.zeros_like(m)
    ys, yd = (slice(dy, h), slice(0, h - dy)) if dy >= 0 else (slice(0, h + dy), slice(-dy, h))
    xs, xd = (slice(dx, w), slice(0, w - dx)) if dx >= 0 else (slice(0, w + dx), slice(-dx, w))
    out[yd, xd] = m[ys, xs]
    return out


def frame(region, phase):
    if phase % 2 == 0:
        both = shifted(region, -1, 1) & shifted(region, 1, -1)
    else:
        both = shifted(region, -1, -1) & shifted(region, 1, 1)
    return region ^ both


def pattern(phase, w, h):
    rows = np.array([TABLE[(phase - 1 - r) % 8] for r in range(8)], np.uint16)
    ys, xs = np.mgrid[0:h, 0:w]
    return ((rows[ys % 8] >> (7 - xs % 8)) & 1).astype(bool)


def check(path):
    failures = 0
    for i, c in enumerate(json.load(open(path))):
        w, h = c["w"], c["h"]
        region = np.fromfile(c["mask"], np.uint8).reshape(h, w) != 0
        before = np.fromfile(c["before"], np.uint8).reshape(h, w, 4)[:, :, :3]
        after = np.fromfile(c["after"], np.uint8).reshape(h, w, 4)[:, :, :3]
        f = frame(region, c["phase"])
        if c["clip"] is not None:
            l, t, r, b = c["clip"]
            inside = np.zeros_like(f)
            inside[max(t, 0):max(b, 0), max(l, 0):max(r, 0)] = True
            f &= inside
        painted = np.where(pattern(c["phase"], w, h), 255, 0).astype(np.uint8)
        expected = np.where(f[:, :, None], painted[:, :, None], before)
        wrong = np.argwhere((expected != after).any(axis=2))
        if len(wrong) or not f.any():
            failures += 1
            y, x = wrong[0] if len(wrong) else (0, 0)
            print(f"case {i} (phase {c['phase']}, {c['mask']}): {len(wrong)} pixels differ, frame of "
                  f"{int(f.sum())} pixels; first at ({x}, {y}): {after[y, x]} for {expected[y, x]}")
    return failures


def main():
    if sys.argv[1] == "frames":
        sys.exit(1 if check(sys.argv[2]) else 0)
    sys.exit(f"unknown command {sys.argv[1]}")


if __name__ == "__main__":
    main()
