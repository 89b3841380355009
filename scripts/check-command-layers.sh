#!/usr/bin/env bash
# Checks that each folder of vexil-dump includes only the folders before it
# in the list of layers here, so no folders include each other in a circle;
# that every header of the command is included by its folder's name
# ("record/Manifest.h"); and that main.cxx, above them all, is no folder's.
# Usage: check-command-layers.sh [vexil-dump folder]
set -euo pipefail
root=${1:-$(dirname "$0")/../tools/vexil-dump}

# The lowest first: what the command says; delivering a document; checking
# one; the output folder's bookkeeping; one input's conversion; the
# folder's page; many inputs in workers; the command line read into a mode.
layers=(console output validation record conversion gallery batch command)
declare -A below=()
for ((i = 0; i < ${#layers[@]}; ++i)); do below[${layers[i]}]="${layers[*]:0:i}"; done
folders=" ${layers[*]} "

declare -A folderOf=()
for header in "$root"/*/*.h; do
   folderOf[$(basename "$header")]=$(basename "$(dirname "$header")")
done

status=0
check() { # file, its folder (empty: main), the allowed folders
   local file=$1 folder=$2 allowed=$3
   while IFS=: read -r line include; do
      other=${include%%/*}
      if [[ $include != */* ]]; then
         if [[ -n ${folderOf[$include]+set} ]]; then
            echo "${file#"$root"/}:$line: include ${folderOf[$include]}/$include by its folder's name"
            status=1
         fi
         continue
      fi
      [[ $folders != *" $other "* || $other == "$folder" ]] && continue
      if [[ " $allowed " != *" $other "* ]]; then
         echo "${file#"$root"/}:$line: the $folder folder includes $include"
         status=1
      fi
   done < <(grep -HnoP '^\s*#\s*include\s+"\K[^"]+' "$file" | cut -d: -f2- || true)
}

for dir in "$root"/*/; do
   folder=$(basename "$dir")
   if [[ -z ${below[$folder]+set} ]]; then
      echo "tools/vexil-dump/$folder is no folder this check knows: add it to $0"
      status=1
      continue
   fi
   for file in "$dir"*; do
      [[ -f $file ]] && check "$file" "$folder" "${below[$folder]}"
   done
done
check "$root/main.cxx" main "${layers[*]}"
exit $status
