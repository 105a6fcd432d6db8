#!/usr/bin/env bash
# DIB conversion, YUV frames, colour spaces and the raster combine on a 4000 x
# 3000 picture next to OpenCV on one thread (and the RLE8 read next to Wine's
# SetDIBits), in the same run: the two sides take turns for a few rounds, the
# best of each counts, and the ratio kernel / peer is printed (the goals: at most
# 1.5 for DIB read and write, 3 for the colour conversions).
# Usage: tools/bench/dib_run.sh [build folder] [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
rounds="${2:-3}"
exe="$build/tools/bench/dib_bench.exe"
dir="$build/bench/dib"
mkdir -p "$dir"
source "$root/tools/wine-session.sh" "$build"
lines=""
for ((i = 0; i < rounds; ++i)); do
  lines+=$(wine "$exe" "Z:${dir//\//\\}")$'\n'
  lines+=$(/usr/bin/python3 "$root/tools/bench/dib_opencv.py" "$dir")$'\n'
done
best() { awk -v s="$1" -v n="$2" '$1 == s && $2 == n && (b == "" || $3 < b) {b = $3} END {print b}' <<<"$lines"; }
printf "%-8s %-8s %12s %12s %8s\n" what peer "kernel ms" "peer ms" ratio
for name in read write rle8 uyvy i420 hsv hls add xor; do
  peer=opencv
  [ "$name" = rle8 ] && peer=gdi
  awk -v n="$name" -v p="$peer" -v k="$(best kernel "$name")" -v o="$(best "$peer" "$name")" \
    'BEGIN {printf "%-8s %-8s %12.2f %12.2f %8.2f\n", n, p, k, o, k / o}'
done
