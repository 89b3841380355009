#!/usr/bin/env bash
# in-scratch-folder.sh COMMAND [ARG...]
# Runs the command with SCRATCH_DIR set to a new folder of its own, and
# removes that folder however the command ends (a crash included).
set -u
dir="$(mktemp -d "${TMPDIR:-/tmp}/rootio-scratch-XXXXXX")" || exit 2
trap 'rm -rf "$dir"' EXIT
trap 'exit 143' TERM INT
SCRATCH_DIR="$dir" "$@"
