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
# or a lost node, leaves it behind).
#
# The task ends as the exporter ended, and Slurm turns that into its state:
# status 0 is COMPLETED; 1 is FAILED with exit code 1:0, and the exporter's
# one-line message is the whole of the task's error file (%x-%A_%a.err
# below). The completion line goes to the task's output file. An exporter
# killed by a signal (SIGKILL when the task runs out of memory) ends the task
# by the same signal, which Slurm shows in its exit code (0:9 for SIGKILL);
# the error file then holds the shell's line about the kill ("Killed"). A
# time limit or scancel sends SIGTERM to the task's processes: this script
# passes it on to the exporter, waits until the exporter has ended, removes
# the temporary file and ends by SIGTERM too (TIMEOUT or CANCELLED, exit code
# 0:15); SIGINT and SIGHUP are handled the same way. A status of 2 means the
# job script itself was used wrongly; it says how in one line.
#
# The executable is qrv_abc_exporter from PATH (the .deb installs it in
# /usr/bin), or the one QRV_ABC_EXPORTER names (an unpacked .tar.gz:
# .../bin/qrv_abc_exporter); sbatch passes the submitting shell's environment
# on.
#
# Memory: the request below is what the example shot of the README's
# "Running many exports" needs by the memory model (doc/memory.md). Size it
# per shot from that model on the command line, which overrides it:
# sbatch --mem=2G ...
#
#SBATCH --job-name=qrv-export
#SBATCH --output=%x-%A_%a.out
#SBATCH --error=%x-%A_%a.err
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=2
#SBATCH --mem=170M
set -euo pipefail

usage="usage: sbatch --array=1-N qrv_export_array.sbatch CACHE_LIST OUTDIR"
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
exporter=${QRV_ABC_EXPORTER:-qrv_abc_exporter}

# A line of the list is a path, whatever it holds but a line feed: a leading
# "-", spaces, quotes, backslashes. So the list is read through redirections
# (a file operand could be taken for an option or an awk assignment), names
# are compared as plain text (grep -F, not awk -v, which undoes backslash
# escapes) and passed after "--".
cache=$(sed -n "${task}p" <"$list")
if [ -z "$cache" ]; then
    echo "qrv_export_array: no cache on line $task of $list" >&2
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
    echo "qrv_export_array: more than one cache of $list exports to $name.abc" >&2
    exit 2
fi
# the exporter takes a first argument of "--inspect" for its other form
case $cache in
-*) cache=./$cache ;;
esac
out="$outdir/$name.abc"
part="$outdir/.$name.abc.part-${SLURM_ARRAY_JOB_ID:-$SLURM_JOB_ID}_$task"

# Slurm ends a task early (time limit, scancel) with SIGTERM to each of its
# processes, this script included; SIGINT and SIGHUP come from an operator.
# The shell runs a trap only between commands, so the exporter runs in the
# background while the script waits for it: a trapped signal interrupts the
# wait. The trap sends the signal on to the exporter too (Slurm's may not
# have reached it), waits until the exporter has ended, and ends the task by
# the same signal.
exporter_pid=
on_signal() {
    # a second signal, Slurm's after the operator's, changes nothing now
    trap '' INT TERM HUP
    if [ -n "$exporter_pid" ]; then
        kill -s "$1" "$exporter_pid" 2>/dev/null || true
        wait "$exporter_pid" || true
    fi
    end_by_signal "$(kill -l "$1")"
}
# Removes the temporary file and ends the script by signal number $1, under
# the signal's default action, so that Slurm shows the signal in the task's
# state. The shell's own core dump (SIGSEGV, SIGABRT) would be of no use. A
# signal ignored since the task started cannot end it: the task then ends
# with the shell's status for the signal, 128 + $1.
end_by_signal() {
    rm -f -- "$part"
    trap - "$1"
    ulimit -c 0
    kill -s "$1" "$$"
    exit $((128 + $1))
}
# A background command starts with SIGINT and SIGQUIT ignored and its
# standard input on /dev/null: the exporter gets the script's own signal
# actions and standard streams, as a command in the foreground would.
run_exporter() {
    trap - INT QUIT
    exec "$exporter" "$cache" "$part"
}

trap 'on_signal INT' INT
trap 'on_signal TERM' TERM
trap 'on_signal HUP' HUP
run_exporter <&0 &
exporter_pid=$!
status=0
wait "$exporter_pid" || status=$?
exporter_pid=
if [ "$status" -eq 0 ]; then
    mv -f -- "$part" "$out"
    exit 0
fi
# The exporter exits with 0 or 1; a status above 128 is the shell's report of
# the signal that killed it (SIGKILL of a memory limit: 128 + 9).
if [ "$status" -gt 128 ]; then
    end_by_signal $((status - 128))
fi
rm -f -- "$part"
exit "$status"
