#!/usr/bin/env bash
# Runs the Slurm job script deploy/slurm/qrv_export_array.sbatch on a real,
# one-node Slurm cluster started on this machine for the purpose: munged,
# slurmctld and slurmd bound to localhost on free ports, configured in a
# temporary folder, stopped by their process ids at the end. The node
# declares eight tasks' worth of processors, so that the tasks run at once.
#
# First without memory enforcement (task/none), the way the check has always
# run. An array over eight caches, the second one damaged, the fourth and
# fifth pipes that never end, the last three named as a list may name them:
# "-dash.bin" and "--inspect" in the submission folder, and a name with
# spaces, quotes and a backslash; it kills task 4's exporter with SIGKILL and
# cancels task 5 once they have created their temporary files, and checks:
#   - tasks 1, 3, 6, 7 and 8 COMPLETED with exit code 0:0, their error files
#     empty, and their archives complete (byte for byte those of a direct
#     export, and they inspect);
#   - task 2 FAILED with exit code 1:0, its error file the line naming the
#     task and the cache, then exactly the exporter's line;
#   - task 4 FAILED with exit code 0:9, the job script ended by the signal
#     that killed the exporter, its error file the line naming the task and
#     the shell's line about the kill; task 5 CANCELLED, its script ended by
#     SIGTERM (exit code 0:15), its error file Slurm's line about the
#     cancellation and the line naming the task;
#   - no exporter runs any more.
# Then the job script's own refusals: a task given less memory than its cache
# needs (--mem=20M) ends FAILED 3:0 at once with one line naming the cache,
# the need, the memory given and the resubmission; a missing and a read-only
# OUTDIR each end FAILED 2:0 with one line. The sizing command gives the
# largest need of a list, and names the cache it cannot size. Run by hand with
# only SLURM_ARRAY_TASK_ID set, the script exports (its process id for the
# job id) and names the task and the cache on failure.
#
# Then, where the machine mounts cgroup v1's memory controller, again under
# Slurm's own memory enforcement (proctrack/cgroup, task/cgroup with
# ConstrainRAMSpace, cgroup/v1): with --mem=40M, a cache of 1,960,000
# corners that comes through a pipe (which the job script cannot size
# beforehand, and whose export ends FAILED 1:0 with "std::bad_alloc", below
# the job's limit) and its copy in a regular file (which it refuses at once,
# with the cgroup's limit as the memory given); and the same file with the
# request that the sizing command gives, which completes.
#
# Nothing else may be written: the output folders hold the archives (no
# temporary file), the submission folder the log files and what was there
# before. Everything runs in a PID namespace of its own, so that no process
# started here (a daemon, a job step) outlives the check, even when it fails;
# the cgroups that Slurm made for the node (named for it, slurm_NODE) are
# removed once the namespace has ended, and their absence is checked.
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

# The node's cgroups, in every controller's hierarchy, deepest first.
node_cgroups() {
    find /sys/fs/cgroup -depth -type d -name "slurm_$1" -print0 2>/dev/null |
        xargs -0 -r -I{} find {} -depth -type d
}

if [ -z "${QRV_CHECK_SLURM_INSIDE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || fail "needs root: Slurm's daemons launch the jobs"
    for tool in munged slurmctld slurmd sbatch scontrol unshare; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh --for-tests installs it)"
    done
    build_targets "$build" qrv_abc_exporter qrv_cache_info qrv_make_sample_cache qrv_make_grid_cache
    # a node name of this run's own: Slurm names its cgroups for the node, and
    # another run of the check may be using its own at the same time
    node=qrv$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n' | tr 0-9 g-p)
    # Only root may read the folder: munged refuses keys and sockets others can reach.
    tmp=$(mktemp -d /tmp/qrv-check-slurm.XXXXXX)
    remove_cgroups() {
        local dir
        while IFS= read -r dir; do rmdir "$dir" 2>/dev/null || true; done < <(node_cgroups "$node")
        rm -rf "$tmp"
    }
    trap remove_cgroups EXIT
    chmod 700 "$tmp"
    status=0
    QRV_CHECK_SLURM_INSIDE="$tmp" QRV_CHECK_SLURM_NODE="$node" \
        unshare --pid --fork --kill-child --mount-proc "$0" "$build" || status=$?
    remove_cgroups
    left=$(node_cgroups "$node")
    [ -z "$left" ] || fail "Slurm's cgroups are left behind: $left"
    exit "$status"
fi

# Inside the PID namespace, as its first process.
tmp=$QRV_CHECK_SLURM_INSIDE
node=$QRV_CHECK_SLURM_NODE
exporter="$build/src/app/qrv_abc_exporter"
cache_info="$build/src/sizing/qrv_cache_info"
job_script="$root/deploy/slurm/qrv_export_array.sbatch"

daemons=()
slurm_daemons=()
submitted=()
# Cancels what is left of the jobs, and stops slurmd, then slurmctld: newest
# first.
stop_cluster() {
    local i submission
    if [ "${#slurm_daemons[@]}" -gt 0 ]; then
        for submission in "${submitted[@]}"; do scancel "$submission" 2>/dev/null || true; done
    fi
    for ((i = ${#slurm_daemons[@]} - 1; i >= 0; i--)); do
        kill -TERM "${slurm_daemons[i]}" 2>/dev/null || true
        wait "${slurm_daemons[i]}" 2>/dev/null || true
    done
    slurm_daemons=()
}
on_exit() {
    local status=$? log
    stop_cluster
    # munged, which the daemons authenticate with, last
    for pid in "${daemons[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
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

mkdir -p "$tmp/munge" "$tmp/spool" "$tmp/log" "$tmp/work/caches" "$tmp/work/out"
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

# Waits while every daemon lives; fails once one has ended.
daemons_alive() {
    local pid
    for pid in "${daemons[@]}" "${slurm_daemons[@]}"; do
        kill -0 "$pid" 2>/dev/null || fail "a daemon ended (process $pid)"
    done
}

# start_cluster ENFORCEMENT: slurmctld and slurmd, configured afresh in a
# folder of their own, without memory enforcement (none) or with Slurm's own
# (cgroup). The node declares sixteen processors, two for each of eight
# tasks, and memory for eight tasks' requests, so that they all run at once;
# config_overrides has slurmd take the declared figures instead of the
# machine's.
start_cluster() {
    local conf="$tmp/$1" proctrack=proctrack/linuxproc task=task/none first=1
    mkdir -p "$conf/state"
    if [ "$1" = cgroup ]; then
        proctrack=proctrack/cgroup
        task=task/cgroup
        # the job ids of the first cluster stay its own, and so do their logs
        first=1000
        # cgroup/v2 refuses this machine's hybrid mounts
        printf '%s\n' CgroupPlugin=cgroup/v1 ConstrainRAMSpace=yes >"$conf/cgroup.conf"
    fi
    cat >"$conf/slurm.conf" <<EOF
ClusterName=qrvcheck
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$conf/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$conf/slurmctld.pid
SlurmdPidFile=$conf/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld-$1.log
SlurmdLogFile=$tmp/log/slurmd-$1.log
ProctrackType=$proctrack
TaskPlugin=$task
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$tmp/jobcomp.txt
SchedulerType=sched/builtin
FirstJobId=$first
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=$node NodeAddr=127.0.0.1 NodeHostname=localhost CPUs=16 RealMemory=3072 State=UNKNOWN
PartitionName=qrv Nodes=$node Default=YES MaxTime=10 State=UP
EOF
    export SLURM_CONF="$conf/slurm.conf"
    slurmctld -D -f "$SLURM_CONF" >>"$tmp/log/slurmctld-$1.log" 2>&1 &
    slurm_daemons+=($!)
    slurmd -D -f "$SLURM_CONF" -N "$node" >>"$tmp/log/slurmd-$1.log" 2>&1 &
    slurm_daemons+=($!)
    # sbatch gives up on a controller that does not answer within its message
    # time-out: it is submitted once the controller answers, and the node
    # takes jobs
    until scontrol ping >/dev/null 2>&1 &&
        sinfo -h -n "$node" -o %t 2>/dev/null | grep -qE '^(idle|mix|alloc)'; do
        daemons_alive
        sleep 0.1
    done
}

# submit NAME SBATCH_ARGUMENT...: submits a job, and sets NAME to its id.
submit() {
    local id
    id=$(sbatch --parsable "${@:2}") || fail "sbatch ${*:2} failed"
    id=${id%%;*}
    submitted+=("$id")
    printf -v "$1" '%s' "$id"
}
# the job ids that submit sets
job='' small='' missing='' unwritable='' enforced='' resubmitted=''
# records JOB: how many of the job's tasks the completion log holds.
records() { grep -c "ArrayJobId=$1 " "$tmp/jobcomp.txt" 2>/dev/null || true; }
# wait_for JOB TASKS: waits until every task of the job has its record.
wait_for() {
    until [ "$(records "$1")" -ge "$2" ]; do
        daemons_alive
        sleep 0.1
    done
}

errors=0
check() { echo "check-slurm: $*" >&2; errors=$((errors + 1)); }
record() { grep "ArrayJobId=$1 ArrayTaskId=$2 " "$tmp/jobcomp.txt"; }
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }
# expect_states JOB: each line of standard input is a task, the state and the
# exit code its record must show; the exit code is STATUS:SIGNAL, the signal
# being the one that ended the job script.
expect_states() {
    local task want_state want_code state code
    while read -r task want_state want_code; do
        state=$(record "$1" "$task" | field JobState)
        code=$(record "$1" "$task" | field ExitCode)
        { [ "$state" = "$want_state" ] && [ "$code" = "$want_code" ]; } ||
            check "job $1 task $task ended $state with exit code $code, expected $want_state with $want_code"
        echo "check-slurm: job $1 task $task $state, exit code $code"
    done
}
log() { printf 'qrv-export-%s_%s.%s' "$1" "$2" "$3"; }
logs=()
# expect_errors JOB TASK LINE...: the task's error file holds exactly the
# lines given, each a regular expression for a whole line, in that order.
expect_errors() {
    local file
    file=$(log "$1" "$2" err)
    logs+=("$(log "$1" "$2" out)" "$file")
    shift 2
    if [ "$#" -eq 0 ]; then
        [ ! -s "$file" ] || check "$file is not empty: $(cat -A "$file")"
        return
    fi
    if [ "$(wc -l <"$file")" -ne "$#" ] || ! matches "$file" "$@"; then
        check "$file is not the $# expected lines ($*): $(cat -A "$file")"
    fi
}
# matches FILE PATTERN...: whether the lines of FILE match the patterns, one
# a line, in order.
matches() {
    printf '%s\n' "${@:2}" | paste -d '\n' - "$1" |
        awk 'NR % 2 == 1 { pattern = $0; next } $0 !~ ("^" pattern "$") { bad = 1 } END { exit bad }'
}
# The line that names a failing task and its cache: "task JOB_TASK: CACHE".
# (sed: every character of a class escaped, beyond what ${var//} can say)
# shellcheck disable=SC2001
naming() { printf 'qrv_export_array: task %s_%s: %s' "$1" "$2" "$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$3")"; }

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
printf 'caches/grid.bin\n' >grid.txt
printf 'caches/sample_scene.bin\ncaches/grid.bin\n%s\n' "$odd_cache" >good.txt
printf 'caches/sample_scene.bin\ncaches/damaged.bin\n' >bad.txt
# the caches of the enforced run: 1,960,000 corners, in a file and through a
# pipe that a writer of its own fills as it is read
"$build/testing/qrv_make_grid_cache" caches/large.bin 1 700 700 12
mkfifo caches/large-pipe.bin
printf 'caches/large-pipe.bin\ncaches/large.bin\n' >large.txt
printf 'caches/large.bin\n' >large-file.txt
mkdir read-only
mount --bind read-only read-only
mount -o remount,bind,ro read-only
# archive name and cache of each task that completes
completed_tasks=(1 3 6 7 8)
archives=(sample_scene caches/sample_scene.bin grid caches/grid.bin -dash "$dash_cache"
          --inspect "$switch_cache" "odd name 'single' \"double\" back\\tslash" "$odd_cache")
expected_message=$DAMAGED_CACHE_LINE
find . ! -type d | sort >"$tmp/before.txt"

export QRV_ABC_EXPORTER="$exporter" QRV_CACHE_INFO="$cache_info"
start_cluster none
submit job --array=1-8 "$job_script" caches.txt out
part() { printf 'out/.%s.abc.part-%s_%s' "$1" "$job" "$2"; }

# Tasks 4 and 5 are ended once their exporters have created the temporary
# file: task 4's exporter by SIGKILL, as a memory limit kills it, and task 5
# by scancel, which sends SIGTERM to the task's processes, as a time limit
# does. Waited for while the daemons that run the job live, however long the
# tasks take.
killed=0 cancelled=0
until [ "$(records "$job")" -ge 8 ]; do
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
done

# scancel writes task 5's record at once, before the task has ended, with
# exit code 0:0; the job's own exit code shows how its script ended once the
# task is no longer COMPLETING. Its pipe stays open until then: at its end
# the exporter would fail with a line of its own before Slurm's SIGTERM came.
task5_state=COMPLETING
while [ "$task5_state" = COMPLETING ]; do
    daemons_alive
    task5_state=$(scontrol show job "${job}_5" | sed -n 's/.*JobState=\([^ ]*\).*/\1/p')
    if [ "$task5_state" = COMPLETING ]; then sleep 0.1; fi
done
task5_code=$(scontrol show job "${job}_5" | sed -n 's/.* ExitCode=\([^ ]*\).*/\1/p')
exec {killed_fd}>&- {cancelled_fd}>&-

expect_states "$job" <<'END'
1 COMPLETED 0:0
2 FAILED 1:0
3 COMPLETED 0:0
4 FAILED 0:9
5 CANCELLED 0:0
6 COMPLETED 0:0
7 COMPLETED 0:0
8 COMPLETED 0:0
END
{ [ "$task5_state" = CANCELLED ] && [ "$task5_code" = 0:15 ]; } ||
    check "task 5's job ended $task5_state with exit code $task5_code, expected CANCELLED with 0:15"
echo "check-slurm: task 5's job $task5_state, exit code $task5_code"
leftover=$(exporter_pids)
[ -z "$leftover" ] || check "exporters still run after the job: pids $leftover"

expect_errors "$job" 2 "$(naming "$job" 2 caches/damaged.bin)" "$expected_message"
# the shell's report of the kill
expect_errors "$job" 4 "$(naming "$job" 4 caches/killed.bin)" '.* Killed .*'
# Slurm's note of the cancellation, written as it signals the task, comes first
expect_errors "$job" 5 'slurmstepd.*: error: \*\*\* JOB .* CANCELLED AT .* \*\*\*' \
    "$(naming "$job" 5 caches/cancelled.bin)"
for task in 2 4 5; do
    [ ! -s "$(log "$job" "$task" out)" ] ||
        check "task $task's output file is not empty: $(cat "$(log "$job" "$task" out)")"
done
for task in "${completed_tasks[@]}"; do
    expect_errors "$job" "$task"
    { grep -qx 'Alembic Ogawa export completed: .*' "$(log "$job" "$task" out)" &&
        [ "$(wc -l <"$(log "$job" "$task" out)")" -eq 1 ]; } ||
        check "task $task's output file is not the completion line: $(cat "$(log "$job" "$task" out)")"
done

# The archives are complete: those of a direct export, and they inspect.
# compare_archive ARCHIVE CACHE
compare_archive() {
    "$exporter" "./$2" "$tmp/direct.abc" >/dev/null
    cmp -- "$1" "$tmp/direct.abc" || check "$1 differs from a direct export"
    "$exporter" --inspect "$1" >/dev/null || check "$1 does not inspect"
    rm -f "$tmp/direct.abc"
}
for ((i = 0; i < ${#archives[@]}; i += 2)); do
    compare_archive "out/${archives[i]}.abc" "${archives[i + 1]}"
done

# The job script's own refusals, one line each, before any export: less
# memory than the cache needs by qrv_cache_info (Slurm's request, here), a
# missing and a read-only OUTDIR.
need_mib=$("$cache_info" caches/grid.bin |
    sed -E 's/.*"two_processors":\{"peak_resident_bytes":[0-9]+,"memory_limit_bytes":([0-9]+).*/\1/')
need_mib=$(((need_mib + 1048575) / 1048576))
submit small --mem=20M --array=1 "$job_script" grid.txt out
submit missing --array=1 "$job_script" grid.txt no-such-folder
submit unwritable --array=1 "$job_script" grid.txt read-only
for refused in "$small" "$missing" "$unwritable"; do wait_for "$refused" 1; done
expect_states "$small" <<<'1 FAILED 3:0'
expect_errors "$small" 1 "$(naming "$small" 1 caches/grid.bin) needs ${need_mib}M of memory and the task has 20M \\(SLURM_MEM_PER_NODE\\); resubmit it with sbatch --mem=${need_mib}M --array=1"
expect_states "$missing" <<<'1 FAILED 2:0'
expect_errors "$missing" 1 "qrv_export_array: task ${missing}_1: OUTDIR no-such-folder is not a directory"
expect_states "$unwritable" <<<'1 FAILED 2:0'
expect_errors "$unwritable" 1 "qrv_export_array: task ${unwritable}_1: cannot write into OUTDIR read-only"

# The sizing command: the largest need of a list, as sbatch takes it; the
# cache it cannot size, named, with the tool's line.
largest=0
while IFS= read -r cache; do
    need=$("$cache_info" "./$cache" |
        sed -E 's/.*"two_processors":\{"peak_resident_bytes":[0-9]+,"memory_limit_bytes":([0-9]+).*/\1/')
    [ "$need" -le "$largest" ] || largest=$need
done <good.txt
sized=$("$job_script" --mem good.txt)
[ "$sized" = "--mem=$(((largest + 1048575) / 1048576))M" ] ||
    check "the sizing command gives \"$sized\" for good.txt, expected --mem=$(((largest + 1048575) / 1048576))M"
sizing_status=0
sizing_error=$("$job_script" --mem bad.txt 2>&1 >/dev/null) || sizing_status=$?
{ [ "$sizing_status" -eq 1 ] && [ "$sizing_error" = "qrv_export_array: caches/damaged.bin: $expected_message" ]; } ||
    check "the sizing command on bad.txt: status $sizing_status, \"$sizing_error\""
echo "check-slurm: the job script's refusals of memory and OUTDIR, and its sizing ($sized for good.txt)"

# By hand, with nothing of Slurm's but the task's number: the script's
# process id stands for the job id.
mkdir by-hand
by_hand() {
    env -i PATH="$PATH" QRV_ABC_EXPORTER="$exporter" QRV_CACHE_INFO="$cache_info" \
        SLURM_ARRAY_TASK_ID="$1" "$job_script" caches.txt by-hand >"$tmp/by-hand.out" 2>"$tmp/by-hand.err"
}
hand_status=0
by_hand 1 || hand_status=$?
{ [ "$hand_status" -eq 0 ] && [ ! -s "$tmp/by-hand.err" ]; } ||
    check "task 1 by hand: status $hand_status, $(cat "$tmp/by-hand.err")"
compare_archive by-hand/sample_scene.abc caches/sample_scene.bin
hand_status=0
by_hand 2 || hand_status=$?
{ [ "$hand_status" -eq 1 ] && [ "$(wc -l <"$tmp/by-hand.err")" -eq 2 ] &&
    matches "$tmp/by-hand.err" "qrv_export_array: task [0-9]+_2: caches/damaged.bin" "$expected_message"; } ||
    check "task 2 by hand: status $hand_status, $(cat -A "$tmp/by-hand.err")"
echo "check-slurm: the job script run by hand"
stop_cluster

# Under Slurm's own enforcement, where the machine mounts cgroup v1's memory
# controller (cgroup/v2 refuses hybrid mounts).
enforced=
if awk '$3 == "cgroup" && ("," $4 ",") ~ /,memory,/ { found = 1 } END { exit !found }' /proc/mounts; then
    start_cluster cgroup
    # the writer ends where the task stops reading
    cat caches/large.bin >caches/large-pipe.bin 2>/dev/null &
    writer=$!
    submit enforced --mem=40M --array=1-2 "$job_script" large.txt out
    wait_for "$enforced" 2
    # the pipe's export finds the job's limit and runs out of memory below
    # it, before the kernel would kill it: one line of its own
    expect_states "$enforced" <<<'1 FAILED 1:0'
    expect_errors "$enforced" 1 "$(naming "$enforced" 1 caches/large-pipe.bin)" 'std::bad_alloc'
    large_mib=$("$cache_info" caches/large.bin |
        sed -E 's/.*"two_processors":\{"peak_resident_bytes":[0-9]+,"memory_limit_bytes":([0-9]+).*/\1/')
    large_mib=$(((large_mib + 1048575) / 1048576))
    expect_states "$enforced" <<<'2 FAILED 3:0'
    expect_errors "$enforced" 2 "$(naming "$enforced" 2 caches/large.bin) needs ${large_mib}M of memory and the task has 40M \\(its memory cgroup's limit\\); resubmit it with sbatch --mem=${large_mib}M --array=2"
    kill "$writer" 2>/dev/null || true
    wait "$writer" 2>/dev/null || true
    # the request that the sizing command gives is enough
    sized=$("$job_script" --mem large-file.txt)
    submit resubmitted "$sized" --array=1 "$job_script" large-file.txt out
    wait_for "$resubmitted" 1
    expect_states "$resubmitted" <<<'1 COMPLETED 0:0'
    expect_errors "$resubmitted" 1
    compare_archive out/large.abc caches/large.bin
    stop_cluster
    echo "check-slurm: under Slurm's memory enforcement: a pipe's export out of memory at 40M, the file refused" \
        "at once, and completed with $sized"
else
    echo "check-slurm: no cgroup v1 memory controller mounted: Slurm's memory enforcement not checked"
fi
umount read-only

# nothing else written: no temporary file of a failed, killed or cancelled task
{
    cat "$tmp/before.txt"
    for ((i = 0; i < ${#archives[@]}; i += 2)); do printf './out/%s.abc\n' "${archives[i]}"; done
    for task in 1 2 3 4 5 6 7 8; do printf './%s\n./%s\n' "$(log "$job" "$task" out)" "$(log "$job" "$task" err)"; done
    for file in "${logs[@]}"; do printf './%s\n' "$file"; done
    printf './by-hand/sample_scene.abc\n'
    if [ -n "$enforced" ]; then printf './out/large.abc\n'; fi
} | sort -u >"$tmp/expected-files.txt"
find . ! -type d | sort >"$tmp/files.txt"
diff "$tmp/expected-files.txt" "$tmp/files.txt" >&2 || check "the jobs wrote other files than expected (diff above)"
find . -type d | sort | diff - <(printf '.\n./by-hand\n./caches\n./out\n./read-only\n') >&2 ||
    check "the jobs made folders"

[ "$errors" -eq 0 ] || exit 1
echo "check-slurm: array job $job on a one-node cluster: 5 tasks COMPLETED (3 of caches named" \
    "\"$dash_cache\", \"$switch_cache\" and \"$odd_cache\"), 1 FAILED with" \
    "\"$expected_message\", 1 ended by SIGKILL and 1 cancelled (SIGTERM), no temporary file left;" \
    "the job script's refusals, sizing and run by hand${enforced:+; under memory enforcement}"
