"""OpenCV's side of the DIB benchmark on one thread, over the inputs the kernel
side wrote: BMP decode and encode, UYVY and I420 to BGR, BGR to full-range HSV
and HLS, add and xor of two pictures. Prints "opencv <name> <ms>" lines, the
best of several runs of each."""
import sys

import cv2
import numpy as np

from peerkit import best_ms

cv2.setNumThreads(1)
d = sys.argv[1]
W, H = 4000, 3000
bmp = np.fromfile(d + "/bench.bmp", np.uint8)
picture = np.fromfile(d + "/bench-picture.bgr", np.uint8).reshape(H, W, 3)
other = np.fromfile(d + "/bench-other.bgr", np.uint8).reshape(H, W, 3)
uyvy = np.fromfile(d + "/bench.uyvy", np.uint8).reshape(H, W, 2)
i420 = np.fromfile(d + "/bench.i420", np.uint8).reshape(H * 3 // 2, W)
work = [
    ("read", lambda: cv2.imdecode(bmp, cv2.IMREAD_UNCHANGED)),
    ("write", lambda: cv2.imencode(".bmp", picture)),
    ("uyvy", lambda: cv2.cvtColor(uyvy, cv2.COLOR_YUV2BGR_UYVY)),
    ("i420", lambda: cv2.cvtColor(i420, cv2.COLOR_YUV2BGR_I420)),
    ("hsv", lambda: cv2.cvtColor(picture, cv2.COLOR_BGR2HSV_FULL)),
    ("hls", lambda: cv2.cvtColor(picture, cv2.COLOR_BGR2HLS_FULL)),
    ("add", lambda: cv2.add(picture, other)),
    ("xor", lambda: cv2.bitwise_xor(picture, other)),
]
for name, f in work:
    print("opencv %s %.2f" % (name, best_ms(f)))
