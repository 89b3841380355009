#!/usr/bin/env bash
# Installs Debian's packages for the project (Debian 12 and 13).
#   scripts/setup.sh          what building and converting need
#   scripts/setup.sh --tests  that and what the tests, the benchmarks and the
#                             fuzzers need (scripts/test.sh runs this one)
#   scripts/setup.sh --check [--tests]  only checks that apt knows every name
# Installing needs root, or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

tests=false
check=false
for argument in "$@"; do
  case $argument in
    --tests) tests=true ;;
    --check) check=true ;;
    *) echo "usage: scripts/setup.sh [--tests] [--check]" >&2; exit 2 ;;
  esac
done

packages=(build-essential cmake ninja-build pkg-config
  zlib1g-dev libdeflate-dev liblz4-dev liblzma-dev libzstd-dev libxxhash-dev
  libcli11-dev nlohmann-json3-dev libxrootd-client-dev libcurl4-openssl-dev
  # OpenSSL's libcrypto hashes the documents (SHA-256), cairo draws the
  # thumbnails with a DejaVu font, pybind11 builds the Python module, RE2
  # matches the schemas' patterns for --validate.
  libre2-dev libssl-dev libcairo2-dev libpng-dev libfreetype-dev fonts-dejavu-core
  pybind11-dev python3-dev python3-numpy)
# The viewer page's script is bundled with three.js from npm when the project builds.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
if $tests; then
  # xrootd-server and nginx-light serve files to the remote-input tests
  # (openssl makes the HTTPS test's certificates; python3 runs the remote
  # benchmark's delay proxy), and slurm-wlm and munge run the job-array
  # test, each in a folder of its own.
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev jq
    slurm-wlm munge xrootd-server nginx-light openssl python3 clang)
  # python3-jsonschema checks the document schemas independently, help2man
  # makes the man page, dpkg-dev's dpkg-shlibdeps finds the Debian package's
  # dependencies, man-db renders the page, curl fetches served compressed
  # documents as a browser does, lintian checks the Debian package.
  packages+=(python3-jsonschema help2man dpkg-dev man-db curl lintian)
  # clang-format checks the house style of the lines a change touches.
  packages+=(clang-format)
  # chromium shows the gallery page to its browser test; pytest, nbclient,
  # nbformat and ipykernel run the Python module's tests and notebook;
  # tqdm draws convert's progress bar there, and distributed's LocalCluster
  # runs convert on a cluster of worker processes.
  packages+=(chromium python3-pytest python3-nbclient python3-nbformat python3-ipykernel)
  packages+=(python3-tqdm python3-distributed)
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    echo "scripts/setup.sh: installing Debian's packages needs root; asking sudo" >&2
    sudo "$@"
  else
    echo "scripts/setup.sh: installing Debian's packages needs root: run it as root, or install sudo" >&2
    exit 1
  fi
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The fuzzers link clang's own runtime, whose package is named after the
# clang version: that of the clang installed, else of the one apt would install.
clang_runtime() {
  local major
  if command -v clang >/dev/null 2>&1; then
    major=$(clang -dumpversion | cut -d. -f1)
  else
    major=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  fi
  [ -n "$major" ] || { echo "scripts/setup.sh: apt knows no clang package; run apt-get update" >&2; exit 1; }
  echo "libclang-rt-$major-dev"
}

if $check; then
  $tests && packages+=("$(clang_runtime)")
  packages+=(nodejs npm)
  unknown=()
  for p in "${packages[@]}"; do
    apt-cache show --no-all-versions "$p" >/dev/null 2>&1 || unknown+=("$p")
  done
  if [ ${#unknown[@]} -gt 0 ]; then
    echo "scripts/setup.sh: apt knows no package ${unknown[*]} (after apt-get update)" >&2
    exit 1
  fi
  echo "scripts/setup.sh: apt knows all ${#packages[@]} packages"
  exit 0
fi

updated=false
wanted=0
installing=()
install_missing() {
  local missing=() p
  wanted=$((wanted + $#))
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return
  installing+=("${missing[@]}")
  echo "scripts/setup.sh: installing ${missing[*]}"
  if ! $updated; then
    as_root apt-get update -qq
    updated=true
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}
install_missing "${packages[@]}"
# three.js, a zstd decoder and esbuild for the viewer page (a machine may
# carry its own Node.js build, which brings npm and conflicts with Debian's npm).
if [ ! -d tools/vexil-dump/gallery/viewer/node_modules/three ]; then
  (cd tools/vexil-dump/gallery/viewer && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
if $tests; then
  install_missing "$(clang_runtime)"
  # The independent reader that checks the files rootio writes.
  if [ ! -d tests/jsroot/node_modules/jsroot ]; then
    (cd tests/jsroot && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  fi
  # playwright-core drives Debian's chromium for the gallery's browser test.
  if [ ! -d tests/gallery/node_modules/playwright-core ]; then
    (cd tests/gallery && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  fi
fi
if [ ${#installing[@]} -eq 0 ]; then
  echo "scripts/setup.sh: all $wanted Debian packages are installed already"
else
  echo "scripts/setup.sh: installed ${#installing[@]} of $wanted Debian packages"
fi
