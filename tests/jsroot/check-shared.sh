#!/usr/bin/env bash
# Reads every real ROOT file in shared/rootfiles with JSROOT and compares its
# values with the .json beside it. Exits non-zero on any difference.
# A .json leaves out the branches whose values hold a NaN or an infinity, so
# such a branch of JSROOT's is passed over when the .json does not list it.
command -v node > /dev/null || { echo "check-shared: node is not installed; run scripts/setup.sh --tests" >&2; exit 2; }
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
shared="${VEXIL_SHARED_DIR:-$here/../../../shared}"

if [ ! -d "$here/node_modules/jsroot" ]; then
  echo "check-shared: JSROOT is not installed; run scripts/setup.sh --tests" >&2
  exit 2
fi
shopt -s nullglob
files=("$shared"/rootfiles/*.root)
if [ ${#files[@]} -eq 0 ]; then
  echo "check-shared: no .root files in $shared/rootfiles" >&2
  exit 2
fi

# What the shared files do not reach: 64-bit extremes and the spelling of floats.
if ! exact_values=$(node --test "$here/exact-values.test.mjs" 2>&1); then
  echo "$exact_values"
  echo "check-shared: the exact-value checks failed" >&2
  exit 1
fi

# JSROOT itself reads no entries of these files (the README beside them says
# so). Should it fail on them in just that way, their trees, entry counts and
# branch types are compared instead; should it read them, their values are.
jsroot_reads_no_entries=(uproot-small-dy-nooffsets.root)
reads_no_entries() {
  local known
  for known in "${jsroot_reads_no_entries[@]}"; do [ "$1" = "$known" ] && return 0; done
  return 1
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
for root_file in "${files[@]}"; do
  name="$(basename "$root_file")"
  if [ ! -f "$root_file.json" ]; then
    echo "FAIL $name: no $name.json beside it"
    failed=$((failed + 1))
    continue
  fi
  if node "$here/dump-values.mjs" "$root_file" > "$work/$name.json" 2> "$work/$name.err" &&
     node "$here/compare.mjs" --unlisted-nonfinite "$root_file.json" "$work/$name.json"; then
    echo "ok   $name"
    passed=$((passed + 1))
  elif reads_no_entries "$name" && grep -q "JSROOT gave 0 of [0-9]* entries" "$work/$name.err" &&
       node "$here/dump-values.mjs" --structure "$root_file" > "$work/$name.json" 2> "$work/$name.err" &&
       node "$here/compare.mjs" --structure "$root_file.json" "$work/$name.json"; then
    echo "ok   $name (structure only: JSROOT reads none of its entries)"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    cat "$work/$name.err"
    failed=$((failed + 1))
  fi
done
echo "jsroot: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
