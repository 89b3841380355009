#!/usr/bin/env bash
# check-root-selection.sh SOURCE_DIR SHARED_DIR
# Configures the project with each VEXIL_USE_ROOT value against each kind of
# ROOT a machine may have (none, a ROOT 6 root-config without its CMake
# package, the real ROOT 5.34 in SHARED_DIR/root-5.34) and checks what the
# configure step chose, or that it stopped and said why.
set -euo pipefail
source=$1
shared=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A root-config of a ROOT 6 whose CMake package is not to be found.
mkdir -p "$work/root6/bin"
printf '#!/bin/sh\necho 6.30/02\n' > "$work/root6/bin/root-config"
chmod +x "$work/root6/bin/root-config"
root5=$shared/root-5.34/bin/root-config
# A PATH with no root-config on it.
bare_path=/usr/local/bin:/usr/bin:/bin

# CASE NAME|VEXIL_USE_ROOT|ROOT_CONFIG (none: not given)|PATH prefix|EXPECTED status|EXPECTED line
cases=(
   "AUTO without ROOT builds on rootio|AUTO|none||0|VexilReader builds against rootio"
   "ON without ROOT stops|ON|none||1|VEXIL_USE_ROOT is ON but no ROOT was found"
   "ON with a ROOT 6 root-config alone stops|ON|$work/root6/bin/root-config||1|ROOT 6 is found through its CMake package"
   "AUTO with a ROOT 6 root-config alone builds on rootio|AUTO|none|$work/root6/bin|0|VexilReader builds against rootio"
   "ON with root-config of ROOT 5 named|ON|$root5||0|VexilReader builds against real ROOT 5.34.30"
   "AUTO with ROOT 5's root-config on PATH|AUTO|none|$shared/root-5.34/bin|0|VexilReader builds against real ROOT 5.34.30"
   "OFF with ROOT 5's root-config on PATH builds on rootio|OFF|none|$shared/root-5.34/bin|0|VexilReader builds against rootio"
)
failed=0
for entry in "${cases[@]}"; do
   IFS='|' read -r name use config prefix expected_status expected_line <<< "$entry"
   options=(-DVEXIL_USE_ROOT="$use" -DVEXIL_BUILD_TESTS=OFF -DVEXIL_BUILD_BENCHMARKS=OFF -DVEXIL_BUILD_PYTHON=OFF)
   [[ $config == none ]] || options+=(-DROOT_CONFIG="$config")
   rm -rf "$work/build"
   status=0
   env -u ROOTSYS PATH="${prefix:+$prefix:}$bare_path" \
      cmake -S "$source" -B "$work/build" -G Ninja "${options[@]}" > "$work/configure.log" 2>&1 || status=$?
   said=$(tr '\n' ' ' < "$work/configure.log" | tr -s ' ')
   if [[ $status == "$expected_status" && $said == *"$expected_line"* ]]; then
      continue
   fi
   echo "FAIL: $name: exit status $status (expected $expected_status), without \"$expected_line\" in:"
   sed 's/^/  /' "$work/configure.log" | tail -n 15
   failed=1
done
exit $failed
