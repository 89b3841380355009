#!/usr/bin/env bash
# A job array that converts a production with vexil-dump: each task takes
# the inputs at its position modulo the number of tasks in the sorted list,
# writes their documents into OUTDIR/<name>/ and its record into
# OUTDIR/index.<task>.json; `vexil-dump --merge-index OUTDIR` joins them.
#
#   sbatch --array=0-15 --cpus-per-task=8 scripts/slurm/convert.sbatch LIST OUTDIR [vexil-dump options]
#
# LIST holds one input a line, OUTDIR is on a file system every node sees.
# Each task runs one conversion per CPU it was given. Running the same array
# again converts only what is not complete yet. VEXIL_DUMP names the
# program when it is not on PATH.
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
# The array's tasks are numbered from its first id by its step: 0..count-1.
task=$(((SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN) / ${SLURM_ARRAY_TASK_STEP:-1}))
exec "${VEXIL_DUMP:-vexil-dump}" --all --from "$list" -o "$outdir" \
  --shard "$task/$SLURM_ARRAY_TASK_COUNT" -j "${SLURM_CPUS_PER_TASK:-1}" "$@"
