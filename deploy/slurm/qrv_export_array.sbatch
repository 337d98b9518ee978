#!/bin/bash
# Exports a list of animation caches as a Slurm array job, one task per cache:
#
#   sbatch --array=1-$(wc -l <caches.txt) qrv_export_array.sbatch caches.txt OUTDIR
#
# caches.txt holds one cache path a line, whatever the path holds (a leading
# "-", spaces, quotes); relative paths are taken from the directory sbatch was
# run in. Task N exports line N to OUTDIR/NAME.abc, NAME being the cache's
# file name without .bin. The archive is written under a temporary name in
# OUTDIR and renamed only once the export succeeded, so OUTDIR never shows an
# incomplete archive under its final name; a task that fails, is killed or is
# cancelled removes its temporary file (only a SIGKILL of this script itself,
# or a lost node, leaves it behind). A missing OUTDIR, or one the task cannot
# write into, ends the task before any export with one line of its own.
#
# Memory: before it exports a cache that is a regular file, the task asks
# qrv_cache_info what the export needs (for the processors the task may run
# on) and compares it with the memory the task was given: its memory cgroup's
# limit (the smallest of its cgroup and the cgroups above it; under Slurm's
# task/cgroup the limit sits on the job's cgroup), else Slurm's
# SLURM_MEM_PER_NODE, or SLURM_MEM_PER_CPU times the task's processors; and
# an address-space limit (ulimit -v) where one is set. When the export does
# not fit, the task ends at once, with exit status 3 (FAILED, exit code 3:0)
# and one line that names the cache, what it needs and what the task has, and
# says how to resubmit it. A cache that is not a regular file (a pipe) cannot
# be sized without being read: it is exported unchecked. The request below is
# what the example shot of the README's "Running many exports" needs by the
# memory model (doc/memory.md); for a list of caches,
#
#   qrv_export_array.sbatch --mem caches.txt
#
# prints the request that the largest need of the list takes, e.g.
# "--mem=212M", to give sbatch on the command line, which overrides the one
# below: sbatch $(qrv_export_array.sbatch --mem caches.txt) --array=...
#
# The task ends as the exporter ended, and Slurm turns that into its state:
# status 0 is COMPLETED, with an empty error file (%x-%A_%a.err below) and
# the completion line in the output file. Status 1 is FAILED with exit code
# 1:0; the error file starts with a line that names the task and the cache,
# "qrv_export_array: task JOB_TASK: CACHE", followed by the exporter's
# one-line message unchanged. An exporter killed by a signal ends the task by
# the same signal, which Slurm shows in its exit code, and the error file
# holds the shell's line about the kill after the line naming the task: a
# SIGKILL is exit code 0:9 and "Killed". A task that runs out of memory under
# Slurm's own enforcement (task/cgroup with ConstrainRAMSpace) is killed by
# the kernel: OUT_OF_MEMORY with exit code 0:125, and slurmstepd adds a line
# about an oom-kill event to the error file. A time limit or scancel sends
# SIGTERM to the task's processes: this script passes it on to the exporter,
# waits until the exporter has ended, removes the temporary file and ends by
# SIGTERM too (TIMEOUT or CANCELLED, exit code 0:15); Slurm's own line about
# it may come before the line naming the task. SIGINT and SIGHUP are handled
# the same way. A status of 2 means the job script itself was used wrongly,
# or OUTDIR cannot be written; it says how in one line.
#
# Run by hand (a test, a node without Slurm), the script needs only
# SLURM_ARRAY_TASK_ID; the job id in the temporary names and in its lines is
# then the script's own process id.
#
# The executable is qrv_abc_exporter from PATH (the .deb installs it in
# /usr/bin), or the one QRV_ABC_EXPORTER names (an unpacked .tar.gz:
# .../bin/qrv_abc_exporter); qrv_cache_info is the one beside it, or the one
# QRV_CACHE_INFO names. sbatch passes the submitting shell's environment on.
#
#SBATCH --job-name=qrv-export
#SBATCH --output=%x-%A_%a.out
#SBATCH --error=%x-%A_%a.err
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=2
#SBATCH --mem=186M
set -euo pipefail

usage="usage: sbatch --array=1-N qrv_export_array.sbatch CACHE_LIST OUTDIR,"
usage+=" or qrv_export_array.sbatch --mem CACHE_LIST"
exporter=${QRV_ABC_EXPORTER:-qrv_abc_exporter}
case $exporter in
*/*) cache_info=${QRV_CACHE_INFO:-${exporter%/*}/qrv_cache_info} ;;
*) cache_info=${QRV_CACHE_INFO:-qrv_cache_info} ;;
esac
mib=1048576

# A line of the list is a path, whatever it holds but a line feed: a leading
# "-", spaces, quotes, backslashes. So the list is read through redirections
# (a file operand could be taken for an option or an awk assignment), names
# are compared as plain text (grep -F, not awk -v, which undoes backslash
# escapes) and passed after "--" or behind "./".
as_operand() {
    case $1 in
    -*) printf './%s' "$1" ;;
    *) printf '%s' "$1" ;;
    esac
}

# need_of CACHE PROCESSORS: the export's need, in bytes, as qrv_cache_info
# gives it: the memory limit under which it completes and the address-space
# limit, on one line; the tool's own line on standard error, and status 1,
# when it refuses the cache.
need_of() {
    local key=two_processors line need
    [ "$2" -gt 1 ] || key=one_processor
    line=$("$cache_info" "$(as_operand "$1")") || return 1
    # the processors' objects come last, after the cache's path, whose quotes
    # the line escapes
    need=$(sed -nE "s/.*\"$key\":\\{[^}]*\"memory_limit_bytes\":([0-9]+),\"address_space_limit_bytes\":([0-9]+)\\}.*/\\1 \\2/p" <<<"$line")
    if [ -z "$need" ]; then
        echo "$cache_info printed no need for $1: $line" >&2
        return 1
    fi
    echo "$need"
}

# Bytes in whole mebibytes, rounded up: Slurm's M.
in_mib() { echo $((($1 + mib - 1) / mib)); }

if [ "${1:-}" = "--mem" ]; then
    if [ "$#" -ne 2 ]; then
        echo "qrv_export_array: $usage" >&2
        exit 2
    fi
    largest=0
    while IFS= read -r cache || [ -n "$cache" ]; do
        [ -n "$cache" ] || continue
        if [ ! -f "$cache" ]; then
            echo "qrv_export_array: $cache is not a regular file: not sized" >&2
            continue
        fi
        if ! need=$(need_of "$cache" 2 2>&1); then
            echo "qrv_export_array: $cache: $need" >&2
            exit 1
        fi
        need=${need%% *}
        [ "$need" -le "$largest" ] || largest=$need
    done <"$2"
    echo "--mem=$(in_mib "$largest")M"
    exit 0
fi

if [ "$#" -ne 2 ]; then
    echo "qrv_export_array: $usage" >&2
    exit 2
fi
list=$1
outdir=$2
if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
    echo "qrv_export_array: not an array task; $usage" >&2
    exit 2
fi
task=$SLURM_ARRAY_TASK_ID
job=${SLURM_ARRAY_JOB_ID:-${SLURM_JOB_ID:-$$}}
# every line of the task's own begins so
say() { echo "qrv_export_array: task ${job}_$task: $*" >&2; }

cache=$(sed -n "${task}p" <"$list")
if [ -z "$cache" ]; then
    say "no cache on line $task of $list"
    exit 2
fi
# NAME for every line of the list, in order: the file name without ".bin"
# (a file named just ".bin" keeps it, as with basename)
archive_names() {
    awk '{ sub(/\/+$/, ""); sub(/.*\//, ""); if ($0 != ".bin") sub(/\.bin$/, ""); print }' <"$list"
}
name=$(archive_names | sed -n "${task}p")
# two caches of one name would overwrite each other's archive
if [ "$(archive_names | grep -cxF -e "$name")" -ne 1 ]; then
    say "more than one cache of $list exports to $name.abc"
    exit 2
fi
# Said before any export, in words of its own: the exporter would name only
# the hidden temporary file.
if [ ! -d "$outdir" ]; then
    say "OUTDIR $outdir is not a directory"
    exit 2
fi
if [ ! -w "$outdir" ] || [ ! -x "$outdir" ]; then
    say "cannot write into OUTDIR $outdir"
    exit 2
fi
out="$outdir/$name.abc"
part="$outdir/.$name.abc.part-${job}_$task"
# the exporter's standard error, kept until the line naming the task is out
errors="$outdir/.$name.abc.err-${job}_$task"

# The memory limit of the memory cgroups that this script belongs to, in
# bytes: the smallest of its own cgroup's and of every cgroup above it (v1's
# memory.limit_in_bytes, v2's memory.max and memory.high), found through
# /proc/self/cgroup and /proc/self/mountinfo. Nothing when none is set.
cgroup_memory_limit() {
    awk '
        FILENAME == "/proc/self/mountinfo" {
            for (i = 7; $i != "-"; i++) {}
            type = $(i + 1); options = $(i + 3)
            if (type == "cgroup2") { v2root = $4; v2mount = $5 }
            if (type == "cgroup" && ("," options ",") ~ /,memory,/) { v1root = $4; v1mount = $5 }
            next
        }
        {
            split($0, f, ":")
            path = substr($0, length(f[1]) + length(f[2]) + 3)
            if (f[2] == "" && v2mount != "") { walk(v2mount, v2root, path, "memory.max memory.high") }
            if (("," f[2] ",") ~ /,memory,/ && v1mount != "") { walk(v1mount, v1root, path, "memory.limit_in_bytes") }
        }
        function walk(mount, root, path, names,   dir, n, name, i, value, file) {
            if (root != "/" && index(path, root) == 1) { path = substr(path, length(root) + 1) }
            n = split(names, name, " ")
            while (1) {
                dir = mount path
                for (i = 1; i <= n; i++) {
                    file = dir "/" name[i]
                    if ((getline value < file) > 0 && value ~ /^[0-9]+$/) {
                        if (smallest == "" || value + 0 < smallest + 0) { smallest = value }
                    }
                    close(file)
                }
                if (path == "/" || path == "") { break }
                sub(/\/[^\/]*$/, "", path)
                if (path == "") { path = "/" }
            }
        }
        END { if (smallest != "") { print smallest } }
    ' /proc/self/mountinfo /proc/self/cgroup 2>/dev/null || true
}

# The memory this task was given, in bytes, and where the figure comes from;
# nothing when it is not known. A limit of 2^62 and more is no limit (v1
# reads one just short of 2^63 for none).
task_memory() {
    local limit
    limit=$(cgroup_memory_limit)
    if [ -n "$limit" ] && [ "${#limit}" -le 18 ] && [ "$limit" -lt 4611686018427387904 ]; then
        echo "$limit its memory cgroup's limit"
    elif [ -n "${SLURM_MEM_PER_NODE:-}" ]; then
        echo "$((SLURM_MEM_PER_NODE * mib)) SLURM_MEM_PER_NODE"
    elif [ -n "${SLURM_MEM_PER_CPU:-}" ]; then
        echo "$((SLURM_MEM_PER_CPU * ${SLURM_CPUS_PER_TASK:-1} * mib)) SLURM_MEM_PER_CPU x ${SLURM_CPUS_PER_TASK:-1} processors"
    fi
}

# The pre-flight check: the export of the cache against the memory the task
# has, before anything is written.
if [ -f "$cache" ]; then
    if ! command -v "$cache_info" >/dev/null; then
        say "$cache_info not found: the memory the export needs is not checked"
    elif need=$(need_of "$cache" "$(nproc)" 2>/dev/null); then
        # a cache that the tool refuses is left to the exporter, whose line it is
        read -r memory_need address_need <<<"$need"
        given='' source=''
        read -r given source <<<"$(task_memory)" || true
        if [ -n "${given:-}" ] && [ "$memory_need" -gt "$given" ]; then
            say "$cache needs $(in_mib "$memory_need")M of memory and the task has" \
                "$(in_mib "$given")M ($source); resubmit it with" \
                "sbatch --mem=$(in_mib "$memory_need")M --array=$task"
            exit 3
        fi
        address_space=$(ulimit -v)
        if [ "$address_space" != unlimited ] && [ "$address_need" -gt $((address_space * 1024)) ]; then
            say "$cache needs a ulimit -v of $(in_mib "$address_need")M and the task has" \
                "$((address_space / 1024))M; resubmit it without the limit or with" \
                "ulimit -v $(((address_need + 1023) / 1024))"
            exit 3
        fi
    fi
fi
cache=$(as_operand "$cache")

# Where an export did not succeed: the line naming the task and the cache,
# then what the exporter and the shell said; once, also when a signal comes
# while the script ends after a failure.
reported=
report_failure() {
    [ -z "$reported" ] || return 0
    reported=1
    say "$cache"
    cat -- "$errors" >&2 2>/dev/null || true
    rm -f -- "$errors"
}

# Slurm ends a task early (time limit, scancel) with SIGTERM to each of its
# processes, this script included; SIGINT and SIGHUP come from an operator.
# The shell runs a trap only between commands, so the exporter runs in the
# background while the script waits for it: a trapped signal interrupts the
# wait. The trap sends the signal on to the exporter too (Slurm's may not
# have reached it), waits until the exporter has ended, and ends the task by
# the same signal.
exporter_pid=
# shellcheck disable=SC2317  # run by the traps below
on_signal() {
    # a second signal, Slurm's after the operator's, changes nothing now
    trap '' INT TERM HUP
    if [ -n "$exporter_pid" ]; then
        kill -s "$1" "$exporter_pid" 2>/dev/null || true
        wait "$exporter_pid" 2>>"$errors" || true
    fi
    end_by_signal "$(kill -l "$1")"
}
# Removes the temporary file and ends the script by signal number $1, under
# the signal's default action, so that Slurm shows the signal in the task's
# state. The shell's own core dump (SIGSEGV, SIGABRT) would be of no use. A
# signal ignored since the task started cannot end it: the task then ends
# with the shell's status for the signal, 128 + $1.
end_by_signal() {
    report_failure
    rm -f -- "$part"
    trap - "$1"
    ulimit -c 0
    kill -s "$1" "$$"
    exit $((128 + $1))
}
# A background command starts with SIGINT and SIGQUIT ignored and its
# standard input on /dev/null: the exporter gets the script's own signal
# actions and standard input, as a command in the foreground would.
run_exporter() {
    trap - INT QUIT
    exec "$exporter" "$cache" "$part" 2>"$errors"
}

trap 'on_signal INT' INT
trap 'on_signal TERM' TERM
trap 'on_signal HUP' HUP
run_exporter <&0 &
exporter_pid=$!
status=0
# the shell's line about an exporter that a signal ended goes after the
# exporter's own
wait "$exporter_pid" 2>>"$errors" || status=$?
exporter_pid=
if [ "$status" -eq 0 ]; then
    mv -f -- "$part" "$out"
    # an exporter that succeeds says nothing on standard error
    cat -- "$errors" >&2
    rm -f -- "$errors"
    exit 0
fi
# The exporter exits with 0 or 1; a status above 128 is the shell's report of
# the signal that killed it (SIGKILL of a memory limit: 128 + 9).
if [ "$status" -gt 128 ]; then
    end_by_signal $((status - 128))
fi
report_failure
rm -f -- "$part"
exit "$status"
