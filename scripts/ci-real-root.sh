#!/usr/bin/env bash
# Builds the ROOT behaviour tests and the library's sources against a real
# ROOT (by default ROOT 5.34 in ../shared/root-5.34) and runs them there: the
# behaviour tests' expectations are then ROOT's own, and the shared chain
# file's documents must come out of real ROOT byte for byte.
# Usage: scripts/ci-real-root.sh [BUILD_DIR]   (default build-real-root)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-real-root}
export ROOTSYS
ROOTSYS=$(cd "${VEXIL_REAL_ROOT:-../shared/root-5.34}" && pwd)

cmake -S tests/real-root -B "$build" -G Ninja -DROOT_CONFIG="$ROOTSYS/bin/root-config"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}"
