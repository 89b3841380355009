#!/usr/bin/env bash
# A job array that converts a production with vexil-dump: each task takes
# the inputs at its position modulo the number of tasks in the sorted list,
# writes their documents into OUTDIR/<name>/ and its record into
# OUTDIR/index.<task>.json; `vexil-dump --merge-index OUTDIR` joins them.
#
#   sbatch --array=0-15 --cpus-per-task=8 scripts/slurm/convert.sbatch LIST OUTDIR [vexil-dump options]
#
# LIST holds one input a line, OUTDIR is on a file system every node sees.
# Each task runs one conversion per CPU it was given. Task K converts shard
# K: the array's ids are the shards, 0 to N-1. N is the array's size at its
# first run, kept in OUTDIR/.vexil-dump.shards, so resubmitting some tasks
# (--array=1,3) converts those same shards; a new split needs a new OUTDIR.
# Running the same array again converts only what is not complete yet.
# VEXIL_DUMP names the program when it is not on PATH.
#SBATCH --job-name=vexil-dump
#SBATCH --cpus-per-task=4
set -euo pipefail

if [ $# -lt 2 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=0-N scripts/slurm/convert.sbatch LIST OUTDIR [vexil-dump options]" >&2
  exit 2
fi
list=$1
outdir=$2
shift 2
task=$SLURM_ARRAY_TASK_ID
# The first task to get here records the count; link(2) makes that atomic,
# so every task of the first run, and every later one, reads the same.
mkdir -p "$outdir"
shards_file="$outdir/.vexil-dump.shards"
if [ ! -e "$shards_file" ]; then
  if [ "$SLURM_ARRAY_TASK_MIN" -ne 0 ] || [ "${SLURM_ARRAY_TASK_STEP:-1}" -ne 1 ] ||
    [ "$SLURM_ARRAY_TASK_COUNT" -ne $((SLURM_ARRAY_TASK_MAX + 1)) ]; then
    echo "convert.sbatch: the first run of $outdir takes --array=0-N (all of 0 to N-1), not ids from $SLURM_ARRAY_TASK_MIN to $SLURM_ARRAY_TASK_MAX" >&2
    exit 2
  fi
  echo "$SLURM_ARRAY_TASK_COUNT" >"$shards_file.$SLURM_JOB_ID.$task"
  ln "$shards_file.$SLURM_JOB_ID.$task" "$shards_file" 2>/dev/null || true
  rm -f "$shards_file.$SLURM_JOB_ID.$task"
fi
shards=$(cat "$shards_file")
if ! [[ "$shards" =~ ^[1-9][0-9]*$ ]] || [ "$task" -ge "$shards" ]; then
  echo "convert.sbatch: task $task is not one of the $shards shards of $outdir ($shards_file)" >&2
  exit 2
fi
exec "${VEXIL_DUMP:-vexil-dump}" --all --from "$list" -o "$outdir" \
  --shard "$task/$shards" -j "${SLURM_CPUS_PER_TASK:-1}" "$@"
