#!/usr/bin/env bash
# Bitmap copy and fill speed: V_CopyBitmapData of a 4000 x 3000 24-bit bitmap
# against memcpy of its bytes (same program), V_FillBitmap against numpy's
# copyto of the same bytes on the host. The sides take turns for a few rounds;
# the best of each counts and the ratios kernel / reference are printed (the
# goal for the copy: at most 2).
# Usage: tools/bench/copyfill_run.sh [build folder] [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
rounds="${2:-3}"
exe="$build/tools/bench/copyfill_bench.exe"
source "$root/tools/wine-session.sh" "$build"
lines=""
for ((i = 0; i < rounds; ++i)); do
  lines+=$(wine "$exe")$'\n'
  lines+=$(/usr/bin/python3 "$root/tools/bench/copyfill_numpy.py")$'\n'
done
grep -q "check ok" <<<"$lines" || { echo "the kernel's results were wrong"; exit 1; }
best() { awk -v s="$1" -v n="$2" '$1 == s && $2 == n && (b == "" || $3 < b) {b = $3} END {print b}' <<<"$lines"; }
printf "%-32s %10s %14s %8s\n" operation "kernel ms" "reference ms" ratio
awk -v k="$(best kernel copy)" -v r="$(best memcpy copy)" \
  'BEGIN {printf "%-32s %10.2f %14.2f %8.2f\n", "V_CopyBitmapData / memcpy", k, r, k / r}'
awk -v k="$(best kernel fill)" -v r="$(best numpy fill)" \
  'BEGIN {printf "%-32s %10.2f %14.2f %8.2f\n", "V_FillBitmap / numpy copyto", k, r, k / r}'
