#!/usr/bin/env bash
# Checks the documents that list the programs' messages and state their
# figures:
#   - the manual pages doc/qrv_abc_exporter.1 and doc/qrv_cache_info.1 render
#     with warnings as errors, under groff and under mandoc;
#   - each page's list of messages (the tags under DIAGNOSTICS), and the table
#     of messages of README.md ("Exit status and messages"), are each the
#     program's list, as qrv_list_messages prints it from the message
#     catalogue: a message a document misses, one it has and the program does
#     not print, and one it lists twice all fail;
#   - the memory figures: doc/memory.md, the memory model, states the terms
#     of the model (src/sizing/memory_model.h, as qrv_memory_model prints
#     them); every figure of the exporter's MEMORY section and of
#     qrv_cache_info's page is one that doc/memory.md states; and the README's
#     example shot ("Running many exports"), the request that
#     doc/deploying.md gives the Slurm job script ("On a Slurm cluster") and
#     that script's --mem are what the model gives for that shot;
#   - qrv_cache_info's manual page shows the line that it prints for the
#     bundled sample scene;
#   - the batch recipe of the README ("Running many exports") and of the
#     exporter's manual page (EXAMPLES) is one and the same, and does what
#     they say: run over a folder of caches, one of them damaged, it exports
#     the others, prints the damaged cache beside its message, and ends with
#     xargs's status 123.
# Usage: scripts/check-docs.sh [BUILD_DIR]   (default: build/, configured and
# built here when needed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
page="$root/doc/qrv_abc_exporter.1"
info_page="$root/doc/qrv_cache_info.1"
readme="$root/README.md"
memory_doc="$root/doc/memory.md"
deploying_doc="$root/doc/deploying.md"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

script=check-docs
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

build_targets "$build" qrv_list_messages qrv_memory_model qrv_abc_exporter qrv_cache_info \
    qrv_make_sample_cache
build=$(cd "$build" && pwd)

for manual in "$page" "$info_page"; do
    # groff reports warnings on standard error but exits 0
    groff -man -ww -z "$manual" 2>"$work/groff.txt" || fail "groff failed on $manual"
    if [ -s "$work/groff.txt" ]; then
        cat "$work/groff.txt" >&2
        fail "groff warns about $manual"
    fi
    mandoc -Tlint -W warning "$manual" || fail "mandoc warns about $manual"
done

# diagnostics PAGE: the tags of DIAGNOSTICS, the .B line after each .TP, roff
# escapes undone.
diagnostics() {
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
    }' "$1"
}
diagnostics "$page" >"$work/page.txt" || fail "cannot read the messages of $page"
diagnostics "$info_page" >"$work/info-page.txt" || fail "cannot read the messages of $info_page"

# The first column of the README's table of messages, Markdown undone.
awk '
    /^## / { in_section = ($0 == "## Exit status and messages"); next }
    in_section && /^\| Message \|/ { in_table = 1; next }
    in_table && /^\|---/ { next }
    in_table && /^\| / { split($0, cells, " \\| "); tag = substr(cells[1], 3); gsub(/`/, "", tag); print tag; next }
    in_table { exit }' "$readme" >"$work/readme.txt"
"$build/testing/qrv_list_messages" >"$work/program.txt"
sort "$work/program.txt" >"$work/program.sorted"
"$build/testing/qrv_list_messages" qrv_cache_info | sort >"$work/info.sorted"

# compare NAME LIST [PROGRAM_LIST]: the messages of document NAME against the
# program's (the exporter's, unless another list is given).
status=0
compare() {
    local name=$1 list=$2 program=${3:-$work/program.sorted} missing extra duplicated
    [ -s "$list" ] || { echo "$script: no messages found in $name" >&2; status=1; return; }
    sort "$list" >"$list.sorted"
    missing=$(comm -13 "$list.sorted" "$program")
    extra=$(comm -23 "$list.sorted" "$program")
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
compare "qrv_cache_info's manual page" "$work/info-page.txt" "$work/info.sorted"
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
# 6700 as the documents write it: 6,700
grouped() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }
memory_model=$(section "$memory_doc" "")
for phrase in \
    "about $(grouped "${model[group-bytes]}") bytes for each group" \
    "about ${model[mesh-bytes]} bytes per mesh" \
    "about ${model[turning-sample-bytes]} bytes per mesh sample" \
    "about ${model[moving-sample-bytes]} where only the positions change" \
    "about ${model[program-mb]} MB for the program itself" \
    "a smaller one ${model[small-block-percent]} % more than its bytes" \
    "${model[compared-normal-bytes]} bytes a distinct normal, up to $(grouped "${model[compared-stretch]}")" \
    "a margin of ${model[limit-margin-mib]} MiB or ${model[limit-margin-percent]} %" \
    "${model[name-copies]} blocks of the allocator's size class above its length, ${model[close-name-byte]} bytes per byte of name in the close's buffer and about ${model[name-bytes]} bytes more" \
    "${model[address-space-name-byte]} bytes of address space per byte of name" \
    "${model[long-name-byte]} bytes of memory and ${model[address-space-long-name-byte]} of address space per byte for names of 4 KiB and more, and ${model[longest-name-byte]} and ${model[address-space-longest-name-byte]} for names of 1 MiB" \
    "with ${model[long-names-mib]} MiB more for a cache that has names of 4 KiB and more" \
    "about ${model[program-address-space-mb]} MB for the program there" \
    "${model[large-arrays-address-space-mb]} MB more where a mesh has arrays of 2 MiB or more"; do
    states "doc/memory.md" "$memory_model" "$phrase"
done

# unstated NAME TEXT: fails the check where TEXT, NAME's, has a figure that
# doc/memory.md does not state.
unstated() {
    local figures
    figures=$(comm -23 <(figures "$2") <(figures "$memory_model"))
    if [ -n "$figures" ]; then
        printf "%s: figures in %s that doc/memory.md does not state:\n%s\n" "$script" "$1" \
            "$figures" >&2
        status=1
    fi
}
unstated "the manual page's MEMORY" "$(section "$page" ".SH MEMORY")"
unstated "qrv_cache_info's manual page" "$(section "$info_page" "")"

many=$(section "$readme" "## Running many exports")
shape='.*a shot of ([0-9,]+) meshes whose largest has ([0-9,]+) points, ([0-9,]+) faces, ([0-9,]+)'
shape+=' corners and ([0-9,]+) material groups, all turning over ([0-9,]+) poses.*'
sizes=$(sed -nE "s/$shape/\\2 \\3 \\4 \\5 \\1 \\6/p" <<<"$many" | tr -d ,)
[ -n "$sizes" ] || fail "no example shot found in the README's \"Running many exports\""
# shellcheck disable=SC2086 # the six counts, one argument each
while read -r name value; do shot[$name]=$value; done < <("$build/testing/qrv_memory_model" $sizes)
states "the README's example shot" "$many" "needs about ${shot[memory-mb]} MB of memory by the\
 model on two processors: a memory limit of ${shot[memory-limit-mib]} MiB, or a \`ulimit -v\` of\
 ${shot[address-space-mb]} MB. Eight such exports at once want some ${shot[eight-limits-gb]} GB"
states "doc/deploying.md's Slurm job" "$(section "$deploying_doc" "## On a Slurm cluster")" \
    "for ${shot[memory-limit-mib]} MiB of memory, the memory limit that the example shot"
job="$root/deploy/slurm/qrv_export_array.sbatch"
request=$(sed -n 's/^#SBATCH --mem=//p' "$job")
if [ "$request" != "${shot[memory-limit-mib]}M" ]; then
    printf "%s: %s asks for --mem=%s; the README's example shot needs %sM by the memory model\n" \
        "$script" "${job#"$root"/}" "$request" "${shot[memory-limit-mib]}" >&2
    status=1
fi

# qrv_cache_info's example: the first EX block of its page, joined where the
# page breaks it, is the line it prints for the sample scene.
"$build/tools/qrv_make_sample_cache" "$work/sample_scene.bin"
shown=$(awk '/^\.EX/ { inside = 1; next } /^\.EE/ { exit } inside { sub(/^ +/, ""); printf "%s", $0 }' \
    "$info_page" | sed 's/\\-/-/g')
printed=$(cd "$work" && "$build/src/sizing/qrv_cache_info" sample_scene.bin)
if [ "$shown" != "$printed" ]; then
    printf "%s: qrv_cache_info's manual page shows\n%s\nwhere it prints for the sample scene\n%s\n" \
        "$script" "$shown" "$printed" >&2
    status=1
fi

# The batch recipe: the README's indented block that starts with "find
# caches", and the EX block of the exporter's page that does, roff undone.
readme_recipe=$(awk '!inside && /^ +find caches / { inside = 1; match($0, /^ +/); indent = RLENGTH }
    inside && substr($0, 1, indent) !~ /^ +$/ { exit } inside { print substr($0, indent + 1) }' "$readme")
page_recipe=$(awk '/^\.EX/ { block = "" ; inside = 1; next } /^\.EE/ { if (block ~ /^find caches/) { printf "%s", block; exit } inside = 0 }
    inside { block = block $0 "\n" }' "$page" | sed "s/\\\\-/-/g; s/\\\\(aq/'/g; s/\\\\e/\\\\/g")
[ -n "$readme_recipe" ] || fail "no batch recipe (find caches ...) in the README's \"Running many exports\""
if [ "$readme_recipe" != "$page_recipe" ]; then
    printf "%s: the README's batch recipe\n%s\nis not the manual page's\n%s\n" "$script" \
        "$readme_recipe" "$page_recipe" >&2
    status=1
fi
mkdir "$work/batch" "$work/batch/caches" "$work/batch/bin"
ln -s "$build/src/app/qrv_abc_exporter" "$work/batch/bin/qrv_abc_exporter"
cp "$work/sample_scene.bin" "$work/batch/caches/one.bin"
cp "$work/sample_scene.bin" "$work/batch/caches/two.bin"
damaged_cache "$work/sample_scene.bin" "$work/batch/caches/damaged.bin"
recipe_status=0
(cd "$work/batch" && PATH="$work/batch/bin:$PATH" bash -c "$readme_recipe") \
    >"$work/batch.out" 2>"$work/batch.err" || recipe_status=$?
archives=$(find "$work/batch/caches" -maxdepth 1 -name '*.abc' -printf '%f\n' | sort | tr '\n' ' ')
if [ "$recipe_status" -ne 123 ] || [ -s "$work/batch.out" ] ||
    [ "$(cat "$work/batch.err")" != "caches/damaged.bin: $DAMAGED_CACHE_LINE" ] ||
    [ "$archives" != "one.abc two.abc " ]; then
    printf "%s: the batch recipe ended with status %s, printed \"%s\", left %s\n" "$script" \
        "$recipe_status" "$(cat "$work/batch.out" "$work/batch.err")" "$archives" >&2
    status=1
fi

[ "$status" -eq 0 ] || exit 1
echo "$script: $(wc -l <"$work/program.txt") messages match in the manual page and the README," \
    "$(wc -l <"$work/info.sorted") in qrv_cache_info's; groff and mandoc render both pages without" \
    "warnings; the memory figures agree with the memory model; the batch recipe works as it says"
