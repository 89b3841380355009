#!/usr/bin/env bash
# check-install.sh BUILD_DIR SHARED_DIR
# Installs the build into a fresh prefix, builds a separate project against
# it with find_package(VexilReader), and checks its vertex document of the
# shared chain file byte for byte, that rootio's remote-source modules are
# installed beside it and load, and that the installed vexil-dump writes
# every document of the shared chain file byte for byte. In a ROOT build
# (one that installs libVexilReaderRootio), the installed libVexilReader
# must need ROOT's libraries, and nothing installed may need both ROOT's and
# rootio's, whose classes share names.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
shared="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
# rootio loads its remote sources from modules in the folder rootio/ beside itself: each one built is installed there.
lib="$(dirname "$(find "$work/prefix" -name 'librootio.so' | head -n 1)")"
# The installed command must load each one: a URL of its kind to a closed
# port on this machine fails to connect, not for want of the module.
for module in "$build"/rootio/rootio/librootio-*.so; do
  [ -e "$module" ] || continue
  name="$(basename "$module")"
  [ -f "$lib/rootio/$name" ] || { echo "install: $name is not installed in rootio/ beside librootio.so" >&2; exit 1; }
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
# The installed command's documents of the shared chain file.
documents="$shared/rootfiles/chain-event-root-5.34.documents"
"$work/prefix/bin/vexil-dump" --all "$shared/rootfiles/chain-event-root-5.34.root" -o "$work/all" > "$work/all.log" 2>&1
for pair in truth:spacepoints-truth rec_simple:spacepoints-rec_simple rec_charge_blob:spacepoints-rec_charge_blob \
   rec_charge_cell:spacepoints-rec_charge_cell cluster:spacepoints-cluster vtx:DumpVtx op:DumpOp \
   deadarea:DumpDeadArea mc:DumpMC; do
   cmp "$work/all/${pair%%:*}.json" "$documents/${pair#*:}.json"
done
echo "install: the installed vexil-dump writes the shared chain file's documents byte for byte"
needs() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
while IFS= read -r -d '' file; do
   needed=$(needs "$file" 2> /dev/null) || continue
   if [[ $needed == *librootio.so* && $needed == *libCore.so* ]]; then
      echo "install: ${file#"$work/prefix/"} needs both rootio and ROOT's libCore" >&2
      exit 1
   fi
done < <(find "$work/prefix" -type f \( -name '*.so*' -o -path '*/bin/*' \) -print0)
if [[ -n $(find "$work/prefix" -name 'libVexilReaderRootio.so*' -print -quit) ]]; then
   library=$(find "$work/prefix" -name 'libVexilReader.so' | head -n 1)
   for root_library in libCore.so libRIO.so libTree.so; do
      if ! needs "$library" | grep -qx "$root_library"; then
         echo "install: the ROOT build's ${library#"$work/prefix/"} does not need ROOT's $root_library" >&2
         exit 1
      fi
   done
   for program in "$work/prefix/bin/vexil-dump" $(find "$work/prefix" -name '_vexil*.so'); do
      if ! needs "$program" | grep -qx 'libVexilReaderRootio.so.[0-9]*'; then
         echo "install: the ROOT build's ${program#"$work/prefix/"} does not read through libVexilReaderRootio" >&2
         exit 1
      fi
   done
   echo "install: libVexilReader needs ROOT's libraries; vexil-dump and the Python module read through rootio"
fi
# The installed Python module, where the build made one, writes the same document.
package=$(find "$work/prefix" -name '_vexil*.so' -print -quit)
if [[ -n $package ]]; then
   PYTHONPATH=$(dirname "$(dirname "$package")") /usr/bin/python3 -c '
import sys, vexil
sys.stdout.buffer.write(vexil.Event(sys.argv[1]).document("vtx"))' "$shared/rootfiles/chain-event-root-5.34.root" > "$work/python-vtx.json"
   cmp "$work/python-vtx.json" "$documents/DumpVtx.json"
   echo "install: the installed Python module writes the vertex document byte for byte"
fi
cmake -S "$here/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/configure.log"
cmake --build "$work/consumer" > "$work/build.log"
"$work/consumer/consumer" "$shared/rootfiles/chain-event-root-5.34.root" "$work/vtx.json"
cmp "$work/vtx.json" "$shared/rootfiles/chain-event-root-5.34.documents/DumpVtx.json"
echo "install: the installed package builds a consumer whose document matches"
