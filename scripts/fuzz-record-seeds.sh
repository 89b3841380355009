#!/usr/bin/env bash
# Writes the seeds of the fuzz targets over what vexil-dump itself writes,
# from real outputs: each event file of EVENTS converted alone (its worker's
# report and its folder's summary.json) and all of them as one batch and as
# two shards (index.json, index.K.json), whose documents seed --validate.
# Usage: scripts/fuzz-record-seeds.sh VEXIL_DUMP EVENTS_FOLDER SEEDS_FOLDER
set -euo pipefail
dump=$1
events=$2
out=$3
rm -rf "$out"
mkdir -p "$out"/{worker_report,manifest,validate,work}
inputs=("$events"/*.root)
for input in "${inputs[@]}"; do
  name=$(basename "$input" .root)
  # As a batch's worker runs: the report on descriptor 3. A file the
  # converter refuses still gives a report of its errors.
  "$dump" --all "$input" -o "$out/work/alone-$name" --thumbnails -q --report-fd 3 \
    3>"$out/worker_report/$name.txt" >/dev/null 2>&1 || true
  "$dump" --all "$input" -o "$out/work/summary-$name" -q >/dev/null 2>&1 || true
done
"$dump" --all -q -j 2 --thumbnails -o "$out/work/batch" "${inputs[@]}" >/dev/null 2>&1 || true
for shard in 0/2 1/2; do
  "$dump" --all -q -j 2 --shard "$shard" -o "$out/work/shards" "${inputs[@]}" >/dev/null 2>&1 || true
done
"$dump" --merge-index "$out/work/shards" >/dev/null 2>&1 || true
n=0
while IFS= read -r -d '' file; do
  n=$((n + 1))
  case $(basename "$file") in
    index*.json|summary.json) cp "$file" "$out/manifest/$n.json" ;;
  esac
  # The validate target reads its first byte as the kind: 0, told from the content.
  { printf '\0'; cat "$file"; } >"$out/validate/$n.json"
done < <(find "$out/work" -name '*.json' -type f -print0)
rm -rf "$out/work"
