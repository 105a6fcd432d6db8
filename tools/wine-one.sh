#!/usr/bin/env bash
# Runs one Windows program of the build under Wine with a persistent server,
# e.g. tools/wine-one.sh build/tests/test_platform.exe --gtest_filter=Arith.*
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/wine-session.sh" "${VORN_BUILD:-$root/build}"
wine "$@"
