#!/usr/bin/env bash
# Builds in Release and times the batch's record in process at 1,000,
# 10,000 and 100,000 made-up events: writing index.json, writing index.html
# from it, and reading the record back as a restart does, with the growth
# exponent of each from 10,000 to 100,000 (exits 1 when one is over 1.05).
# The files go to a temporary folder, removed at the end; BUILD_DIR picks
# the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build-release}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXIL_BUILD_BENCHMARKS=ON -DVEXIL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${BUILD_JOBS:-4}" --target vexil_record_bench
"$build/bench/vexil_record_bench"
