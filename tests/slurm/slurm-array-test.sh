#!/usr/bin/env bash
# Runs scripts/slurm/convert.sbatch as a job array on a real Slurm: a private
# munged, slurmctld and slurmd on this machine, every file of theirs in a
# temporary folder, ports on 127.0.0.1 that nothing else holds. Converts a
# few hundred small events, checks every document against the one the
# library writes for its file alone and the merged manifest, and
# stops the daemons by their process ids.
# The documents expected of each event are written by the library's own
# dumps in the one process that writes the events.
#
#   ctest --test-dir build -R slurm_job_array --output-on-failure
#   slurm-array-test.sh BUILD_DIR
#   slurm-array-test.sh VEXIL_DUMP WRITE_EVENTS SBATCH_SCRIPT
#
# It runs as root (the daemons run as root here). Exit 77 (a skip) when this
# machine cannot run it, with the reason.
set -uo pipefail

case $# in
  1)
    vexil_dump=$(realpath "$1/tools/vexil-dump/vexil-dump")
    write_events=$(realpath "$1/tests/cli/write-events")
    sbatch_script=$(realpath "$(dirname "$0")/../../scripts/slurm/convert.sbatch")
    ;;
  3)
    vexil_dump=$(realpath "$1")
    write_events=$(realpath "$2")
    sbatch_script=$(realpath "$3")
    ;;
  *)
    echo "usage: $0 BUILD_DIR | VEXIL_DUMP WRITE_EVENTS SBATCH_SCRIPT (as root)" >&2
    exit 2
    ;;
esac
for program in "$vexil_dump" "$write_events"; do
  [ -x "$program" ] || { echo "$program is not built (cmake --build BUILD_DIR)" >&2; exit 2; }
done
events=${SLURM_TEST_EVENTS:-300}
tasks=4
cpus=$(($(nproc) >= 8 ? 2 : 1))

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; show_logs; exit 1; }

for tool in munged mungekey slurmctld slurmd sbatch sinfo jq; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh --tests installs slurm-wlm, munge and jq)"
done
[ "$(id -u)" -eq 0 ] || skip "the daemons run as root here (SlurmUser=root); run as root"

# Under the temporary folder the caller (ctest) gives, like every file of the test.
work=$(mktemp -d "${TMPDIR:-/tmp}/vexil-slurm-test.XXXXXX")
chmod 0755 "$work"
daemons=()
show_logs() {
  for log in "$work"/*.log "$work"/logs/*; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }
  done
}
stop_daemons() {
  local pid
  for pid in "${daemons[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${daemons[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  daemons=()
}
# A job array still running when the test ends (it failed or timed out) is
# cancelled by its id before its daemons stop, so no task outlives them.
array_job=""
array_gone() { [ -z "$(squeue -h -j "$array_job" 2>/dev/null)" ]; }
cancel_array() {
  array_job=$(head -n 1 "$work/logs/sbatch.out" 2>/dev/null)
  [[ "$array_job" =~ ^[0-9]+$ ]] || return 0
  array_gone && return 0
  scancel "$array_job"
  wait_for 20 array_gone
}
finish() {
  local status=$?
  [ ${#daemons[@]} -gt 0 ] && cancel_array
  stop_daemons
  # A failure has shown the daemons' logs already; nothing is kept.
  rm -rf "$work"
}
trap finish EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

# A TCP port of 127.0.0.1 nothing listens on.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  return 1
}

# munge: its own key, socket, pid, seed and log files.
mkdir -m 0755 "$work/munge" "$work/logs"
mungekey --create --keyfile="$work/munge/munge.key" || skip "mungekey cannot create a key"
socket="$work/munge/munge.socket"
munged --foreground --socket="$socket" --key-file="$work/munge/munge.key" --pid-file="$work/munge/munged.pid" \
  --seed-file="$work/munge/munged.seed" --log-file="$work/munged.log" >"$work/logs/munged.out" 2>&1 &
daemons+=($!)
wait_for 20 test -S "$socket" || { show_logs; skip "munged does not start here"; }

host=$(hostname -s)
# The node as slurmd finds this machine, so it does not drain it for lacking CPUs.
hardware=$(slurmd -C | head -n 1 | sed -e 's/ RealMemory=[0-9]*//' -e 's/^NodeName=[^ ]* //')
ctld_port=$(free_port) && slurmd_port=$(free_port) || skip "no free port on 127.0.0.1"
mkdir -p "$work/state" "$work/spool" "$work/inputs" "$work/out" "$work/expected"
conf="$work/slurm.conf"
cat >"$conf" <<CONF
ClusterName=vexiltest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
PlugStackConfig=$work/plugstack.conf
NodeName=$host NodeAddr=127.0.0.1 $hardware RealMemory=2000 State=UNKNOWN
PartitionName=vexil Nodes=$host Default=YES MaxTime=60 State=UP
CONF
: >"$work/plugstack.conf"
export SLURM_CONF=$conf

slurmctld -D -i -f "$conf" >"$work/logs/slurmctld.out" 2>&1 &
daemons+=($!)
slurmd -D -f "$conf" >"$work/logs/slurmd.out" 2>&1 &
daemons+=($!)
node_idle() { sinfo -h -n "$host" -o %T | grep -qx idle; }
if ! wait_for 60 node_idle; then
  show_logs
  skip "slurmctld and slurmd started but the node did not become idle within 60 s"
fi

"$write_events" "$work/inputs" "$events" "$work/expected" || fail "cannot write the events"
ls "$work"/inputs/*.root >"$work/list.txt"

# Runs the array (ids $1, all of 0 to tasks-1 by default) over the list and waits for it, at most 240 s.
run_array() {
  timeout 240 sbatch --wait --parsable --array="${1:-0-$((tasks - 1))}" --cpus-per-task=$cpus --chdir="$work" \
    --output="$work/logs/task-%a.out" --export=ALL,VEXIL_DUMP="$vexil_dump" \
    "$sbatch_script" "$work/list.txt" "$work/out" >"$work/logs/sbatch.out" 2>&1
  local status=$?
  [ $status -eq 124 ] && fail "the job array did not end within 240 s"
  [ $status -eq 0 ] || fail "sbatch --wait ended with $status: $(cat "$work/logs/sbatch.out")"
}
run_array
for k in $(seq 0 $((tasks - 1))); do
  [ -f "$work/out/index.$k.json" ] || fail "task $k wrote no index.$k.json"
  grep -q "vexil-dump: $(((events - k + tasks - 1) / tasks)) inputs in shard $k/$tasks of $events" \
    "$work/logs/task-$k.out" || fail "task $k did not convert its shard: $(head -n 3 "$work/logs/task-$k.out")"
done
# The merge as docs/productions.md submits it: a job after the array, the
# program named by VEXIL_DUMP.
array_job=$(head -n 1 "$work/logs/sbatch.out")
export VEXIL_DUMP=$vexil_dump
timeout 60 sbatch --wait --dependency=afterany:"$array_job" --chdir="$work" \
  --output="$work/logs/merge.out" --wrap "${VEXIL_DUMP:-vexil-dump} --merge-index $work/out" >"$work/logs/merge-sbatch.out" 2>&1 ||
  fail "the merge job failed: $(cat "$work/logs/merge-sbatch.out" "$work/logs/merge.out" 2>/dev/null)"

manifest="$work/out/index.json"
[ "$(jq '.finished' "$manifest")" = true ] || fail "the merged manifest is not finished"
[ "$(jq '.events | length' "$manifest")" -eq "$events" ] || fail "the merged manifest lacks events"
[ "$(jq '[.events[] | select(.status != "converted")] | length' "$manifest")" -eq 0 ] || fail "failed events"

mismatched=0
i=0
while read -r input; do
  name=$(basename "$input" .root)
  diff -r "$work/expected/$name" "$work/out/$name" >/dev/null || { echo "differs: $name"; mismatched=$((mismatched + 1)); }
  record=$(jq -c --arg input "$input" '.events[] | select(.input == $input)
    | [.eventNo, .runNo, ([.documents[] | .bytes] | add)]' "$manifest")
  bytes=$(cat "$work/expected/$name"/*.json | wc -c)
  [ "$record" = "[$i,4242,$bytes]" ] || { echo "record of $name: $record, not [$i,4242,$bytes]"; mismatched=$((mismatched + 1)); }
  i=$((i + 1))
done <"$work/list.txt"
[ $mismatched -eq 0 ] || fail "$mismatched events differ from the library's documents of their file"

# The same array again converts nothing: every task finds its events complete.
run_array
for k in $(seq 0 $((tasks - 1))); do
  share=$(((events - k + tasks - 1) / tasks))
  grep -q "$share inputs in shard $k/$tasks of $events, $share already converted, 0 to convert" \
    "$work/logs/task-$k.out" || fail "task $k converted again: $(head -n 3 "$work/logs/task-$k.out")"
done

# Tasks 1 and 3 resubmitted alone, after an event of each lost its folder:
# each converts its own shard of the first run's split, the rest stays.
lost1=$(sed -n 2p "$work/list.txt")
lost3=$(sed -n 4p "$work/list.txt")
rm -r "$work/out/$(basename "$lost1" .root)" "$work/out/$(basename "$lost3" .root)"
run_array 1,3
for k in 1 3; do
  share=$(((events - k + tasks - 1) / tasks))
  grep -q "$share inputs in shard $k/$tasks of $events, $((share - 1)) already converted, 1 to convert" \
    "$work/logs/task-$k.out" || fail "resubmitted task $k did not convert its own shard: $(head -n 3 "$work/logs/task-$k.out")"
done
for name in "$(basename "$lost1" .root)" "$(basename "$lost3" .root)"; do
  diff -r "$work/expected/$name" "$work/out/$name" >/dev/null || fail "resubmission did not convert $name again"
done
"$vexil_dump" --merge-index "$work/out" || fail "the merge after the resubmission failed"
[ "$(jq '[.events[] | select(.status == "converted")] | length' "$manifest")" -eq "$events" ] ||
  fail "the merged manifest after the resubmission lacks events"

echo "PASS: $events events in $tasks array tasks of $cpus CPUs each, every document the library's, merged manifest whole, resubmitted tasks kept their shards"
