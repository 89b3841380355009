#!/usr/bin/env bash
# The house style (.clang-format) on the lines of C and C++ files that a
# change touches: every added or changed line since BASE, committed or not,
# must be as clang-format writes it. Lines a change leaves alone are not
# checked, so a file can be brought to the style one change at a time.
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

status=0
checked=0
while IFS= read -r -d '' file; do
   [ -f "$file" ] || continue
   # The added lines' ranges, from the hunk heads of a diff without context.
   ranges=()
   while read -r start count; do
      [ "$count" = 0 ] && continue
      ranges+=("--lines=$start:$((start + count - 1))")
   done < <(git diff -U0 "$base" -- "$file" | sed -nE 's/^@@ -[0-9,]+ \+([0-9]+)(,([0-9]+))? @@.*/\1 \3/p' |
      awk '{ print $1, ($2 == "" ? 1 : $2) }')
   [ ${#ranges[@]} -gt 0 ] || continue
   checked=$((checked + 1))
   clang-format --dry-run -Werror "${ranges[@]}" "$file" || status=1
done < <(git diff -z --name-only --diff-filter=ACMR "$base" -- '*.h' '*.hpp' '*.c' '*.cc' '*.cpp' '*.cxx' '*.C')
if [ $status = 0 ]; then
   echo "check-format: the changed lines of $checked C/C++ files since $base follow .clang-format"
else
   echo "check-format: clang-format would write the lines above otherwise (clang-format -i --lines=A:B FILE fixes them)" >&2
fi
exit $status
