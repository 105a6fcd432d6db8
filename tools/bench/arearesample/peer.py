"""The peers' times (one thread, best of several runs, in ms) for the area
reductions of a 4000 x 3000 24-bit picture: OpenCV's resize with INTER_AREA and
libvips' shrink (called in process through its C library, the result written
to memory). One line per operation: name, OpenCV ms, vips ms."""
import ctypes
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from peerkit import best_ms, open_vips

cv2.setNumThreads(1)
W, H = 4000, 3000
rng = np.random.default_rng(7)
img = rng.integers(0, 256, size=(H, W, 3), dtype=np.uint8)
raw = img.tobytes()

vips = open_vips('arearesample-bench')


def vips_shrink(ratio):
    image = vips.vips_image_new_from_memory(raw, ctypes.c_size_t(len(raw)), W, H, 3, 0)
    out = ctypes.c_void_p()
    if vips.vips_shrink(ctypes.c_void_p(image), ctypes.byref(out), ctypes.c_double(ratio), ctypes.c_double(ratio),
                        None) != 0:
        raise SystemExit('vips_shrink failed')
    size = ctypes.c_size_t()
    pixels = vips.vips_image_write_to_memory(out, ctypes.byref(size))
    vips.g_free(ctypes.c_void_p(pixels))
    vips.g_object_unref(out)
    vips.g_object_unref(ctypes.c_void_p(image))



for name, w, h in (('area2', 2000, 1500), ('area4', 1000, 750), ('area075', 3000, 2250)):
    cv = best_ms(lambda: cv2.resize(img, (w, h), interpolation=cv2.INTER_AREA))
    vp = best_ms(lambda: vips_shrink(W / w))
    print(name, '%.3f' % cv, '%.3f' % vp)
