#!/usr/bin/env bash
# Builds the benchmark in Release, runs every dump against its floor and
# prints one table. The large events are written on the first run and kept
# in the build folder. Arguments go to the benchmark (e.g.
# --benchmark_filter=spacepoints); BUILD_DIR picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build-release}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXIL_BUILD_BENCHMARKS=ON -DVEXIL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vexil_bench
# Google Benchmark's progress lines are kept beside the build; the table is printed.
"$build/bench/vexil_bench" "$@" 2>"$build/bench/benchmark.log" || { tail -n 20 "$build/bench/benchmark.log" >&2; exit 1; }
