#!/usr/bin/env bash
# Makes a 10-minute H.264 + AAC file once, times ffmpeg's stream copy and
# ffprobe's open on it (best of 3), then plays it through the Wine graph.
# Usage: tools/bench/playback/run.sh [build folder] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-$root/build}"
build="$(cd "$build" && pwd)"
runs="${2:-3}"
exe="$build/tools/bench/playback/playback_bench.exe"
dir="$build/bench"
file="$dir/h264_aac_10min.mp4"
mkdir -p "$dir"
if [ ! -f "$file" ]; then
  ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=320x240:rate=25:duration=600 \
         -f lavfi -i sine=frequency=440:sample_rate=44100:duration=600 \
         -c:v libx264 -preset veryfast -g 50 -bf 2 -b:v 400k -c:a aac -b:a 96k "$file.tmp.mp4"
  mv -f "$file.tmp.mp4" "$file"
fi
echo "file: $file ($(stat -c %s "$file") bytes)"
best() {  # best wall time in microseconds of "$@" over $runs runs
  local b="" s e
  for _ in $(seq "$runs"); do
    s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(( ($(date +%s%N) - s) / 1000 ))
    if [ -z "$b" ] || [ "$e" -lt "$b" ]; then b=$e; fi
  done
  echo "$b"
}
copy_us=$(best ffmpeg -nostdin -v error -i "$file" -map 0 -c copy -f null -)
probe_us=$(best ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
ms() { echo "$(( $1 / 1000 )).$(( ($1 % 1000) / 100 ))"; }
echo "host: ffmpeg -map 0 -c copy -f null: $(ms "$copy_us") ms; ffprobe open: $(ms "$probe_us") ms (best of $runs)"
source "$root/tools/wine-session.sh" "$build"
wine "$exe" "Z:${file//\//\\}" "$runs" "$(ms "$copy_us")" "$(ms "$probe_us")" 2>&1 | grep -v -E '^[0-9a-f]{4}:(fixme|err):'
