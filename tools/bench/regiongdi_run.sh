#!/usr/bin/env bash
# Polygon regions and the outward GDI conversion: regiongdi_bench under Wine
# (the kernel against CreatePolygonRgn and ExtCreateRegion) and, in the same
# run, OpenCV's fillPoly on one thread filling the same stars into a 4000 x 3000
# mask on the host. Prints each time and the kernel's time as a ratio to each
# peer's.
# Usage: tools/bench/regiongdi_run.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
source "$root/tools/wine-session.sh" "$build"
out="$(wine "$build/tools/bench/regiongdi_bench.exe" | tr -d '\r')"
/usr/bin/python3 - "$out" <<'PY'
import sys, time
import numpy as np, cv2
cv2.setNumThreads(1)
lines = sys.argv[1].splitlines()
points = {}
times = []
for line in lines:
    w = line.split()
    if w[0] == "points":
        points[w[1]] = np.array(list(map(int, w[2:])), np.int32).reshape(-1, 2)
    else:
        times.append((w[0], float(w[1]), float(w[2])))
mask = np.zeros((3000, 4000), np.uint8)
def fill(pts):
    best = 1e30
    for _ in range(5):
        mask[:] = 0
        s = time.perf_counter(); cv2.fillPoly(mask, [pts], 255); best = min(best, (time.perf_counter() - s) * 1000)
    return best
opencv = dict((name, fill(p)) for name, p in points.items())
print("best of 5 (ExtCreateRegion best of 2); OpenCV fillPoly on one thread into a 4000 x 3000 mask")
print("%-24s %10s %12s %8s %12s %8s" % ("", "kernel ms", "GDI ms", "k / GDI", "fillPoly ms", "k / cv"))
for name, k, g in times:
    shape = name.rsplit("-", 1)[0]
    if shape in opencv:
        print("%-24s %10.2f %12.2f %8.2f %12.2f %8.2f" % (name, k, g, k / g, opencv[shape], k / opencv[shape]))
    else:
        print("%-24s %10.2f %12.2f %8.3f" % (name, k, g, k / g))
PY
