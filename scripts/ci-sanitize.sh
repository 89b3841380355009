#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test there; any sanitizer report fails the run.
# Usage: scripts/ci-sanitize.sh [BUILD_DIR]   (default build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-asan}

cmake -S . -B "$build" -G Ninja -DVEXIL_SANITIZE=ON -DVEXIL_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The command keeps its inputs' key in the user's state folder: the tests' own.
XDG_STATE_HOME=$(mktemp -d "${TMPDIR:-/tmp}/vexil-asan-state-XXXXXX")
export XDG_STATE_HOME
cd "$build"
log=$(mktemp "${TMPDIR:-/tmp}/vexil-asan-log-XXXXXX")
trap 'rm -rf "$XDG_STATE_HOME" "$log"' EXIT
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
ctest --output-on-failure -j "$jobs" --output-log "$log" && exit 0
# LeakSanitizer's own tracer sometimes crashes in the exit-time leak check of
# a process whose tests all passed ("Tracer caught signal 11", a fault of the
# sanitizer runtime). Only then are the failed tests run once more, and said.
grep -q "Tracer caught signal" "$log" || exit 1
echo "ci-sanitize: LeakSanitizer's tracer crashed at a test's exit; running the failed tests once more"
ctest --output-on-failure -j "$jobs" --rerun-failed
