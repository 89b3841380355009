#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded time
# over its seed corpus: for the ROOT-file targets the shared ROOT files, the
# test fixtures written by ROOT and small event files written by make_seeds;
# for the command's own readers what vexil-dump writes of those files (the
# workers' reports, the batch records, the documents); and for each target
# the saved regression inputs. Any crash, sanitizer report,
# timeout or runaway allocation fails the run; the input that caused it is
# left in BUILD_DIR/fuzz-findings/.
# Usage: scripts/ci-fuzz.sh [BUILD_DIR]   (default build-fuzz)
# FUZZ_SECONDS (default 60) bounds each target; FUZZ_JOBS (default: all cores)
# sets how many processes fuzz each target at once.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
shared=${VEXIL_SHARED_DIR:-../shared}

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVEXIL_BUILD_FUZZERS=ON \
  -DVEXIL_BUILD_TESTS=OFF -DVEXIL_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=(read_file dumps worker_report manifest validate http_answer)
cmake --build "$build" --target "${targets[@]/#/fuzz_}" make_seeds vexil-dump

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
cp "$shared"/rootfiles/*.root tests/rootio/fixtures/*.root "$seeds"/
"$build/fuzz/make_seeds" "$seeds"
bash scripts/fuzz-record-seeds.sh "$build/tools/vexil-dump/vexil-dump" "$seeds" "$build/fuzz-record-seeds"

status=0
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  findings="$build/fuzz-findings/$target"
  mkdir -p "$corpus" "$findings"
  case $target in
    read_file|dumps) targetSeeds=$seeds ;;
    http_answer) targetSeeds=fuzz/regressions/http_answer ;; # answers as servers write them
    *) targetSeeds=$build/fuzz-record-seeds/$target ;;
  esac
  echo "== fuzz_$target: $seconds s, $jobs processes"
  # Messages of rootio about damaged input go to the closed stdout/stderr;
  # libFuzzer and the sanitizers still report.
  if ! "$build/fuzz/fuzz_$target" -fork="$jobs" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=65536 -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "$targetSeeds" "fuzz/regressions/$target"; then
    echo "fuzz_$target found a fault; inputs in $findings" >&2
    status=1
  fi
done
exit $status
