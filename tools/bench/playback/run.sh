#!/usr/bin/env bash
# Makes three files once in the build folder (a 10-minute 320x240 H.264 + AAC
# movie, a 10-hour AAC track, a 5-minute 1080p movie at 40 Mb/s), times ffmpeg's
# stream copy and ffprobe's open of each on the host (best of RUNS), then plays
# each through the Wine graph and through the floor source beside it.
# Usage: tools/bench/playback/run.sh [build folder] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-$root/build}"
build="$(cd "$build" && pwd)"
runs="${2:-3}"
exe="$build/tools/bench/playback/playback_bench.exe"
dir="$build/bench"
mkdir -p "$dir"
ff() { ffmpeg -nostdin -y -loglevel error "$@"; }
# Long files are one short piece copied end to end (the concat demuxer keeps the
# times running), which takes seconds instead of encoding hours.
repeat() {  # piece count output
  local list="$3.list"
  : > "$list"
  for _ in $(seq "$2"); do echo "file '$1'" >> "$list"; done
  ff -f concat -safe 0 -i "$list" -map 0 -c copy "$3.tmp.mp4"
  mv -f "$3.tmp.mp4" "$3"
  rm -f "$list"
}
small="$dir/h264_aac_10min.mp4"
if [ ! -f "$small" ]; then
  ff -f lavfi -i testsrc=size=320x240:rate=25:duration=600 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=600 \
     -c:v libx264 -preset veryfast -g 50 -bf 2 -b:v 400k -c:a aac -b:a 96k "$small.tmp.mp4"
  mv -f "$small.tmp.mp4" "$small"
fi
audio="$dir/aac_10h.m4a"
if [ ! -f "$audio" ]; then
  ff -f lavfi -i sine=frequency=440:sample_rate=48000:duration=600 -c:a aac -b:a 64k "$dir/aac_10min.m4a"
  repeat "$dir/aac_10min.m4a" 60 "$audio"
fi
large="$dir/h264_1080p_40M_5min.mp4"
if [ ! -f "$large" ]; then
  ff -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
     -c:v libx264 -preset ultrafast -g 50 -b:v 40M -minrate 40M -maxrate 40M -bufsize 20M -x264-params nal-hrd=cbr \
     -c:a aac -b:a 128k "$dir/h264_1080p_40M_10s.mp4"
  repeat "$dir/h264_1080p_40M_10s.mp4" 30 "$large"
fi
best() {  # best wall time in microseconds of "$@" over $runs runs
  local b="" s e
  for _ in $(seq "$runs"); do
    s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(( ($(date +%s%N) - s) / 1000 ))
    if [ -z "$b" ] || [ "$e" -lt "$b" ]; then b=$e; fi
  done
  echo "$b"
}
ms() { echo "$(( $1 / 1000 )).$(( ($1 % 1000) / 100 ))"; }
source "$root/tools/wine-session.sh" "$build"
for file in "$small" "$audio" "$large"; do
  echo "== $(basename "$file") ($(stat -c %s "$file") bytes)"
  copy_us=$(best ffmpeg -nostdin -v error -i "$file" -map 0 -c copy -f null -)
  probe_us=$(best ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
  wine "$exe" "Z:${file//\//\\}" "$runs" "$(ms "$copy_us")" "$(ms "$probe_us")" 2>&1 | grep -v -E '^[0-9a-f]{4}:(fixme|err):'
done
