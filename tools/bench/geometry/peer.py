"""OpenCV's times (one thread, best of several runs, in ms) for the bitmap
geometry operations on a 4000 x 3000 24-bit picture: flips, quarter and half
turns, and the rotation by 12.34 degrees about the middle on a kept canvas
with a constant border; one line per operation: name and milliseconds."""
import time
import cv2
import numpy as np

cv2.setNumThreads(1)
rng = np.random.default_rng(7)
img = rng.integers(0, 256, size=(3000, 4000, 3), dtype=np.uint8)
m = cv2.getRotationMatrix2D((1999.5, 1499.5), -12.34, 1.0)


def best(f, runs=7):
    t = 1e30
    for _ in range(runs):
        s = time.perf_counter()
        f()
        t = min(t, time.perf_counter() - s)
    return t * 1e3


def warp(interpolation):
    return lambda: cv2.warpAffine(img, m, (4000, 3000), flags=interpolation, borderMode=cv2.BORDER_CONSTANT,
                                  borderValue=(90, 60, 30))


ops = {
    'flip': lambda: cv2.flip(img, 0),
    'mirror': lambda: cv2.flip(img, 1),
    'turn90': lambda: cv2.rotate(img, cv2.ROTATE_90_CLOCKWISE),
    'turn180': lambda: cv2.rotate(img, cv2.ROTATE_180),
    'rotate-nearest': warp(cv2.INTER_NEAREST),
    'rotate-linear': warp(cv2.INTER_LINEAR),
    'rotate-cubic': warp(cv2.INTER_CUBIC),
}
for name, f in ops.items():
    print(name, '%.3f' % best(f))
