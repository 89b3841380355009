#!/usr/bin/env bash
# Sets the machine up, builds everything and runs every test (unit tests,
# the shared-file checks, the JSROOT checks and the command's tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build
ctest --test-dir build --output-on-failure -j"$(nproc)"
