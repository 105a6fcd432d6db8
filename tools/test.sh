#!/usr/bin/env bash
# Builds everything and runs every test program under Wine. Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VORN_BUILD:-$root/build}"
"$root/tools/build.sh"
source "$root/tools/wine-session.sh" "$build"
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
