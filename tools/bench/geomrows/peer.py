"""OpenCV's times (one thread, best of several runs, in ms) for the operations the
geometry row kernels serve and for the bitmap operations (flips, quarter and
half turns, the rotation by 12.34 degrees about the middle with a constant
border), on a 4000 x 3000 24-bit picture; one line per operation: name and
milliseconds."""
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from peerkit import best_ms

cv2.setNumThreads(1)
rng = np.random.default_rng(7)
img = rng.integers(0, 256, size=(3000, 4000, 3), dtype=np.uint8)
grey = img[:, :, 0].copy()
turn = cv2.getRotationMatrix2D((1999.5, 1499.5), -12.34, 1.0)



ops = {
    'mirror24': lambda: cv2.flip(img, 1),
    'mirror8': lambda: cv2.flip(grey, 1),
    'turn180': lambda: cv2.rotate(img, cv2.ROTATE_180),
    'turn90': lambda: cv2.rotate(img, cv2.ROTATE_90_CLOCKWISE),
    'turn90grey': lambda: cv2.rotate(grey, cv2.ROTATE_90_CLOCKWISE),
    'nearest15': lambda: cv2.resize(img, (6000, 3000), interpolation=cv2.INTER_NEAREST),
    'nearest075': lambda: cv2.resize(img, (3000, 3000), interpolation=cv2.INTER_NEAREST),
    'area2': lambda: cv2.resize(img, (2000, 3000), interpolation=cv2.INTER_AREA),
    'area075': lambda: cv2.resize(img, (3000, 3000), interpolation=cv2.INTER_AREA),
    'cubic15rows': lambda: cv2.resize(img, (4000, 4500), interpolation=cv2.INTER_CUBIC),
    'cubic15cols': lambda: cv2.resize(img, (6000, 3000), interpolation=cv2.INTER_CUBIC),
    'flip': lambda: cv2.flip(img, 0),
    'mirror': lambda: cv2.flip(img, 1),
    'bitmap90': lambda: cv2.rotate(img, cv2.ROTATE_90_CLOCKWISE),
    'bitmap180': lambda: cv2.rotate(img, cv2.ROTATE_180),
}
for name, interpolation in (('nearest', cv2.INTER_NEAREST), ('linear', cv2.INTER_LINEAR), ('cubic', cv2.INTER_CUBIC)):
    ops['rotate-' + name] = (lambda i: lambda: cv2.warpAffine(img, turn, (4000, 3000), flags=i,
                                                              borderMode=cv2.BORDER_CONSTANT,
                                                              borderValue=(90, 60, 30)))(interpolation)
for name, f in ops.items():
    print(name, '%.3f' % best_ms(f))
