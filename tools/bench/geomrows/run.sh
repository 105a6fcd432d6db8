#!/usr/bin/env bash
# Times OpenCV (one thread) on the host, then runs the geometry row kernels and
# bitmap operations on the same operations under Wine and prints each as a ratio to OpenCV.
# Usage: tools/bench/geomrows/run.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-$root/build}"
peer="$(/usr/bin/python3 "$root/tools/bench/geomrows/peer.py" | tr '\n' ' ')"
source "$root/tools/wine-session.sh" "$build"
wine "$build/tools/bench/geomrows/geomrows_bench.exe" $peer
