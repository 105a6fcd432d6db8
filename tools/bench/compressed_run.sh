#!/usr/bin/env bash
# Compressing a 1-bit 10,000 x 14,000 page into compressed rows against Pillow
# saving the same page as a PackBits TIFF, in one run; prints both times (best
# of 5), the kernel's as a ratio to Pillow's, and the bytes each result takes.
# The page is ImageMagick's logo: thresholded to 1 bit and tiled across,
# each band of its rows starting 3 bytes further in, as the page tests build it.
# Usage: tools/bench/compressed_run.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
exe="$build/tools/bench/compressed_bench.exe"
dir="$build/bench"
mkdir -p "$dir"
tile="$dir/logo_640x480.gray"
page="$dir/page_10000x14000.bits"
[ -f "$tile" ] || convert-im6.q16 logo: -colorspace gray -threshold 50% -depth 8 "gray:$tile"
[ -f "$page" ] || /usr/bin/python3 - "$tile" "$page" <<'PY'
import sys
import numpy as np
tile = np.packbits(np.fromfile(sys.argv[1], np.uint8).reshape(480, 640) < 128, axis=1)
rows = []
for y in range(14000):
    shift = 3 * (y // 480)
    rows.append(tile[y % 480][(np.arange(1250) + shift) % 80])
np.array(rows, np.uint8).tofile(sys.argv[2])
PY
source "$root/tools/wine-session.sh" "$build"
kernel="$(wine "$exe" "Z:${page//\//\\}" 10000 14000 | tr -d '\r')"
/usr/bin/python3 - "$page" "$kernel" <<'PY'
import io, sys, time
from PIL import Image
data = open(sys.argv[1], "rb").read()
k = dict((n, float(v)) for n, v in (line.split() for line in sys.argv[2].splitlines()))
image = Image.frombytes("1", (10000, 14000), data)
times, size = [], 0
for _ in range(5):
    out = io.BytesIO()
    start = time.perf_counter()
    image.save(out, "TIFF", compression="packbits")
    times.append((time.perf_counter() - start) * 1000)
    size = out.tell()
peer = min(times)
print("1-bit 10000 x 14000 page, best of 5")
print("compress  kernel %8.2f ms  Pillow PackBits TIFF %8.2f ms  ratio %.2f" % (k["compress"], peer, k["compress"] / peer))
print("bytes     kernel %d (%d runs)  TIFF %d" % (k["bytes"], k["runs"], size))
PY
