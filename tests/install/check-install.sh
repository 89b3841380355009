#!/usr/bin/env bash
# check-install.sh BUILD_DIR SHARED_DIR
# Installs the build into a fresh prefix, builds a separate project against
# it with find_package(VexilReader), and checks its vertex document of the
# shared chain file byte for byte, and that rootio's remote-source modules
# are installed beside it and load.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
shared="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
# rootio loads its remote sources from modules beside itself: each one built is installed there.
lib="$(dirname "$(find "$work/prefix" -name 'librootio.so' | head -n 1)")"
# The installed command must load each one: a URL of its kind to a closed
# port on this machine fails to connect, not for want of the module.
for module in "$build"/rootio/librootio-*.so; do
  [ -e "$module" ] || continue
  name="$(basename "$module")"
  [ -f "$lib/$name" ] || { echo "install: $name is not installed beside librootio.so" >&2; exit 1; }
  case "$name" in
    librootio-http.so) url=http://127.0.0.1:1/event.root ;;
    librootio-xrootd.so) url=root://127.0.0.1:1//event.root ;;
    *) echo "install: no URL to try $name with" >&2; exit 1 ;;
  esac
  said="$(VEXIL_NET_TIMEOUT=1 LD_LIBRARY_PATH="$lib" "$work/prefix/bin/vexil-dump" -d vtx "$url" -o "$work/remote.json" 2>&1 || true)"
  if [[ $said == *"cannot read"* || $said != *"cannot open $url"* ]]; then
    echo "install: the installed vexil-dump did not load $name: $said" >&2
    exit 1
  fi
done
cmake -S "$here/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/configure.log"
cmake --build "$work/consumer" > "$work/build.log"
"$work/consumer/consumer" "$shared/rootfiles/chain-event-root-5.34.root" "$work/vtx.json"
cmp "$work/vtx.json" "$shared/rootfiles/chain-event-root-5.34.documents/DumpVtx.json"
echo "install: the installed package builds a consumer whose document matches"
