#!/usr/bin/env bash
# Times OpenCV's resize (one thread: nearest, linear, cubic) and libvips'
# resize with the cubic kernel (one thread) on the host, then runs the
# kernel's enlargements of the same picture under Wine and prints each as a
# ratio to its peers.
# Usage: tools/bench/resize/run.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-$root/build}"
peer="$(/usr/bin/python3 "$root/tools/bench/resize/peer.py" | tr '\n' ' ')"
source "$root/tools/wine-session.sh" "$build"
wine "$build/tools/bench/resize/resize_bench.exe" $peer
