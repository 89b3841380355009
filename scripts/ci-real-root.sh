#!/usr/bin/env bash
# The project as a user with ROOT set up builds it (by default ROOT 5.34 in
# ../shared/root-5.34, found through its root-config): configured with
# VEXIL_USE_ROOT=ON, built, its tests run (ROOT's behaviour and the shared
# chain file's documents through the library on ROOT), then installed:
# tests/install/check-install.sh checks the installed vexil-dump's documents
# byte for byte, the Python module, a consumer of the library, and that the
# library needs ROOT's libraries while the command reads through rootio.
# scripts/ci-root-prompt.sh then drives the installed library at the prompt.
# Usage: scripts/ci-real-root.sh [BUILD_DIR]   (default build-real-root)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-real-root}
. scripts/root-environment.sh
shared=$(cd "${VEXIL_SHARED_DIR:-../shared}" && pwd)

cmake -S . -B "$build" -G Ninja -DVEXIL_USE_ROOT=ON -DVEXIL_SHARED_DIR="$shared"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}"
bash tests/install/check-install.sh "$build" "$shared"
