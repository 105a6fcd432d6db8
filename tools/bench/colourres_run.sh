#!/usr/bin/env bash
# Colour reduction speed on a 4000 x 3000 "-seed 7 plasma:": the kernel's
# optimised 256-colour palette next to Pillow's median cut and ImageMagick's
# "-colors 256", and Floyd-Steinberg to 1 bit and to 256 colours next to
# Pillow's convert('1') and quantize(dither=FLOYDSTEINBERG), in the same run.
# The sides take turns for a few rounds (the best of each counts) and the
# ratios kernel / peer are printed with their aims.
# Usage: tools/bench/colourres_run.sh [build folder] [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
rounds="${2:-2}"
exe="$build/tools/bench/colourres_bench.exe"
mkdir -p "$build/bench"
picture="$build/bench/colourres-plasma.bgr"
w=4000 h=3000
[ -f "$picture" ] || convert-im6.q16 -size ${w}x${h} -seed 7 plasma: -depth 8 "bgr:$picture"
source "$root/tools/wine-session.sh" "$build"
lines=""
for ((i = 0; i < rounds; ++i)); do
  lines+=$(wine "$exe" "Z:${picture//\//\\}" $w $h)$'\n'
  lines+=$(/usr/bin/python3 "$root/tools/bench/colourres_peers.py" "$picture" $w $h)$'\n'
done
best() { awk -v s="$1" -v n="$2" '$1 == s && $2 == n && (b == "" || $3 < b) {b = $3} END {print b}' <<<"$lines"; }
printf "%-44s %10s %10s %7s %6s\n" "operation (4000 x 3000 plasma)" "kernel ms" "peer ms" ratio aim
row() {
  awk -v t="$1" -v k="$2" -v p="$3" -v a="$4" 'BEGIN {printf "%-44s %10.1f %10.1f %7.2f %6s\n", t, k, p, k / p, a}'
}
row "256-colour palette, mapped / Pillow median cut" "$(best kernel quantize)" "$(best pillow quantize)" 1
row "256-colour palette, mapped / ImageMagick" "$(best kernel quantize)" "$(best imagemagick quantize)" 1.5
row "Floyd-Steinberg 1 bit / Pillow convert('1')" "$(best kernel fs1)" "$(best pillow fs1)" 3
row "Floyd-Steinberg 256 colours / Pillow quantize" "$(best kernel fs256)" "$(best pillow fs256)" 3
awk -v k="$(best kernel optpal)" 'BEGIN {printf "%-44s %10.1f\n", "(the palette alone)", k}'
