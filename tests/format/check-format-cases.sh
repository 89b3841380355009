#!/usr/bin/env bash
# Each case makes a commit on a small repository that holds the house style
# and a C++ file not yet in it, then runs the format check against the commit
# before: a new or changed line off the style must fail the check naming its
# file and line; lines the change leaves alone, deleted lines and files that
# are not C++ must not.
# Usage: check-format-cases.sh CHECK_SCRIPT CLANG_FORMAT_FILE
set -euo pipefail
check=$1
style=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An old file off the style in two places (lines 3 and 6).
old_file='#include <string>

int Twice(int x) { return  2*x; }

int Thrice(int x)
{  return 3 * x; }
'
# CASE NAME|FILE|LINE NUMBER TO REPLACE (0: append, -N: delete line N,
# moved: move the old file to FILE, moved+append: and append)|NEW LINE|EXPECTED (pass, or FILE:LINE)
cases=(
   'a new line off the style|core/Math.cxx|0|int Half(int x) {return x/2;}|core/Math.cxx:7'
   'a changed line off the style|core/Math.cxx|5|int Thrice(int  y)|core/Math.cxx:5'
   'a new line in the style, old lines off it|core/Math.cxx|0|int Half(int x) { return x / 2; }|pass'
   'a new header off the style|core/Half.h|0|inline int Half(int x){return x/2;}|core/Half.h:1'
   'a file that is not C++|notes.txt|0|int  Half(int x){return x/2;}|pass'
   'a deleted line|core/Math.cxx|-3||pass'
   'a moved file|core/Moved.cxx|moved||pass'
   'a moved file with a new line off the style|core/Moved.cxx|moved+append|int Half(int x) {return x/2;}|core/Moved.cxx:7'
)
failed=0
for entry in "${cases[@]}"; do
   IFS='|' read -r name file line content expected <<< "$entry"
   repo=$work/repo
   rm -rf "$repo"
   mkdir -p "$repo/scripts" "$repo/core"
   cp "$check" "$repo/scripts/check-format.sh"
   cp "$style" "$repo/.clang-format"
   printf '%s' "$old_file" > "$repo/core/Math.cxx"
   git -C "$repo" init -q
   git -C "$repo" add -A
   git -C "$repo" -c user.name=t -c user.email=t@t commit -qm before
   target=$repo/$file
   if [[ $line == moved* ]]; then
      git -C "$repo" mv core/Math.cxx "$file"
      [[ $line == moved+append ]] && printf '%s\n' "$content" >> "$target"
   elif [[ $line == 0 ]]; then
      printf '%s\n' "$content" >> "$target"
   elif [[ $line == -* ]]; then
      sed -i "${line#-}d" "$target"
   else
      sed -i "${line}c\\$content" "$target"
   fi
   git -C "$repo" add -A
   git -C "$repo" -c user.name=t -c user.email=t@t commit -qm change
   status=0
   said=$(bash "$repo/scripts/check-format.sh" 2>&1) || status=$?
   if [[ $expected == pass ]]; then
      [[ $status == 0 ]] && continue
   elif [[ $status != 0 && $said == *"$expected:"* ]]; then
      continue
   fi
   echo "FAIL: $name: exit status $status, said: $said"
   failed=1
done
exit $failed
