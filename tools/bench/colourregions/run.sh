#!/usr/bin/env bash
# Makes the pictures and times OpenCV (one thread) on the host, then runs the
# kernel's RGB-range region and magic wand on the same pictures under Wine and
# prints each as a ratio to OpenCV.
# Usage: tools/bench/colourregions/run.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-$root/build}"
dir="$build/bench"
mkdir -p "$dir"
peer="$(/usr/bin/python3 "$root/tools/bench/colourregions/peer.py" "$dir" | tr '\n' ' ')"
source "$root/tools/wine-session.sh" "$build"
wine "$build/tools/bench/colourregions/colourregions_bench.exe" "Z:${dir//\//\\}" $peer
