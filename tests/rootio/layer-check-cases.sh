#!/usr/bin/env bash
# Each case writes one file into a small project tree (rootio with a file and
# a tree layer, and a command beside it) and runs the layer check on it: a
# caller that reaches inside rootio, or a layer that includes one above it,
# must fail the check with a line naming the file; a clean tree must pass.
# Usage: layer-check-cases.sh CHECK_SCRIPT
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# CASE NAME|FILE|CONTENT|EXPECTED (pass, or a fragment of the failure line)
cases=(
   'clean caller|tools/vexil-dump/Ids.cxx|#include "RootioUrls.h"|pass'
   'caller includes a private header|tools/vexil-dump/Ids.cxx|#include "file/ByteSource.h"|tools/vexil-dump/Ids.cxx:1: includes rootio'"'"'s private file/ByteSource.h'
   'the library includes a private header|VexilReader/Reader.cxx|  #  include "tree/Internals.h"|VexilReader/Reader.cxx:1: includes rootio'"'"'s private tree/Internals.h'
   'command build file names rootio/src|tools/vexil-dump/CMakeLists.txt|target_include_directories(core PRIVATE ${PROJECT_SOURCE_DIR}/rootio/src)|tools/vexil-dump/CMakeLists.txt:1: names rootio/src'
   'module build file names rootio/src|python/CMakeLists.txt|include_directories(../rootio/src/file)|python/CMakeLists.txt:1: names rootio/src'
   'a layer includes one above it|rootio/src/file/Reader.cxx|#include "tree/Internals.h"|file/Reader.cxx:1: the file layer includes tree/Internals.h'
   'a layer includes one below it|rootio/src/tree/Tree.cxx|#include "file/ByteSource.h"|pass'
)
failed=0
for entry in "${cases[@]}"; do
   IFS='|' read -r name file content expected <<< "$entry"
   tree=$work/tree
   rm -rf "$tree"
   mkdir -p "$tree/rootio/include" "$tree/rootio/src/file" "$tree/rootio/src/tree" "$tree/tools/vexil-dump"
   touch "$tree/rootio/include/RootioUrls.h" "$tree/rootio/src/file/ByteSource.h" "$tree/rootio/src/tree/Internals.h"
   mkdir -p "$(dirname "$tree/$file")"
   printf '%s\n' "$content" > "$tree/$file"
   status=0
   said=$(bash "$check" "$tree/rootio" 2>&1) || status=$?
   if [[ $expected == pass ]]; then
      [[ $status == 0 ]] && continue
   elif [[ $status != 0 && $said == *"$expected"* ]]; then
      continue
   fi
   echo "FAIL: $name: exit status $status, said: $said"
   failed=1
done
exit $failed
