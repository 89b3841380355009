#!/usr/bin/env bash
# check-time-limits.sh CTEST BUILD_DIR
# Fails, naming them, when tests of the build have no TIMEOUT property: a
# test without one that hangs holds the whole run.
set -euo pipefail
unlimited=$("$1" --test-dir "$2" --show-only=json-v1 |
  jq -r '.tests[] | select([.properties[]?.name] | index("TIMEOUT") | not) | .name')
if [ -n "$unlimited" ]; then
  echo "tests without a time limit (TIMEOUT):"
  echo "$unlimited"
  exit 1
fi
echo "every test has a time limit"
