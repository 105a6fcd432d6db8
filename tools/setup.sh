#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, and nothing when it is all there.
set -euo pipefail
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# The kernel's tests compare with references on the host: numpy, scipy, Pillow,
# OpenCV, libvips and ImageMagick; clang and lld build a consumer of the exports
# with the platform compiler's ABI.
for p in g++-mingw-w64-i686 libz-mingw-w64-dev wine wine32:i386 cmake googletest ffmpeg python3 \
         python3-numpy python3-scipy python3-pil python3-opencv libvips-tools imagemagick clang lld llvm; do
  have_pkg "$p" || need+=("$p")
done
[ ${#need[@]} -eq 0 ] && exit 0
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${need[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then $SUDO dpkg --add-architecture i386; fi
$SUDO apt-get update -qq
# ffmpeg only feeds the tests' real media: a failure there is tolerated (those tests skip).
core=(); opt=()
for p in "${need[@]}"; do [ "$p" = ffmpeg ] && opt+=("$p") || core+=("$p"); done
if [ ${#core[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${core[@]}" >/dev/null
fi
if [ ${#opt[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${opt[@]}" >/dev/null \
    || echo "setup: ffmpeg could not be installed; tests on real media will skip" >&2
fi
