#!/usr/bin/env bash
# Builds vexil-dump in Release and times the gallery page of a folder of
# 10,000 events in headless Chromium: its first cards within 1 s, and a sort
# and a filter over every event (bench/gallery-open.mjs); then the 3D view of
# an event of 2,000,000 points, served by nginx, drawn within 2 s
# (bench/viewer-open.mjs). Needs
# scripts/setup.sh --tests (chromium, playwright-core); the folder is
# written into the build folder; the argument is the number of events;
# BUILD_DIR picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build-release}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXIL_BUILD_BENCHMARKS=ON -DVEXIL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${BUILD_JOBS:-4}" --target vexil-dump
status=0
node bench/gallery-open.mjs "$build/tools/vexil-dump/vexil-dump" "$build/gallery-benchmark" "${1:-10000}" || status=1
node bench/viewer-open.mjs "$build/tools/vexil-dump/vexil-dump" "$build/viewer-benchmark" || status=1
exit $status
