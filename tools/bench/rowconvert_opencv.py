"""OpenCV's side of the row conversion benchmark: cv2.cvtColor on one thread over
the picture the kernel side wrote (4000 x 3000, blue first). Prints
"opencv <name> <ms>" lines, the best of several runs of each."""
import sys

import cv2
import numpy as np

from peerkit import best_ms

cv2.setNumThreads(1)
picture = np.fromfile(sys.argv[1], np.uint8).reshape(3000, 4000, 3)
for name, code in (("gray", cv2.COLOR_BGR2GRAY), ("bgr565", cv2.COLOR_BGR2BGR565), ("bgra", cv2.COLOR_BGR2BGRA),
                   ("rgb", cv2.COLOR_BGR2RGB)):
    print("opencv %s %.2f" % (name, best_ms(lambda: cv2.cvtColor(picture, code), 9)))
