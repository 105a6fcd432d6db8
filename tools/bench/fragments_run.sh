#!/usr/bin/env bash
# Makes fragmented files without a 'sidx' (about 100 MB, and with --big about
# 2 GB), each with and without an 'mfra' index, and prints the connection-level
# parse time of fragments_bench next to ffprobe's open time on the same files.
# Usage: tools/bench/fragments_run.sh [--big] [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
big=0
if [ "${1:-}" = "--big" ]; then big=1; shift; fi
build="${1:-$root/build}"
exe="$build/tools/bench/fragments_bench.exe"
dir="$build/bench"
mkdir -p "$dir"
seed="$dir/frag_seed.mp4"
if [ ! -f "$seed" ]; then
  # 20 s of noisy low-resolution video at a high bitrate (about 54 MB) and a tone
  ffmpeg -nostdin -y -loglevel error -f lavfi -i "testsrc2=size=320x240:rate=25,noise=alls=60:allf=t" \
         -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 \
         -c:v mpeg4 -q:v 1 -g 25 -c:a aac -b:a 64k "$seed.tmp.mp4"
  mv -f "$seed.tmp.mp4" "$seed"
fi
make() {  # name, loops, extra movflags
  local out="$dir/$1"
  if [ ! -f "$out" ]; then
    ffmpeg -nostdin -y -loglevel error -stream_loop "$2" -i "$seed" -c copy \
           -movflags "frag_keyframe+empty_moov$3" "$out.tmp.mp4"
    mv -f "$out.tmp.mp4" "$out"
  fi
}
files=()
make frag_100mb_mfra.mp4 1 "" ; files+=("$dir/frag_100mb_mfra.mp4")
make frag_100mb_nomfra.mp4 1 "+skip_trailer" ; files+=("$dir/frag_100mb_nomfra.mp4")
if [ "$big" = 1 ]; then
  make frag_2gb_mfra.mp4 37 "" ; files+=("$dir/frag_2gb_mfra.mp4")
  make frag_2gb_nomfra.mp4 37 "+skip_trailer" ; files+=("$dir/frag_2gb_nomfra.mp4")
fi
source "$root/tools/wine-session.sh" "$build"
for f in "${files[@]}"; do
  best=""
  for i in 1 2 3 4 5; do
    s=$(date +%s%N)
    ffprobe -v error -show_format "$f" >/dev/null
    e=$(( ($(date +%s%N) - s) / 1000 ))
    if [ -z "$best" ] || [ "$e" -lt "$best" ]; then best=$e; fi
  done
  wine "$exe" "Z:${f//\//\\}" 5
  echo "  ffprobe -show_format (best of 5): $((best / 1000)).$(( (best % 1000) / 100 )) ms"
done
