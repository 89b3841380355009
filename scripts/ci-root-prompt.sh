#!/usr/bin/env bash
# The library at a real ROOT prompt: installs the ROOT build that
# scripts/ci-real-root.sh made (libVexilReader with its rootcint dictionary,
# by default on ROOT 5.34 in ../shared/root-5.34) into a fresh prefix (whose
# libraries tests/install/check-install.sh has checked), drives it from
# root.exe through a macro and through lines typed at the prompt, and checks every
# document of the shared chain file byte for byte, and what the session
# prints on standard output.
# Usage: scripts/ci-root-prompt.sh [BUILD_DIR]   (default build-real-root)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-real-root}
. scripts/root-environment.sh
shared=$(cd "${VEXIL_SHARED_DIR:-../shared}" && pwd)
chain=$shared/rootfiles/chain-event-root-5.34.root
documents=$shared/rootfiles/chain-event-root-5.34.documents

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
library=$(find "$work/prefix" -name libVexilReader.so | head -n 1)
export LD_LIBRARY_PATH="$(dirname "$library"):$LD_LIBRARY_PATH"
passed=0
failed=0
check() { # NAME COMMAND...: one result line per check
  local name=$1
  shift
  if "$@" > "$work/check.log" 2>&1; then
    passed=$((passed + 1))
    echo "PASS: $name"
  else
    failed=$((failed + 1))
    echo "FAIL: $name"
    sed 's/^/  /' "$work/check.log"
  fi
}
# The space-point document of an option outside the table: the truth
# document's arrays emptied, the option as its type.
wrong_option_document() {
  sed -E -e 's/^("[a-z_]+":)\[.*\](,?)$/\1[]\2/' -e "s/^\"type\":\"truth\",\$/\"type\":\"$1\",/" \
    "$documents/spacepoints-truth.json"
}
run_root() { # NAME ROOT.EXE-ARGUMENTS...: root.exe's standard streams go to NAME.stdout and NAME.stderr
  local name=$1 status=0
  shift
  timeout 300 "$ROOTSYS/bin/root.exe" "$@" > "$work/$name.stdout" 2> "$work/$name.stderr" || status=$?
  check "$name: root.exe ends with exit status 0 (it gave $status)" test "$status" = 0
  [ "$status" = 0 ] || sed 's/^/  /' "$work/$name.stderr"
}

# The macro: each dump on its own reader, then several on one reader.
mkdir "$work/macro"
run_root macro -b -q -l "$PWD/tests/real-root/prompt/DumpsAtThePrompt.C(\"$chain\", \"$work/macro/\")" < /dev/null
for expected in "$documents"/*.json; do
  check "macro: $(basename "$expected")" cmp "$work/macro/$(basename "$expected")" "$expected"
done
wrong_option_document Truth > "$work/wrong-option.json"
check "macro: the document of the wrong option Truth" cmp "$work/macro/wrong-option.json" "$work/wrong-option.json"
cat "$documents/spacepoints-rec_charge_cell.json" "$documents/spacepoints-deblob.json" \
  "$documents/DumpMC.json" "$documents/DumpMC.json" "$documents/DumpOp.json" \
  "$documents/DumpVtx.json" "$documents/DumpDeadArea.json" > "$work/several.json"
check "macro: several dumps on one reader follow one another" cmp "$work/macro/several.json" "$work/several.json"
# After root.exe's own "Processing" line: the warning, then what the
# dictionary made known.
cat > "$work/macro.expected" << 'END'
WARNING: Wrong option: Truth
MAX_TRACKS 30000
VexilReader new 1 new[] 1
members rootFile jsonFile mc_Ntrack mc_id mc_pdg mc_process mc_mother mc_startXYZT mc_endXYZT mc_startMomentum mc_endMomentum mc_daughters trackIndex motherSlots daughterSlots siblingSlots pdgDatabase
vector<vector<int> > proxy 1
vector<int> proxy 1
map<int,int> proxy 1
END
sed -e '1{/^$/d}' -e '/^Processing .*\.\.\.$/d' "$work/macro.stdout" > "$work/macro.printed"
check "macro: standard output" diff "$work/macro.expected" "$work/macro.printed"

# Lines typed at the prompt, one reader on the stack until .q.
run_root typed -b -l << END
gSystem->Load("libVexilReader")
VexilReader r("$chain", "$work/typed.json")
r.DumpMC()
r.DumpSpacePoints("rec")
r.DumpVtx()
.q
END
{ cat "$documents/DumpMC.json"; wrong_option_document rec; cat "$documents/DumpVtx.json"; } > "$work/typed.expected"
check "typed: the documents of one reader follow one another" cmp "$work/typed.json" "$work/typed.expected"
printf '(int)0\nWARNING: Wrong option: rec\n' > "$work/typed.stdout.expected"
check "typed: standard output" diff "$work/typed.stdout.expected" "$work/typed.stdout"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
