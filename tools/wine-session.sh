# Sourced: starts a persistent wineserver for the build folder and stops it on exit.
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh" "$1"
mkdir -p "$WINEPREFIX"
# One already running for this prefix is fine.
wineserver -p >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
# The first start creates the prefix; later ones cost milliseconds.
wine cmd /c exit >/dev/null 2>&1 || true
