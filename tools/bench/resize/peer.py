"""The peers' times (one thread, best of several runs, in ms) for enlarging a
4000 x 3000 24-bit picture by 1.5 (to 6000 x 4500): OpenCV's resize with
INTER_NEAREST, INTER_LINEAR and INTER_CUBIC, and libvips' resize with the
cubic kernel (called in process through its C library, the result written to
memory). One line per operation: name, OpenCV ms, vips ms (0: not measured)."""
import ctypes
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from peerkit import best_ms, open_vips

cv2.setNumThreads(1)
W, H, w, h = 4000, 3000, 6000, 4500
rng = np.random.default_rng(7)
img = rng.integers(0, 256, size=(H, W, 3), dtype=np.uint8)
raw = img.tobytes()

vips = open_vips('resize-bench')
VIPS_KERNEL_CUBIC = 2


def vips_resize_cubic():
    image = vips.vips_image_new_from_memory(raw, ctypes.c_size_t(len(raw)), W, H, 3, 0)
    out = ctypes.c_void_p()
    if vips.vips_resize(ctypes.c_void_p(image), ctypes.byref(out), ctypes.c_double(w / W), b'kernel',
                        ctypes.c_int(VIPS_KERNEL_CUBIC), None) != 0:
        raise SystemExit('vips_resize failed')
    size = ctypes.c_size_t()
    pixels = vips.vips_image_write_to_memory(out, ctypes.byref(size))
    if size.value != w * h * 3:
        raise SystemExit('vips_resize gave %d bytes' % size.value)
    vips.g_free(ctypes.c_void_p(pixels))
    vips.g_object_unref(out)
    vips.g_object_unref(ctypes.c_void_p(image))



for name, mode in (('nearest', cv2.INTER_NEAREST), ('linear', cv2.INTER_LINEAR), ('cubic', cv2.INTER_CUBIC)):
    cv = best_ms(lambda: cv2.resize(img, (w, h), interpolation=mode), 5)
    vp = best_ms(vips_resize_cubic, 5) if name == 'cubic' else 0.0
    print(name, '%.3f' % cv, '%.3f' % vp)
