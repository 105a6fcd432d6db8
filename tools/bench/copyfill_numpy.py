"""numpy's side of the fill benchmark: copyto of one filled 4000-pixel 24-bit
row into every row of a 4000 x 3000 block (the bytes V_FillBitmap writes).
Prints "numpy fill <ms>", the best of several runs."""
import time

import numpy as np

rows, row_bytes = 3000, 12000
block = np.empty((rows, row_bytes), dtype=np.uint8)
row = np.resize(np.array([0x33, 0x66, 0x99], dtype=np.uint8), row_bytes)
best = 1e30
for _ in range(9):
    t = time.perf_counter()
    np.copyto(block, row[None, :])
    best = min(best, time.perf_counter() - t)
print("numpy fill %.2f" % (best * 1000))
