#!/bin/bash
# Exports a list of animation caches as a Slurm array job, one task per cache:
#
#   sbatch --array=1-$(wc -l <caches.txt) qrv_export_array.sbatch caches.txt OUTDIR
#
# caches.txt holds one cache path a line (relative paths are taken from the
# directory sbatch was run in). Task N exports line N to OUTDIR/NAME.abc, NAME
# being the cache's file name without .bin. The archive is written under a
# temporary name in OUTDIR and renamed only once the export succeeded, so
# OUTDIR never shows an incomplete archive under its final name; a failed
# task removes its temporary file.
#
# The task ends with the exporter's status, which Slurm turns into its state:
# 0 is COMPLETED; 1 is FAILED with exit code 1:0, and the exporter's one-line
# message is the whole of the task's error file (%x-%A_%a.err below). The
# completion line goes to the task's output file. A task the kernel or Slurm
# killed (memory, time limit) ends by a signal, which Slurm shows as such.
# A status of 2 means the job script itself was used wrongly; it says how in
# one line.
#
# The executable is qrv_abc_exporter from PATH (the .deb installs it in
# /usr/bin), or the one QRV_ABC_EXPORTER names (an unpacked .tar.gz:
# .../bin/qrv_abc_exporter); sbatch passes the submitting shell's environment
# on.
#
# Memory, from the README's model: the largest mesh (48 bytes a point, 8 a
# face, 48 a corner with two processors), plus about 760 bytes for every mesh
# sample of the cache, plus 20 MB for the program. The README's example shot
# (200 meshes over 1,200 poses, the largest of 500,000 points, 480,000 faces
# and 1,900,000 corners) needs about 320 MB: the request below. Size it per
# shot on the command line, which overrides it: sbatch --mem=2G ...
#
#SBATCH --job-name=qrv-export
#SBATCH --output=%x-%A_%a.out
#SBATCH --error=%x-%A_%a.err
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=2
#SBATCH --mem=320M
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

cache=$(sed -n "${task}p" "$list")
if [ -z "$cache" ]; then
    echo "qrv_export_array: no cache on line $task of $list" >&2
    exit 2
fi
name=$(basename "$cache" .bin)
# two caches of one name would overwrite each other's archive
if [ "$(awk -v n="$name" '{ sub(/.*\//, ""); sub(/\.bin$/, "") } $0 == n' "$list" | wc -l)" -ne 1 ]; then
    echo "qrv_export_array: more than one cache of $list exports to $name.abc" >&2
    exit 2
fi
out="$outdir/$name.abc"
part="$outdir/.$name.abc.part-${SLURM_ARRAY_JOB_ID:-$SLURM_JOB_ID}_$task"

status=0
"$exporter" "$cache" "$part" || status=$?
if [ "$status" -eq 0 ]; then
    mv -f "$part" "$out"
else
    rm -f "$part"
fi
exit "$status"
