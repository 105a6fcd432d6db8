"""Makes the benchmark's 4000 x 3000 24-bit pictures (blue, green, red bytes) in
the folder given and prints OpenCV's times (one thread, best of several runs, in
ms), one line per operation: name and milliseconds.

range.bgr: wizard: enlarged; the RGB range is (60, 0, 40)..(255, 200, 230).
wand.bgr: plasma with a disk of 1.6 million pixels of colours within 10 of
(100, 120, 140), ringed by black; the seed is its centre, tolerance 10."""
import os
import subprocess
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from peerkit import best_ms

W, H = 4000, 3000
LOWER, UPPER = (40, 0, 60), (230, 200, 255)  # blue, green, red
SEED, RADIUS, CENTRE, TOL = (2000, 1500), 714, (100, 120, 140), 10

folder = sys.argv[1]
convert = "convert-im6.q16"
rng_file = os.path.join(folder, "range.bgr")
wand_file = os.path.join(folder, "wand.bgr")
if not os.path.exists(rng_file):
    subprocess.check_call([convert, "wizard:", "-resize", "%dx%d!" % (W, H), "-depth", "8", "bgr:" + rng_file])
if not os.path.exists(wand_file):
    plasma = os.path.join(folder, "plasma.bgr")
    subprocess.check_call([convert, "-size", "%dx%d" % (W, H), "-seed", "7", "plasma:", "-depth", "8", "bgr:" + plasma])
    img = np.fromfile(plasma, np.uint8).reshape(H, W, 3)
    yy, xx = np.mgrid[0:H, 0:W]
    d2 = (xx - SEED[0]) ** 2 + (yy - SEED[1]) ** 2
    rng = np.random.default_rng(7)
    noise = rng.integers(-TOL, TOL + 1, size=(H, W, 3))
    disk = d2 <= RADIUS ** 2
    img[(d2 <= (RADIUS + 3) ** 2) & ~disk] = 0
    img[disk] = (np.array(CENTRE)[::-1] + noise[disk]).clip(0, 255)
    img[SEED[1], SEED[0]] = CENTRE[::-1]
    img.tofile(wand_file)
    os.remove(plasma)

cv2.setNumThreads(1)



pic = np.fromfile(rng_file, np.uint8).reshape(H, W, 3)
print("range", "%.3f" % best_ms(lambda: cv2.inRange(pic, LOWER, UPPER), 5))
wand = np.fromfile(wand_file, np.uint8).reshape(H, W, 3)


def flood():
    # A call from scratch: the mask the fill needs, then the fill.
    mask = np.zeros((H + 2, W + 2), np.uint8)
    cv2.floodFill(wand, mask, SEED, 0, (TOL,) * 3, (TOL,) * 3,
                  4 | cv2.FLOODFILL_FIXED_RANGE | cv2.FLOODFILL_MASK_ONLY | (1 << 8))
    return mask


print("wand", "%.3f" % best_ms(flood, 5))
print("wandarea", int(flood()[1:-1, 1:-1].sum()))  # floodFill also sets the mask's border
