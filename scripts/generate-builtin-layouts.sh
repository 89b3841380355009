#!/usr/bin/env bash
# Regenerates rootio's table of class layouts (the facts ROOT records in its
# files: class versions, checksums, member layouts) from the real ROOT files.
# With --check GENERATOR, writes nothing and fails when the table in the
# tree is not what GENERATOR makes of the files (a test runs it so).
# Usage: scripts/generate-builtin-layouts.sh [--check GENERATOR] [SHARED]
set -euo pipefail
cd "$(dirname "$0")/.."
check=""
if [ "${1:-}" = "--check" ]; then
  check=$2
  shift 2
fi
shared=${1:-../shared}
table=rootio/src/streamers/BuiltinLayouts.inc
files=("$shared/rootfiles/kinds-root-5.34-c0.root" "$shared/rootfiles/uproot-sample-6.18.00-uncompressed.root")
if [ -n "$check" ]; then
  if ! "$check" "${files[@]}" | cmp -s - "$table"; then
    echo "$table is not what rootio/tools/generate-builtin-layouts.cxx makes; run scripts/generate-builtin-layouts.sh" >&2
    exit 1
  fi
  exit 0
fi
cmake --build build --target generate-builtin-layouts
./build/rootio/generate-builtin-layouts "${files[@]}" > "$table"
