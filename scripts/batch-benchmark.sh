#!/usr/bin/env bash
# Builds in Release and times vexil-dump's batch: 2000 small and 20 large
# events with -j 1, -j 2 and -j of every core (files/s, MB/s, speed-up, the
# largest worker's memory), and a restart that finds every event complete.
# Inputs are written on the first run and kept in
# the build folder; arguments go to the benchmark (--small N, --large N,
# --large-scale S); BUILD_DIR picks the build folder. Exits 1 when a target
# is missed that is not a known miss (docs/benchmarks.md), or a run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build-release}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXIL_BUILD_BENCHMARKS=ON -DVEXIL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${BUILD_JOBS:-8}" --target vexil_batch_bench
status=0
"$build/bench/vexil_batch_bench" "$@" || status=$?
case $status in
  0) ;;
  3) echo "batch benchmark: a target was missed that is not a known, documented miss (docs/benchmarks.md)" >&2; exit 1 ;;
  *) exit 1 ;;
esac
