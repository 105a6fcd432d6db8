# Sourced: the private Wine environment of a build folder ($1, default ./build).
_vorn_build="${1:-${VORN_BUILD:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}}"
export WINEPREFIX="${WINEPREFIX_VORN:-$_vorn_build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
unset _vorn_build
