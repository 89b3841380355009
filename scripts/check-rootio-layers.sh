#!/usr/bin/env bash
# Checks that each layer of rootio includes only the layers README.md draws
# below it: rootio/src/<layer>/ may include "<other>/..." only for an other
# layer listed for it here, and rootio/include/ (ROOT's headers) no layer.
# And that rootio's callers (the library, the command, the Python module, the
# example) reach it through rootio/include alone: none of their sources
# includes a header of rootio/src, and none of their build files names
# rootio/src. rootio's own tests, benchmarks and fuzzers may look inside.
# Usage: check-rootio-layers.sh [rootio folder]
set -euo pipefail
root=${1:-$(dirname "$0")/../rootio}

declare -A below=(
   [bytes]=""
   [compression]="bytes"
   [file]="bytes compression"
   [streamers]="bytes"
   [tree]="bytes file streamers"
   [api]="file streamers tree"
   [core]=""
   [physics]=""
)
layers=" ${!below[*]} "

status=0
for dir in "$root"/src/*/; do
   layer=$(basename "$dir")
   if [[ -z ${below[$layer]+set} ]]; then
      echo "rootio/src/$layer is no layer this check knows: add it to $0 and README.md"
      status=1
      continue
   fi
   while IFS=: read -r file line include; do
      other=${include%%/*}
      [[ $other == "$layer" || $layers != *" $other "* ]] && continue
      if [[ " ${below[$layer]} " != *" $other "* ]]; then
         echo "${file#"$root"/}:$line: the $layer layer includes $include"
         status=1
      fi
   done < <(grep -rHnoP '^\s*#\s*include\s+"\K[^"]+' "$dir" || true)
done
while IFS=: read -r file line include; do
   other=${include%%/*}
   if [[ $include == */* && $layers == *" $other "* ]]; then
      echo "${file#"$root"/}:$line: a ROOT header includes rootio's $include"
      status=1
   fi
done < <(grep -rHnoP '^\s*#\s*include\s+"\K[^"]+' "$root/include" || true)

project=$(dirname "$root")
callers=(VexilReader tools python example)
for caller in "${callers[@]}"; do
   [[ -d $project/$caller ]] || continue
   while IFS=: read -r file line include; do
      if [[ -f $root/src/$include ]]; then
         echo "${file#"$project"/}:$line: includes rootio's private $include (callers use rootio/include)"
         status=1
      fi
   done < <(grep -rHnoP --include='*.h' --include='*.cxx' --include='*.in' '^\s*#\s*include\s+"\K[^"]+' "$project/$caller" || true)
   while IFS=: read -r file line _; do
      echo "${file#"$project"/}:$line: names rootio/src (callers use rootio/include)"
      status=1
   done < <(grep -rHn --include='CMakeLists.txt' --include='*.cmake' 'rootio/src' "$project/$caller" || true)
done
exit $status
