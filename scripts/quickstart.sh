#!/usr/bin/env bash
# From a fresh Debian 12 or 13 machine to the example event's documents:
# installs what building and converting need (scripts/setup.sh), builds
# everything in build/, converts the bundled example with vexil-dump --all
# and says where its documents are. Run again, it rebuilds what changed and
# writes the documents afresh. CMAKE_BUILD_PARALLEL_LEVEL limits the build's
# parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build
example=build/example/example-event.root
documents=build/example/documents
build/tools/vexil-dump/vexil-dump --all "$example" -o "$documents"
echo
echo "The example's documents are in $PWD/$documents:"
ls "$documents"
echo "vexil-dump is build/tools/vexil-dump/vexil-dump; docs/glossary.md says what each document holds."
