#!/usr/bin/env bash
# Row conversion speed: convert_row_buffer over a 4000 x 3000 picture next to
# OpenCV's cvtColor on one thread, in the same run, on the same picture. The two
# sides take turns for a few rounds (the best of each counts, so that a busy
# machine weighs on both alike) and the ratio kernel / OpenCV is printed (the
# goal: at most 2).
# Usage: tools/bench/rowconvert_run.sh [build folder] [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
rounds="${2:-3}"
exe="$build/tools/bench/rowconvert_bench.exe"
mkdir -p "$build/bench"
picture="$build/bench/rowconvert-picture.bgr"
source "$root/tools/wine-session.sh" "$build"
lines=""
for ((i = 0; i < rounds; ++i)); do
  lines+=$(wine "$exe" "Z:${picture//\//\\}")$'\n'
  lines+=$(/usr/bin/python3 "$root/tools/bench/rowconvert_opencv.py" "$picture")$'\n'
done
best() { awk -v s="$1" -v n="$2" '$1 == s && $2 == n && (b == "" || $3 < b) {b = $3} END {print b}' <<<"$lines"; }
printf "%-10s %12s %12s %8s\n" conversion "kernel ms" "OpenCV ms" ratio
for name in gray bgr565 bgra rgb; do
  awk -v n="$name" -v k="$(best kernel "$name")" -v o="$(best opencv "$name")" \
    'BEGIN {printf "%-10s %12.2f %12.2f %8.2f\n", n, k, o, k / o}'
done
