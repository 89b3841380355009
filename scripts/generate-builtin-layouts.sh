#!/usr/bin/env bash
# Regenerates rootio's table of class layouts (the facts ROOT records in its
# files: class versions, checksums, member layouts) from the real ROOT files.
set -euo pipefail
cd "$(dirname "$0")/.."
shared=${1:-../shared}
cmake --build build --target generate-builtin-layouts
./build/rootio/generate-builtin-layouts "$shared/rootfiles/kinds-root-5.34-c0.root" \
  "$shared/rootfiles/uproot-sample-6.18.00-uncompressed.root" > rootio/src/streamers/BuiltinLayouts.inc
