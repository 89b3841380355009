#!/usr/bin/env bash
# Installs what the project needs to build and test on a fresh Debian machine.
# xrootd-server and nginx-light serve files to the remote-input tests, which
# start them on 127.0.0.1 in their own folders.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  zlib1g-dev libdeflate-dev liblz4-dev liblzma-dev libzstd-dev libxxhash-dev
  libcli11-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  slurm-wlm munge jq
  libxrootd-client-dev libcurl4-openssl-dev
  xrootd-server nginx-light
  # Documents, schemas and the package: python3-jsonschema checks the
  # schemas independently, help2man makes the man page, dpkg-dev's
  # dpkg-shlibdeps finds the package's dependencies, man-db renders the page,
  # curl fetches served compressed documents as a browser does.
  python3-jsonschema help2man dpkg-dev man-db curl)
# A machine may carry its own Node.js build, which brings npm and conflicts
# with Debian's npm package.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

# The independent reader that checks the files rootio writes.
if [ ! -d tests/jsroot/node_modules/jsroot ]; then
  (cd tests/jsroot && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
