#!/usr/bin/env bash
# check-written.sh WRITE_VALUE_FILE
# Has rootio write the values of each shared .json into a new ROOT file, in
# every compression and in small baskets, then reads the file with JSROOT and
# compares every value with what was written. Exits non-zero on any difference.
command -v node > /dev/null || { echo "check-written: node is not installed; run scripts/setup.sh --tests" >&2; exit 2; }
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
shared="${VEXIL_SHARED_DIR:-$here/../../../shared}"
writer="${1:?usage: check-written.sh WRITE_VALUE_FILE}"

if [ ! -d "$here/node_modules/jsroot" ]; then
  echo "check-written: JSROOT is not installed; run scripts/setup.sh --tests" >&2
  exit 2
fi

# Every branch kind (kinds: scalars, fixed and counted arrays in one and two
# dimensions, vectors, vectors of vectors, an empty tree), every basic type
# (sample), 64-bit extremes (small-flat-tree), the chain's own trees, unsigned
# counters (small-dy-nooffsets), vectors of RDataFrame (issue-172).
sources=(kinds-root-5.34-c0 uproot-sample-6.18.00-zlib uproot-small-flat-tree uproot-stl_containers
  uproot-vectorVectorDouble chain-event-root-5.34 uproot-HZZ-zstd uproot-issue21 uproot-small-dy-nooffsets
  uproot-issue-172)
value_files=()
for source in "${sources[@]}"; do value_files+=("$shared/rootfiles/$source.root.json"); done
# Names ROOT takes for trees and branches: dots, dashes, spaces, UTF-8.
value_files+=("$here/../rootio/branch-names.json")
# vector<signed char>, a class of its own beside vector<char> and vector<unsigned char>.
value_files+=("$here/../rootio/eight-bit-vectors.json")
compressions=(0 101 207 404 505)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
for values in "${value_files[@]}"; do
  source="$(basename "$values" .json)"
  source="${source%.root}"
  for compression in "${compressions[@]}"; do
    name="$source-c$compression"
    if "$writer" "$values" "$work/$name.root" "$compression" 1000 2> "$work/$name.err" &&
       node "$here/dump-values.mjs" "$work/$name.root" > "$work/$name.json" 2>> "$work/$name.err" &&
       node "$here/compare.mjs" "$values" "$work/$name.json" >> "$work/$name.err" 2>&1; then
      echo "ok   $name"
      passed=$((passed + 1))
    else
      echo "FAIL $name"
      cat "$work/$name.err"
      failed=$((failed + 1))
    fi
  done
done
echo "jsroot written files: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
