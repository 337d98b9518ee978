#!/usr/bin/env bash
# Runs the Slurm job script deploy/slurm/qrv_export_array.sbatch on a real,
# one-node Slurm cluster started on this machine for the purpose: munged,
# slurmctld and slurmd bound to localhost on free ports, configured in a
# temporary folder, stopped by their process ids at the end. The node
# declares eight tasks' worth of processors, so that the tasks run at once.
# It submits an array over eight caches, the second one damaged, the fourth
# and fifth pipes that never end, the last three named as a list may name
# them: "-dash.bin" and "--inspect" in the submission folder, and a name with
# spaces, quotes and a backslash; it kills task 4's exporter with SIGKILL and
# cancels task 5 once they have created their temporary files, waits for the
# job and checks:
#   - tasks 1, 3, 6, 7 and 8 COMPLETED with exit code 0:0, and their archives
#     are complete (byte for byte those of a direct export, and they inspect);
#   - task 2 FAILED with exit code 1:0, its error file holding exactly the
#     one expected line;
#   - task 4 FAILED with exit code 0:9, the job script ended by the signal
#     that killed the exporter; task 5 CANCELLED, its script ended by SIGTERM
#     (exit code 0:15); their error files hold one line each, the shell's
#     about the kill and Slurm's about the cancellation;
#   - no exporter runs any more;
#   - nothing else was written: the output folder holds the five archives (no
#     temporary file), the submission folder the sixteen log files and what
#     was there before.
# Everything runs in a PID namespace of its own, so that no process started
# here (a daemon, a job step) outlives the check, even when it fails.
# Needs root (Slurm's daemons) and the Debian packages munge, slurmctld, slurmd
# and slurm-client (scripts/install-deps.sh --for-tests).
# Usage: scripts/check-slurm.sh [BUILD_DIR]   (default: build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
build=$(cd "$build" 2>/dev/null && pwd || echo "$build")
script=check-slurm
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

if [ -z "${QRV_CHECK_SLURM_INSIDE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || fail "needs root: Slurm's daemons launch the jobs"
    for tool in munged slurmctld slurmd sbatch scontrol unshare; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh --for-tests installs it)"
    done
    build_targets "$build" qrv_abc_exporter qrv_make_sample_cache qrv_make_grid_cache
    # Only root may read the folder: munged refuses keys and sockets others can reach.
    tmp=$(mktemp -d /tmp/qrv-check-slurm.XXXXXX)
    trap 'rm -rf "$tmp"' EXIT
    chmod 700 "$tmp"
    status=0
    QRV_CHECK_SLURM_INSIDE="$tmp" unshare --pid --fork --kill-child --mount-proc \
        "$0" "$build" || status=$?
    exit "$status"
fi

# Inside the PID namespace, as its first process.
tmp=$QRV_CHECK_SLURM_INSIDE
exporter="$build/src/app/qrv_abc_exporter"
job_script="$root/deploy/slurm/qrv_export_array.sbatch"

daemons=()
stop_daemons() {
    local pid
    if [ -n "${SLURM_CONF:-}" ] && [ -n "${job:-}" ]; then
        scancel "$job" 2>/dev/null || true
    fi
    # newest first: slurmd, slurmctld, then munged, which they authenticate with
    for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
        pid=${daemons[i]}
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
on_exit() {
    local status=$?
    stop_daemons
    if [ "$status" -ne 0 ]; then
        for log in "$tmp"/log/*.log; do
            [ -f "$log" ] || continue
            echo "--- last lines of $(basename "$log")" >&2
            tail -n 15 "$log" >&2
        done
    fi
    exit "$status"
}
trap on_exit EXIT

# Two free TCP ports: none that anything on the machine listens on now.
in_use=$(awk 'NR > 1 && $4 == "0A" { split($2, a, ":"); print strtol(a[2]) }
              function strtol(h,   i, n) { n = 0; for (i = 1; i <= length(h); i++)
                  n = n * 16 + index("0123456789ABCDEF", substr(toupper(h), i, 1)) - 1; return n }' \
         /proc/net/tcp /proc/net/tcp6 2>/dev/null | sort -u)
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 20000))
        if ! grep -qx "$port" <<<"$in_use" && [ "$port" != "${ctld_port:-}" ]; then
            echo "$port"
            return
        fi
    done
}
ctld_port=$(free_port)
slurmd_port=$(free_port)

mkdir -p "$tmp/munge" "$tmp/state" "$tmp/spool" "$tmp/log" "$tmp/work/caches" "$tmp/work/out"
chmod 700 "$tmp/munge"
head -c 1024 /dev/urandom >"$tmp/munge/munge.key"
chmod 400 "$tmp/munge/munge.key"
socket="$tmp/munge/munge.socket"
# munged returns once its daemon listens on the socket (it waits for the
# daemon's word through a pipe), so the Slurm daemons find it answering.
munged --force --key-file="$tmp/munge/munge.key" --socket="$socket" \
    --pid-file="$tmp/munge/munged.pid" --seed-file="$tmp/munge/munged.seed" \
    --log-file="$tmp/log/munged.log" 2>>"$tmp/log/munged.log" || fail "munged did not start"
daemons+=("$(cat "$tmp/munge/munged.pid")")

# The node declares sixteen processors, two for each of the eight tasks, and
# memory for eight tasks' requests, so that they all run at once;
# config_overrides has slurmd take the declared figures instead of the
# machine's.
memory_mb=3072
cat >"$tmp/slurm.conf" <<EOF
ClusterName=qrvcheck
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$tmp/jobcomp.txt
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=qrvnode NodeAddr=127.0.0.1 NodeHostname=localhost CPUs=16 RealMemory=$memory_mb State=UNKNOWN
PartitionName=qrv Nodes=qrvnode Default=YES MaxTime=10 State=UP
EOF
export SLURM_CONF="$tmp/slurm.conf"

slurmctld -D -f "$SLURM_CONF" >>"$tmp/log/slurmctld.log" 2>&1 &
daemons+=($!)
slurmd -D -f "$SLURM_CONF" -N qrvnode >>"$tmp/log/slurmd.log" 2>&1 &
daemons+=($!)

# Waits while every daemon lives; fails once one has ended.
daemons_alive() {
    local pid
    for pid in "${daemons[@]}"; do
        kill -0 "$pid" 2>/dev/null || fail "a daemon ended (process $pid)"
    done
}

# sbatch gives up on a controller that does not answer within its message
# time-out: it is submitted once the controller answers.
until scontrol ping >/dev/null 2>&1; do
    daemons_alive
    sleep 0.1
done

# The caches: the sample scene, a damaged copy of it cut inside the first
# mesh's points, a grid scene, and two pipes that give the same first 100
# bytes and are never closed: their exporters create the archive after the
# header and then wait for the rest for ever, until the check ends them.
cd "$tmp/work"
"$build/tools/qrv_make_sample_cache" caches/sample_scene.bin
damaged_cache caches/sample_scene.bin caches/damaged.bin
"$build/testing/qrv_make_grid_cache" caches/grid.bin 2 130 130 12
mkfifo caches/killed.bin caches/cancelled.bin
# opened for reading too, so that opening does not wait for a reader
exec {killed_fd}<>caches/killed.bin {cancelled_fd}<>caches/cancelled.bin
head -c 100 caches/sample_scene.bin >&"$killed_fd"
head -c 100 caches/sample_scene.bin >&"$cancelled_fd"
# Names that a list may hold: a leading "-" (the first taken by basename for
# an option, the second by the exporter for its switch), spaces, quotes and a
# backslash (which awk -v would take for an escape).
dash_cache=-dash.bin
switch_cache=--inspect
odd_cache="caches/odd name 'single' \"double\" back\\tslash.bin"
for copy in "$dash_cache" "$switch_cache" "$odd_cache"; do
    cp caches/sample_scene.bin "./$copy"
done
{
    printf 'caches/%s.bin\n' sample_scene damaged grid killed cancelled
    printf '%s\n' "$dash_cache" "$switch_cache" "$odd_cache"
} >caches.txt
# archive name and cache of each task that completes
completed_tasks=(1 3 6 7 8)
archives=(sample_scene caches/sample_scene.bin grid caches/grid.bin -dash "$dash_cache"
          --inspect "$switch_cache" "odd name 'single' \"double\" back\\tslash" "$odd_cache")
expected_message=$DAMAGED_CACHE_LINE
find . ! -type d | sort >"$tmp/before.txt"

export QRV_ABC_EXPORTER="$exporter"
job=$(sbatch --parsable --array=1-8 "$job_script" caches.txt out) || fail "sbatch failed"
job=${job%%;*}

# The pids of the exporters that run now, in this PID namespace: all of them,
# or the one whose arguments are the given ones.
exporter_pids() {
    local proc args
    for proc in /proc/[0-9]*; do
        mapfile -d '' args 2>/dev/null <"$proc/cmdline" || continue
        if [ "${#args[@]}" -gt 0 ] && [ "${args[0]}" = "$exporter" ] &&
            { [ "$#" -eq 0 ] || [ "${args[*]:1}" = "$*" ]; }; then
            echo "${proc#/proc/}"
        fi
    done
}
part() { printf 'out/.%s.abc.part-%s_%s' "$1" "$job" "$2"; }

# Each task adds one record to the completion log when it ends. Tasks 4 and 5
# are ended once their exporters have created the temporary file: task 4's
# exporter by SIGKILL, as a memory limit kills it, and task 5 by scancel,
# which sends SIGTERM to the task's processes, as a time limit does.
# Waited for while the daemons that run the job live, however long the
# tasks take.
killed=0 cancelled=0 records=0
until [ "$records" -ge 8 ]; do
    daemons_alive
    if [ "$killed" = 0 ] && [ -e "$(part killed 4)" ]; then
        pid=$(exporter_pids caches/killed.bin "$(part killed 4)")
        [ -n "$pid" ] || fail "task 4's exporter is not running"
        kill -KILL "$pid"
        killed=1
    fi
    if [ "$cancelled" = 0 ] && [ -e "$(part cancelled 5)" ]; then
        scancel "${job}_5"
        cancelled=1
    fi
    sleep 0.1
    records=$(grep -c "ArrayJobId=$job " "$tmp/jobcomp.txt" 2>/dev/null || true)
done
exec {killed_fd}>&- {cancelled_fd}>&-

# scancel writes task 5's record at once, before the task has ended, with
# exit code 0:0; the job's own exit code shows how its script ended once the
# task is no longer COMPLETING.
task5_state=COMPLETING
while [ "$task5_state" = COMPLETING ]; do
    daemons_alive
    task5_state=$(scontrol show job "${job}_5" | sed -n 's/.*JobState=\([^ ]*\).*/\1/p')
    if [ "$task5_state" = COMPLETING ]; then sleep 0.1; fi
done
task5_code=$(scontrol show job "${job}_5" | sed -n 's/.* ExitCode=\([^ ]*\).*/\1/p')

errors=0
check() { echo "check-slurm: $*" >&2; errors=$((errors + 1)); }
record() { grep "ArrayJobId=$job ArrayTaskId=$1 " "$tmp/jobcomp.txt"; }
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }
# task, then the state and exit code its record must show: the exit code is
# STATUS:SIGNAL, the signal being the one that ended the job script
while read -r task want_state want_code; do
    state=$(record "$task" | field JobState)
    code=$(record "$task" | field ExitCode)
    [ "$state" = "$want_state" ] && [ "$code" = "$want_code" ] ||
        check "task $task ended $state with exit code $code, expected $want_state with $want_code"
    echo "check-slurm: task $task $state, exit code $code"
done <<'END'
1 COMPLETED 0:0
2 FAILED 1:0
3 COMPLETED 0:0
4 FAILED 0:9
5 CANCELLED 0:0
6 COMPLETED 0:0
7 COMPLETED 0:0
8 COMPLETED 0:0
END
[ "$task5_state" = CANCELLED ] && [ "$task5_code" = 0:15 ] ||
    check "task 5's job ended $task5_state with exit code $task5_code, expected CANCELLED with 0:15"
echo "check-slurm: task 5's job $task5_state, exit code $task5_code"
leftover=$(exporter_pids)
[ -z "$leftover" ] || check "exporters still run after the job: pids $leftover"

log() { printf 'qrv-export-%s_%s.%s' "$job" "$1" "$2"; }
printf '%s\n' "$expected_message" >"$tmp/expected.err"
cmp -s "$(log 2 err)" "$tmp/expected.err" ||
    check "task 2's error file is not exactly \"$expected_message\": $(cat -A "$(log 2 err)")"
for task in 2 4 5; do
    [ ! -s "$(log "$task" out)" ] || check "task $task's output file is not empty: $(cat "$(log "$task" out)")"
done
for task in "${completed_tasks[@]}"; do
    [ ! -s "$(log "$task" err)" ] || check "task $task's error file is not empty: $(cat "$(log "$task" err)")"
    grep -qx 'Alembic Ogawa export completed: .*' "$(log "$task" out)" &&
        [ "$(wc -l <"$(log "$task" out)")" -eq 1 ] ||
        check "task $task's output file is not the completion line: $(cat "$(log "$task" out)")"
done
# the shell's report of the kill; Slurm's note of the cancellation
for expected in '4 .* Killed .*' '5 slurmstepd.*: error: \*\*\* JOB .* CANCELLED AT .* \*\*\*'; do
    task=${expected%% *}
    grep -qx "${expected#* }" "$(log "$task" err)" && [ "$(wc -l <"$(log "$task" err)")" -eq 1 ] ||
        check "task $task's error file is not one line \"${expected#* }\": $(cat "$(log "$task" err)")"
done

# the archives are complete: those of a direct export, and they inspect
for ((i = 0; i < ${#archives[@]}; i += 2)); do
    name=${archives[i]}
    "$exporter" "./${archives[i + 1]}" "$tmp/direct.abc" >/dev/null
    cmp -- "out/$name.abc" "$tmp/direct.abc" || check "out/$name.abc differs from a direct export"
    "$exporter" --inspect "out/$name.abc" >/dev/null || check "out/$name.abc does not inspect"
done

# nothing else written: no temporary file of a failed, killed or cancelled task
{
    cat "$tmp/before.txt"
    for ((i = 0; i < ${#archives[@]}; i += 2)); do printf './out/%s.abc\n' "${archives[i]}"; done
    for task in 1 2 3 4 5 6 7 8; do printf './%s\n./%s\n' "$(log "$task" out)" "$(log "$task" err)"; done
} | sort >"$tmp/expected-files.txt"
find . ! -type d | sort >"$tmp/files.txt"
diff "$tmp/expected-files.txt" "$tmp/files.txt" >&2 || check "the job wrote other files than expected (diff above)"
find . -type d | sort | diff - <(printf '.\n./caches\n./out\n') >&2 || check "the job made folders"

[ "$errors" -eq 0 ] || exit 1
echo "check-slurm: array job $job on a one-node cluster: 5 tasks COMPLETED (3 of caches named" \
    "\"$dash_cache\", \"$switch_cache\" and \"$odd_cache\"), 1 FAILED with" \
    "\"$expected_message\", 1 ended by SIGKILL and 1 cancelled (SIGTERM), no temporary file left"
