#!/usr/bin/env bash
# The house style (.clang-format) on the lines of C and C++ files that a
# change touches: every added or changed line since BASE, committed or not,
# must be as clang-format writes it (files git does not track yet are not
# seen: add them first). Lines a change leaves alone are not checked, so a
# file can be brought to the style one change at a time.
# BASE is the argument, else the commit before HEAD (in CI's clean clone of a
# merge, the previous main); with no commit before HEAD (a first or shallow
# commit), the uncommitted change against HEAD.
# Usage: scripts/check-format.sh [BASE]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
   base=$1
elif git rev-parse --verify -q 'HEAD~1^{commit}' > /dev/null; then
   base=HEAD~1
else
   echo "check-format: HEAD has no parent here; checking the uncommitted change against HEAD"
   base=HEAD
fi
command -v clang-format > /dev/null || {
   echo "check-format: clang-format not found (bash scripts/setup.sh --tests installs it)" >&2
   exit 1
}

# FILE START COUNT for each run of added lines, from one diff without
# context; a moved file counts only the lines changed in the move.
hunks=$(git diff -U0 -M --diff-filter=ACMR --no-color "$base" -- '*.h' '*.hpp' '*.c' '*.cc' '*.cpp' '*.cxx' '*.C' |
   awk '/^\+\+\+ b\// { file = substr($0, 7) }
        /^@@ / { split($3, added, ","); count = (added[2] == "" ? 1 : added[2])
                 if (count > 0) print file, substr(added[1], 2), count }')
status=0
checked=0
for file in $(awk '{ print $1 }' <<< "$hunks" | sort -u); do
   [ -f "$file" ] || continue
   ranges=()
   while read -r _ first count; do
      ranges+=("--lines=$first:$((first + count - 1))")
   done < <(awk -v file="$file" '$1 == file' <<< "$hunks")
   checked=$((checked + 1))
   clang-format --dry-run -Werror "${ranges[@]}" "$file" || status=1
done
if [ $status = 0 ]; then
   echo "check-format: the changed lines of $checked C/C++ files since $base follow .clang-format"
else
   echo "check-format: clang-format would write the lines above otherwise (clang-format -i --lines=A:B FILE fixes them)" >&2
fi
exit $status
