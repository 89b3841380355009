#!/usr/bin/env bash
# Builds the benchmark in Release, runs every dump against its limit and
# prints one table, then the table of vexil-dump --compress on the
# 2,000,000-point event. The large events are written on the first run and kept
# in the build folder. When ../shared/root-5.34 holds a real ROOT (or
# ROOT534 names one), the space-point document is also made the plain ROOT
# way by bench/PlainRootSpacePoints.cxx, and the space points' memory also
# measured on events that bench/RootWrittenEvent.cxx writes again through
# it, both built against it here. Arguments go
# to the benchmark (e.g. --benchmark_filter=spacepoints); BUILD_DIR picks the
# build folder. Exits 1 when a target is missed that is not a known miss
# (the table marks those "known"; docs/benchmarks.md says why).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build-release}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXIL_BUILD_BENCHMARKS=ON -DVEXIL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vexil_bench vexil_compress_bench vexil_summary_bench vexil_format_bench

rootsys="${ROOT534:-../shared/root-5.34}"
if [ -d "$rootsys/include" ]; then
  rootsys="$(cd "$rootsys" && pwd)"
  plain="$build/bench/plain-root-spacepoints"
  if [ ! -x "$plain" ] || [ bench/PlainRootSpacePoints.cxx -nt "$plain" ]; then
    g++ -std=c++17 -O2 -w -I"$rootsys/include" bench/PlainRootSpacePoints.cxx -o "$plain" \
      -Wl,--no-as-needed -L"$rootsys/lib" -lCore -lCint -lRIO -lTree -lMathCore -lNet -lThread -ldl
  fi
  rewrite="$build/bench/root-written-event"
  if [ ! -x "$rewrite" ] || [ bench/RootWrittenEvent.cxx -nt "$rewrite" ]; then
    g++ -std=c++17 -O2 -w -I"$rootsys/include" bench/RootWrittenEvent.cxx -o "$rewrite" \
      -Wl,--no-as-needed -L"$rootsys/lib" -lCore -lCint -lRIO -lTree -lMathCore -lNet -lThread -ldl
  fi
  export VEXIL_PLAIN_ROOT="$(cd "$(dirname "$plain")" && pwd)/$(basename "$plain")" VEXIL_ROOTSYS="$rootsys"
  export VEXIL_ROOT_WRITTEN_EVENT="$(cd "$(dirname "$rewrite")" && pwd)/$(basename "$rewrite")"
else
  echo "benchmark: no ROOT 5.34 in $rootsys; the plain ROOT way is not measured" >&2
fi
# Google Benchmark's progress lines are kept beside the build; the table is printed.
status=0
"$build/bench/vexil_bench" "$@" 2>"$build/bench/benchmark.log" || status=$?
case $status in
  0) ;;
  3) echo "benchmark: a target was missed that is not a known, documented miss (docs/benchmarks.md)" >&2; exit 1 ;;
  *) tail -n 20 "$build/bench/benchmark.log" >&2; exit 1 ;;
esac
# vexil-dump --compress on the 2,000,000-point event.
"$build/bench/vexil_compress_bench"
# The number formatter on the space-point document's mix.
"$build/bench/vexil_format_bench"
# The event summary (counts, SHA-256) and the thumbnail on the same event.
"$build/bench/vexil_summary_bench"
