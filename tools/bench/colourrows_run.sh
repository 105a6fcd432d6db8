#!/usr/bin/env bash
# The kernel's HSV and HLS rows and its add and xor combines on a 4000 x 3000
# picture, each against OpenCV doing the same on one thread (cvtColor with the
# full-range hue, cv2.add, cv2.bitwise_xor), in one run; prints both times and
# the kernel's time as a ratio to OpenCV's. The kernel's add and xor work in
# place, so the copies that restore their input are timed apart and taken off.
# Usage: tools/bench/colourrows_run.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
exe="$build/tools/bench/colourrows_bench.exe"
dir="$build/bench"
mkdir -p "$dir"
a="$dir/colour_a_4000x3000.bgr"
b="$dir/colour_b_4000x3000.bgr"
[ -f "$a" ] || convert-im6.q16 logo: -resize '4000x3000!' -depth 8 "bgr:$a"
[ -f "$b" ] || convert-im6.q16 wizard: -resize '4000x3000!' -depth 8 "bgr:$b"
source "$root/tools/wine-session.sh" "$build"
kernel="$(wine "$exe" "Z:${a//\//\\}" "Z:${b//\//\\}" | tr -d '\r')"
/usr/bin/python3 - "$a" "$b" "$kernel" <<'PY'
import sys, time
import numpy as np, cv2
cv2.setNumThreads(1)
a = np.fromfile(sys.argv[1], np.uint8).reshape(3000, 4000, 3)
b = np.fromfile(sys.argv[2], np.uint8).reshape(3000, 4000, 3)
k = dict((n, float(v)) for n, v in (line.split() for line in sys.argv[3].splitlines()))
def best(f):
    t = []
    for _ in range(5):
        s = time.perf_counter(); f(); t.append((time.perf_counter() - s) * 1000)
    return min(t)
out = np.empty_like(a)
peer = {
    "hsv": best(lambda: cv2.cvtColor(a, cv2.COLOR_BGR2HSV_FULL, dst=out)),
    "hls": best(lambda: cv2.cvtColor(a, cv2.COLOR_BGR2HLS_FULL, dst=out)),
    "add": best(lambda: cv2.add(a, b, dst=out)),
    "xor": best(lambda: cv2.bitwise_xor(a, b, dst=out)),
}
own = {"hsv": k["hsv"], "hls": k["hls"], "add": k["add"] - k["copy"], "xor": k["xor"] - k["copy1"]}
print("4000 x 3000 x 24 bits, best of 5, OpenCV on one thread")
for name, what in (("hsv", "BGR to HSV row"), ("hls", "BGR to HLS row"), ("add", "add combine"), ("xor", "xor combine")):
    print("%-15s kernel %8.2f ms  OpenCV %8.2f ms  ratio %.2f" % (what, own[name], peer[name], own[name] / peer[name]))
PY
