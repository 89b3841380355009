#!/usr/bin/env bash
# check-deb.sh BUILD_DIR
# Makes the Debian package of the build (cpack -G DEB), checks it with
# Debian's lintian (no error and no warning but those its overrides give a
# reason for), checks that its dependencies, found from what it links and
# those of its Python module, are packages this machine has,
# unpacks it into a scratch root with dpkg -x and runs the vexil-dump there
# on the example: its documents match the build's own, compressed ones pass
# --validate, the schemas it carries pass Debian's python3-jsonschema on
# them, the man page and completion are there, and its Python module
# converts the example through its own vexil-dump.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "deb: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/package") > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$(find "$work/package" -maxdepth 1 -name 'vexil_*.deb' | head -n 1)"
[ -n "$deb" ] || fail "cpack made no vexil_*.deb"
depends="$(dpkg-deb -f "$deb" Depends)"
lintian --fail-on error,warning "$deb" > "$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian found errors or warnings"; }
depended="$(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/|.*//' | tr -d ' ')"
for needed in libc6 libstdc++6 zlib1g libzstd1 libxxhash0 python3 python3-numpy; do
  grep -qx "$needed" <<<"$depended" || fail "Depends lacks $needed: $depends"
done
# What apt-get install ./vexil_*.deb would fetch: each dependency is a package Debian has, installed here.
for package in $depended; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q "install ok installed" ||
    fail "the dependency $package is not a package installed here"
done

dpkg -x "$deb" "$work/root"
usr="$work/root/usr"
dump="$usr/bin/vexil-dump"
libdir="lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
for file in bin/vexil-dump include/VexilReader.h share/man/man1/vexil-dump.1.gz \
  share/bash-completion/completions/vexil-dump share/vexil/schema/spacepoints.schema.json \
  share/doc/vexil/copyright share/doc/vexil/changelog.gz "$libdir/librootio.so.0" "$libdir/libVexilReader.so.0"; do
  [ -f "$usr/$file" ] || fail "the package has no /usr/$file"
done
[ -n "$(find "$usr" -name VexilReaderConfig.cmake)" ] || fail "the package has no CMake package"
# The unpacked command runs on its own libraries, not the build's.
ldd "$dump" | grep -q "librootio.* => $work/root/" || fail "vexil-dump does not load the package's librootio: $(ldd "$dump")"

"$dump" --all "$build/example/example-event.root" -o "$work/documents" 2>"$work/all.log" || { cat "$work/all.log" >&2; fail "--all failed"; }
"$build/tools/vexil-dump/vexil-dump" --all "$build/example/example-event.root" -o "$work/expected" 2>/dev/null
diff -r "$work/expected" "$work/documents" >&2 || fail "the package's documents differ from the build's"
"$dump" --all "$build/example/example-event.root" -o "$work/compressed" --compress gzip 2>/dev/null
"$dump" --validate "$work/documents" "$work/compressed" 2>/dev/null || fail "--validate refused the package's documents"
/usr/bin/python3 "$here/../schema/check-documents.py" "$usr/share/vexil/schema" "$work/documents" ||
  fail "python3-jsonschema refused the documents against the package's schemas"
# The Python module, from the unpacked tree: on the package's libraries and its vexil-dump.
module="$(find "$usr/lib/python3/dist-packages/vexil" -name '_vexil*.so' | head -n 1)"
[ -n "$module" ] || fail "the package has no Python module in /usr/lib/python3/dist-packages/vexil"
ldd "$module" | grep -q "libVexilReader.* => $work/root/" || fail "the Python module does not load the package's libVexilReader: $(ldd "$module")"
PYTHONPATH="$usr/lib/python3/dist-packages" /usr/bin/python3 - "$build/example/example-event.root" "$work/python" "$dump" \
  "$work/expected" <<'PYTHON' || fail "the package's Python module does not convert the example as vexil-dump does"
import filecmp, json, os, sys, vexil
example, out, dump, expected = sys.argv[1:]
import vexil._convert
assert vexil._convert._command() == dump, vexil._convert._command()
event = vexil.Event(example)
assert event.document("vtx") == open(expected + "/vtx.json", "rb").read()
[record] = json.load(open(expected + "/summary.json", encoding="utf-8"))["events"]
assert event.summary == {k: v for k, v in record.items() if k not in ("name", "status")}, event.summary
assert vexil.convert(example, out, progress=False)["events"][0]["status"] == "converted"
# One input alone has its summary.json; a batch keeps it in index.json.
names = sorted(n for n in os.listdir(expected) if n != "summary.json")
assert sorted(os.listdir(out + "/example-event")) == names
assert filecmp.cmpfiles(out + "/example-event", expected, names, shallow=False)[0] == names
PYTHON
man -l "$usr/share/man/man1/vexil-dump.1.gz" 2>/dev/null | grep -q -- "--compress" || fail "the man page does not render"
echo "deb: $(basename "$deb") ($depends) unpacks and converts the example"
