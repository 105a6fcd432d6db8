"""Run lists of compressed 1-bit rows against a numpy model.

Argument: the samples file and the row width. Each sample is a row index
(u32), the row's (width + 7) / 8 pixel bytes (most significant bit first) and
the record the kernel gave for it: u32 run count, then the u16 runs. The model:
runs of alternating 0 and 1 pixels starting with 0 bits (0 long when the row
starts with a 1), no run above 65535 (longer ones split as 65535, 0, rest).
"""
import sys
import numpy as np


def model_runs(bits):
    change = np.flatnonzero(np.diff(bits.astype(np.int8))) + 1
    lengths = np.diff(np.concatenate(([0], change, [bits.size]))).tolist()
    if bits[0]:
        lengths = [0] + lengths
    out = []
    for n in lengths:
        while n > 65535:
            out += [65535, 0]
            n -= 65535
        out.append(n)
    return out


data = np.fromfile(sys.argv[1], dtype=np.uint8)
width = int(sys.argv[2])
row_bytes = (width + 7) // 8
pos, failures, rows = 0, 0, 0
while pos < data.size:
    row = int(data[pos:pos + 4].view(np.uint32)[0])
    bits = np.unpackbits(data[pos + 4:pos + 4 + row_bytes])[:width]
    pos += 4 + row_bytes
    n = int(data[pos:pos + 4].view(np.uint32)[0])
    got = data[pos + 4:pos + 4 + 2 * n].view(np.uint16).tolist()
    pos += 4 + 2 * n
    rows += 1
    expected = model_runs(bits)
    if got != expected:
        failures += 1
        print("row", row, ": got", len(got), "runs", got[:8], "expected", len(expected), expected[:8])
if failures or rows == 0:
    sys.exit(1)
