#!/usr/bin/env bash
# Checks the module's exports against the consumer built with the platform
# compiler's ABI: every module name it imports is exported, every decorated
# export is imported (so the run exercises it), and the consumer's own checks
# pass under Wine beside the module and two stand-in siblings.
#   run_consumer.sh BUILD ABI_DIR MODULE_DLL SIBLING_SAME_MAJOR SIBLING_MAJOR0 MAJOR LLVM_NM LLVM_READOBJ
set -euo pipefail
build=$1 abi=$2 dll=$3 same=$4 other=$5 major=$6 nm=$7 readobj=$8
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../tools/wine-env.sh" "$build"

"$nm" "$abi/consumer.obj" | sed -n 's/^ *U __imp_//p' | grep '^?' | sort -u > "$abi/imported.txt"
"$readobj" --coff-exports "$dll" | sed -n 's/^ *Name: //p' | grep '^?' | sort -u > "$abi/exported.txt"
[ -s "$abi/imported.txt" ] || { echo "the consumer imports nothing from the module"; exit 1; }
missing=$(comm -23 "$abi/imported.txt" "$abi/exported.txt")
unused=$(comm -13 "$abi/imported.txt" "$abi/exported.txt")
[ -z "$missing" ] || { echo "imported but not exported:"; echo "$missing"; exit 1; }
[ -z "$unused" ] || { echo "exported but never called by the consumer:"; echo "$unused"; exit 1; }
echo "$(wc -l < "$abi/imported.txt") decorated names imported and exported"

# Library ids 3 and 4 compose "vxlib03U.DLL" and "vxlib04U.DLL"; the module
# looks for them in its own directory.
run="$abi/run"
rm -rf "$run" && mkdir -p "$run"
cp "$abi/consumer.exe" "$dll" "$run/"
cp "$same" "$run/vxlib03U.DLL"
cp "$other" "$run/vxlib04U.DLL"
cd "$run"
# A crash under Wine does not always give a failing exit code: the closing
# line of the consumer is the verdict.
status=0
wine ./consumer.exe 3 4 "$major" > "$run/output.txt" 2>&1 || status=$?
cat "$run/output.txt"
[ "$status" -eq 0 ] && grep -qE '^consumer: [0-9]+ checks, 0 failed' "$run/output.txt"
