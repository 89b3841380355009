#!/usr/bin/env bash
# Installs what the tests need, builds everything in build/ and runs every
# test there: the unit tests, the shared-file checks, the JSROOT checks, the
# command's tests, the remote-input and Slurm tests.
# The tests read the shared files: ../shared, or the folder VEXIL_SHARED_DIR
# names. CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL limit the build's
# and the tests' parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

shared=${VEXIL_SHARED_DIR:-../shared}
if [ ! -d "$shared/rootfiles" ] || [ ! -f "$shared/pdg-names.tsv" ]; then
  echo "scripts/test.sh: the tests read the shared files (rootfiles/, pdg-names.tsv), and $shared has none;" \
    "put them beside the project as ../shared or set VEXIL_SHARED_DIR to their folder" >&2
  exit 1
fi
shared=$(cd "$shared" && pwd)

bash scripts/setup.sh --tests
cmake -S . -B build -G Ninja -DVEXIL_SHARED_DIR="$shared"
cmake --build build
# Every test's temporary files go into one folder, removed when the run ends,
# also those of a test stopped at its time limit.
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/vexil-tests-XXXXXX")
export TMPDIR
# Open to every user, as /tmp is: tests run servers and vexil-dump as others.
chmod 1777 "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT
# The command keeps its inputs' key in the user's state folder: the tests' own.
export XDG_STATE_HOME="$TMPDIR/state"
ctest --test-dir build --output-on-failure --no-tests=error -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}"
