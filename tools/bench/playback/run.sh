#!/usr/bin/env bash
# Makes three files once in the build folder (a 10-minute 320x240 H.264 + AAC
# movie, a 10-hour AAC track, a 5-minute 1080p movie at 40 Mb/s; with --quick
# their 10-minute, 10-minute and 10-second pieces instead), then for each
# prints one table row per core set (all cores; the Wine side, wineserver
# included, confined to core 0 with taskset), best of RUNS:
#   play       the demultiplexer's play time in the graph (ms)
#   /floor     against the floor that delivers the same samples and reads nothing
#   /rfloor    against the floor that also reads each sample once (one SyncRead)
#   read/size  bytes the graph read from File Source (Async) / the file's size
#   Wine proc  the whole Wine process that connects and plays the file once,
#              against ffmpeg's whole stream-copy process (ms each, ratio)
#   ff rtime   the real time ffmpeg -benchmark reports for its copy (ms), and
#              the play time against it
# Times are in ms.
# Each program's own lines go to build/bench/playback-NAME-CORES.log.
# Usage: tools/bench/playback/run.sh [--quick] [build folder] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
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
piece="$dir/aac_10min.m4a"
[ -f "$piece" ] || ff -f lavfi -i sine=frequency=440:sample_rate=48000:duration=600 -c:a aac -b:a 64k "$piece"
audio="$dir/aac_10h.m4a"
[ "$quick" = 1 ] || [ -f "$audio" ] || repeat "$piece" 60 "$audio"
large10="$dir/h264_1080p_40M_10s.mp4"
if [ ! -f "$large10" ]; then
  ff -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
     -c:v libx264 -preset ultrafast -g 50 -b:v 40M -minrate 40M -maxrate 40M -bufsize 20M -x264-params nal-hrd=cbr \
     -c:a aac -b:a 128k "$large10"
fi
large="$dir/h264_1080p_40M_5min.mp4"
[ "$quick" = 1 ] || [ -f "$large" ] || repeat "$large10" 30 "$large"
if [ "$quick" = 1 ]; then files=("$small" "$piece" "$large10"); else files=("$small" "$audio" "$large"); fi

best() {  # best wall time in microseconds of "$@" over $runs runs
  local b="" s e
  for _ in $(seq "$runs"); do
    s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(( ($(date +%s%N) - s) / 1000 ))
    if [ -z "$b" ] || [ "$e" -lt "$b" ]; then b=$e; fi
  done
  echo "$b"
}
ff_rtime() {  # best real time in ms that ffmpeg -benchmark reports for the copy
  local b="" t
  for _ in $(seq "$runs"); do
    t=$(ffmpeg -nostdin -benchmark -v info -i "$1" -map 0 -c copy -f null - 2>&1 | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1)
    t=$(awk -v t="$t" 'BEGIN { printf "%.1f", t * 1000 }')
    if [ -z "$b" ] || awk -v a="$t" -v b="$b" 'BEGIN { exit !(a < b) }'; then b=$t; fi
  done
  echo "$b"
}
field() { sed -n "s/^result.* $1=\([0-9.]*\).*/\1/p" <<< "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# The persistent wineserver, on every core or (with an argument) on core 0 only.
restart_server() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  ${1:+taskset -c 0} wineserver -p >/dev/null 2>&1 </dev/null || true
  ${1:+taskset -c 0} wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}

source "$root/tools/wine-session.sh" "$build"
row="%-26s %5s %9s %7s %7s %9s %10s %10s %7s %10s %9s\n"
# shellcheck disable=SC2059
printf "$row" file cores "play ms" /floor /rfloor read/size "Wine proc" "ffmpeg proc" ratio "ff rtime" /ff-rtime
for file in "${files[@]}"; do
  name="$(basename "$file")"
  size=$(stat -c %s "$file")
  ff_us=$(best ffmpeg -nostdin -v error -i "$file" -map 0 -c copy -f null -)
  ff_ms=$(awk -v u="$ff_us" 'BEGIN { printf "%.1f", u / 1000 }')
  rt_ms=$(ff_rtime "$file")
  for cores in all 1; do
    pin=()
    if [ "$cores" = 1 ]; then pin=(taskset -c 0); restart_server one; fi
    log="$dir/playback-${name%.*}-$cores.log"
    # Into a file, not a pipe: a wineserver that wine starts would hold a pipe open.
    "${pin[@]}" wine "$exe" "Z:${file//\//\\}" "$runs" > "$log" 2>&1 </dev/null || true
    out=$(grep -v -E '^[0-9a-f]{4}:(fixme|err):' "$log")
    echo "$out" > "$log"
    if ! grep -q '^result' <<< "$out"; then echo "$name ($cores): no result, see $log"; continue; fi
    play=$(field play_ms "$out")
    proc_us=$(best "${pin[@]}" wine "$exe" --once "Z:${file//\//\\}")
    proc_ms=$(awk -v u="$proc_us" 'BEGIN { printf "%.1f", u / 1000 }')
    # shellcheck disable=SC2059
    printf "$row" "$name" "$cores" "$play" "$(ratio "$play" "$(field floor_ms "$out")")" \
      "$(ratio "$play" "$(field reading_floor_ms "$out")")" "$(ratio "$(field read_bytes "$out")" "$size")" \
      "$proc_ms" "$ff_ms" "$(ratio "$proc_ms" "$ff_ms")" "$rt_ms" "$(ratio "$play" "$rt_ms")"
    if [ "$cores" = 1 ]; then restart_server; fi
  done
done
echo "best of $runs; ratios above 1: the demultiplexer is slower; $(uptime)"
