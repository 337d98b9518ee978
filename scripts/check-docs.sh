#!/usr/bin/env bash
# Checks the documents that list the program's messages:
#   - the manual page doc/qrv_abc_exporter.1 renders with warnings as errors,
#     under groff and under mandoc;
#   - its list of messages (the tags under DIAGNOSTICS), and the table of
#     messages of README.md ("Exit status and messages"), are each the
#     program's list, as qrv_list_messages prints it from the message
#     catalogue: a message a document misses, one it has and the program does
#     not print, and one it lists twice all fail;
#   - the memory figures: doc/memory.md, the memory model, states the terms
#     of the model that the benchmark uses (testing/memory_model.h, as
#     qrv_memory_model prints them); every figure of the manual page's MEMORY
#     section is one that doc/memory.md states; and the README's example shot
#     ("Running many exports"), the request that doc/deploying.md gives the
#     Slurm job script ("On a Slurm cluster") and that script's --mem are what
#     the model gives for that shot.
# Usage: scripts/check-docs.sh [BUILD_DIR]   (default: build/, configured and
# built here when needed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
page="$root/doc/qrv_abc_exporter.1"
readme="$root/README.md"
memory_doc="$root/doc/memory.md"
deploying_doc="$root/doc/deploying.md"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

script=check-docs
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

build_targets "$build" qrv_list_messages qrv_memory_model

# groff reports warnings on standard error but exits 0
groff -man -ww -z "$page" 2>"$work/groff.txt" || fail "groff failed on $page"
if [ -s "$work/groff.txt" ]; then
    cat "$work/groff.txt" >&2
    fail "groff warns about $page"
fi
mandoc -Tlint -W warning "$page" || fail "mandoc warns about $page"

# The tags of DIAGNOSTICS: the .B line after each .TP, roff escapes undone.
awk '
    /^\.SH / { in_diagnostics = ($0 == ".SH DIAGNOSTICS"); next }
    !in_diagnostics { next }
    /^\.TP/ { expect_tag = 1; next }
    expect_tag {
        expect_tag = 0
        if ($0 !~ /^\.B /) { printf "untagged entry under DIAGNOSTICS: %s\n", $0 > "/dev/stderr"; exit 1 }
        tag = substr($0, 4)
        gsub(/\\\(dq/, "\"", tag); gsub(/\\-/, "-", tag); gsub(/\\&/, "", tag); gsub(/\\e/, "\\", tag)
        print tag
    }' "$page" >"$work/page.txt" || fail "cannot read the messages of $page"

# The first column of the README's table of messages, Markdown undone.
awk '
    /^## / { in_section = ($0 == "## Exit status and messages"); next }
    in_section && /^\| Message \|/ { in_table = 1; next }
    in_table && /^\|---/ { next }
    in_table && /^\| / { split($0, cells, " \\| "); tag = substr(cells[1], 3); gsub(/`/, "", tag); print tag; next }
    in_table { exit }' "$readme" >"$work/readme.txt"
"$build/testing/qrv_list_messages" >"$work/program.txt"
sort "$work/program.txt" >"$work/program.sorted"

# compare NAME LIST: the messages of document NAME against the program's.
status=0
compare() {
    local name=$1 list=$2 missing extra duplicated
    [ -s "$list" ] || { echo "$script: no messages found in $name" >&2; status=1; return; }
    sort "$list" >"$list.sorted"
    missing=$(comm -13 "$list.sorted" "$work/program.sorted")
    extra=$(comm -23 "$list.sorted" "$work/program.sorted")
    duplicated=$(uniq -d "$list.sorted")
    if [ -n "$missing" ]; then
        printf '%s: messages of the program missing from %s:\n%s\n' "$script" "$name" "$missing" >&2
        status=1
    fi
    if [ -n "$extra" ]; then
        printf '%s: messages in %s that the program does not print:\n%s\n' "$script" "$name" "$extra" >&2
        status=1
    fi
    if [ -n "$duplicated" ]; then
        printf '%s: messages listed twice in %s:\n%s\n' "$script" "$name" "$duplicated" >&2
        status=1
    fi
}
compare "the manual page" "$work/page.txt"
compare "README.md" "$work/readme.txt"

# section FILE HEADING: the lines under HEADING up to the next heading of the
# same level or a higher one, joined into one line; in a manual page, roff
# requests and escapes undone. With no HEADING, the whole FILE.
section() {
    awk -v heading="$2" '
        function level(line) { match(line, /^#+ /); return RLENGTH - 1 }
        heading == "" { printf "%s ", $0; next }
        $0 == heading { inside = 1; depth = level(heading); next }
        !inside { next }
        heading ~ /^#/ && /^#+ / && level($0) <= depth { exit }
        heading ~ /^\.SH / && /^\.SH / { exit }
        heading ~ /^\.SH / {
            if (/^\.(PP|TP)$/) next
            sub(/^\.[A-Z]+ ?/, "")
            gsub(/\\\(mu/, ""); gsub(/\\-/, "-"); gsub(/\\&/, "")
        }
        { printf "%s ", $0 }' "$1" | tr -s ' '
}
# figures TEXT: every figure with its unit in TEXT, one a line.
figures() { grep -oE '[0-9][0-9,.]* (bytes|B|KB|KiB|MB|MiB|GB|GiB)\b' <<<"$1" | sort -u || true; }
# states NAME TEXT PHRASE: fails the check unless TEXT, NAME's, holds PHRASE.
states() {
    if ! grep -qF -- "$3" <<<"$2"; then
        printf '%s: %s does not say "%s", as the memory model gives it\n' "$script" "$1" "$3" >&2
        status=1
    fi
}

declare -A model shot
while read -r name value; do model[$name]=$value; done < <("$build/testing/qrv_memory_model")
memory_model=$(section "$memory_doc" "")
states "doc/memory.md" "$memory_model" "${model[mesh-one-processor]} bytes on one\
 processor, ${model[mesh-two-processors]} with the second posed sample"
states "doc/memory.md" "$memory_model" "about ${model[group-kb]} KB for each group"
states "doc/memory.md" "$memory_model" \
    "about ${model[turning-sample-bytes]} bytes per mesh sample"
states "doc/memory.md" "$memory_model" \
    "about ${model[moving-sample-bytes]} where only the positions change"
states "doc/memory.md" "$memory_model" "about ${model[program-mb]} MB for the program\
 itself (${model[program-address-space-mb]} MB under an address-space limit"

page_memory=$(section "$page" ".SH MEMORY")
states "the manual page's MEMORY" "$page_memory" \
    "${model[mesh-two-processors]} bytes (${model[mesh-one-processor]} on one processor)"
unstated=$(comm -23 <(figures "$page_memory") <(figures "$memory_model"))
if [ -n "$unstated" ]; then
    printf "%s: figures in the manual page's MEMORY that doc/memory.md does not state:\n%s\n" \
        "$script" "$unstated" >&2
    status=1
fi

many=$(section "$readme" "## Running many exports")
shape='.*a shot of ([0-9,]+) meshes whose largest has ([0-9,]+) points, ([0-9,]+) faces, ([0-9,]+)'
shape+=' corners and ([0-9,]+) material groups, all turning over ([0-9,]+) poses.*'
sizes=$(sed -nE "s/$shape/\\2 \\3 \\4 \\5 \\1 \\6/p" <<<"$many" | tr -d ,)
[ -n "$sizes" ] || fail "no example shot found in the README's \"Running many exports\""
# shellcheck disable=SC2086 # the six counts, one argument each
while read -r name value; do shot[$name]=$value; done < <("$build/testing/qrv_memory_model" $sizes)
states "the README's example shot" "$many" "= ${shot[largest-mesh-mb]} MB for the largest mesh"
states "the README's example shot" "$many" "= ${shot[bookkeeping-mb]} MB of bookkeeping"
states "the README's example shot" "$many" "and ${model[program-mb]} MB for the program: about\
 ${shot[memory-mb]} MB of memory, or a \`ulimit -v\` of ${shot[address-space-mb]} MB"
states "doc/deploying.md's Slurm job" "$(section "$deploying_doc" "## On a Slurm cluster")" \
    "for ${shot[memory-mb]} MB of memory, what the example shot"
job="$root/deploy/slurm/qrv_export_array.sbatch"
request=$(sed -n 's/^#SBATCH --mem=//p' "$job")
if [ "$request" != "${shot[memory-mb]}M" ]; then
    printf "%s: %s asks for --mem=%s; the README's example shot needs %sM by the memory model\n" \
        "$script" "${job#"$root"/}" "$request" "${shot[memory-mb]}" >&2
    status=1
fi

[ "$status" -eq 0 ] || exit 1
echo "$script: $(wc -l <"$work/program.txt") messages match in the manual page and the README;" \
    "groff and mandoc render without warnings; the memory figures agree with the memory model"
