#!/usr/bin/env bash
# Makes a 10-hour AAC track (about 1.7 million samples) once, then prints the
# parser's figures next to ffprobe's open time on the same file.
# Usage: tools/bench/isodmx/run.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-$root/build}"
exe="$build/tools/bench/isodmx/isodmx_parse_bench.exe"
dir="$build/bench"
file="$dir/aac_10h.m4a"
mkdir -p "$dir"
if [ ! -f "$file" ]; then
  ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 \
         -c:a aac -b:a 24k -ac 1 "$dir/aac_60s.m4a"
  ffmpeg -nostdin -y -loglevel error -stream_loop 599 -i "$dir/aac_60s.m4a" -c copy "$file.tmp.m4a"
  mv -f "$file.tmp.m4a" "$file"
fi
echo "file: $file ($(stat -c %s "$file") bytes)"
best=""
for i in 1 2 3 4 5; do
  s=$(date +%s%N)
  ffprobe -v error -show_entries format=duration -of csv=p=0 "$file" >/dev/null
  e=$(( ($(date +%s%N) - s) / 1000 ))
  if [ -z "$best" ] || [ "$e" -lt "$best" ]; then best=$e; fi
done
echo "ffprobe open (format probe, best of 5): $((best / 1000)).$(( (best % 1000) / 100 )) ms"
source "$root/tools/wine-session.sh" "$build"
wine "$exe" "Z:${file//\//\\}" 5
