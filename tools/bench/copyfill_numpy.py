"""numpy's side of the fill benchmark: copyto of one filled 4000-pixel 24-bit
row into every row of a 4000 x 3000 block (the bytes V_FillBitmap writes).
Prints "numpy fill <ms>", the best of several runs."""
import numpy as np

from peerkit import best_ms

rows, row_bytes = 3000, 12000
block = np.empty((rows, row_bytes), dtype=np.uint8)
row = np.resize(np.array([0x33, 0x66, 0x99], dtype=np.uint8), row_bytes)
print("numpy fill %.2f" % best_ms(lambda: np.copyto(block, row[None, :]), 9))
