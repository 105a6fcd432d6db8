#!/usr/bin/env bash
# Builds the module and plays a media file through a real Wine filter graph with
# the demultiplexer, printing what every output pin delivered.
#   tools/play.sh [player options] [FILE]     (without FILE: a small sample made here)
# The module DLL is registered in the build folder's Wine prefix first, and the
# player loads it through COM like any application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VORN_BUILD:-$root/build}"
# Only the module and the player: the test programs are not needed to play.
"$root/tools/build.sh" --target vornisodmx player >/dev/null
args=(); file=""
while [ $# -gt 0 ]; do
  case "$1" in
    --start|--stop|--rate) args+=("$1" "$2"); shift 2 ;;
    --samples|--builtin) args+=("$1"); shift ;;
    *) file="$1"; shift ;;
  esac
done
if [ -z "$file" ]; then
  file="$build/media/play-sample.mp4"
  if [ ! -f "$file" ]; then
    mkdir -p "$build/media"
    if command -v ffmpeg >/dev/null; then
      ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=320x240:rate=25:duration=2 \
        -f lavfi -i sine=frequency=440:duration=2 -c:v libx264 -g 25 -bf 2 -c:a aac -shortest "$file"
    else
      head -c 65536 /dev/urandom > "$file"
    fi
  fi
fi
file="$(cd "$(dirname "$file")" && pwd)/$(basename "$file")"
source "$root/tools/wine-session.sh" "$build"
wine regsvr32 /s "$build/filters/isodmx/VMIsoDmx.dll"
wine "$build/tools/player.exe" "${args[@]}" "Z:${file//\//\\}"
