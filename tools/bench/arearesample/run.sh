#!/usr/bin/env bash
# Times OpenCV's INTER_AREA (one thread) and libvips' shrink (one thread) on the
# host, then runs the area resampler on the same reductions under Wine and
# prints each as a ratio to both.
# Usage: tools/bench/arearesample/run.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-$root/build}"
peer="$(/usr/bin/python3 "$root/tools/bench/arearesample/peer.py" | tr '\n' ' ')"
source "$root/tools/wine-session.sh" "$build"
wine "$build/tools/bench/arearesample/arearesample_bench.exe" $peer
