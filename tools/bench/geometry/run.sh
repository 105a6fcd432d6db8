#!/usr/bin/env bash
# Times OpenCV (one thread) on the host, then runs the bitmap geometry
# operations on the same picture size under Wine and prints each as a ratio to
# OpenCV. Usage: tools/bench/geometry/run.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-$root/build}"
peer="$(/usr/bin/python3 "$root/tools/bench/geometry/peer.py" | tr '\n' ' ')"
source "$root/tools/wine-session.sh" "$build"
wine "$build/tools/bench/geometry/geometry_bench.exe" $peer
