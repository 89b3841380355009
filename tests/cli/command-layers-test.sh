#!/usr/bin/env bash
# The layer check of the command's folders on small trees: each case writes
# one include into a folder and expects the check to pass or to name it.
# Usage: command-layers-test.sh CHECK-SCRIPT
set -euo pipefail
check=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/command-layers-XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
# file, the line it gets, expected status, words the check must say
while IFS='|' read -r file include expected words; do
   tree="$work/case"
   rm -rf "$tree"
   mkdir -p "$tree"/{console,output,validation,record,conversion,gallery,batch,command}
   echo '#include "console/Console.h"' > "$tree/record/Manifest.h"
   touch "$tree/console/Console.h" "$tree/batch/Batch.h" "$tree/main.cxx"
   mkdir -p "$(dirname "$tree/$file")"
   echo "$include" >> "$tree/$file"
   status=0
   said=$(bash "$check" "$tree") || status=$?
   if [[ $status != "$expected" || $said != *"$words"* ]]; then
      echo "case $file <- $include: status $status, said: $said (expected $expected, \"$words\")"
      failures=$((failures + 1))
   fi
done <<'CASES'
batch/Batch.cxx|#include "record/Manifest.h"|0|
main.cxx|#include "batch/Batch.h"|0|
console/Console.cxx|#include "Documents.h"|0|
console/Console.cxx|#include "record/Manifest.h"|1|the console folder includes record/Manifest.h
record/Manifest.cxx|#include "batch/Batch.h"|1|the record folder includes batch/Batch.h
gallery/Gallery.cxx|#include "batch/Batch.h"|1|the gallery folder includes batch/Batch.h
batch/Batch.cxx|#include "Manifest.h"|1|include record/Manifest.h by its folder's name
extra/Extra.cxx|#include "console/Console.h"|1|tools/vexil-dump/extra is no folder this check knows
CASES
exit $((failures > 0))
