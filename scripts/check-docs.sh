#!/usr/bin/env bash
# Checks the documents that list the program's messages:
#   - the manual page doc/qrv_abc_exporter.1 renders with warnings as errors,
#     under groff and under mandoc;
#   - its list of messages (the tags under DIAGNOSTICS), and the table of
#     messages of README.md ("Exit status and messages"), are each the
#     program's list, as qrv_list_messages prints it from the message
#     catalogue: a message a document misses, one it has and the program does
#     not print, and one it lists twice all fail.
# Usage: scripts/check-docs.sh [BUILD_DIR]   (default: build/, configured and
# built here when needed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
page="$root/doc/qrv_abc_exporter.1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

script=check-docs
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

build_targets "$build" qrv_list_messages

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
    in_table { exit }' "$root/README.md" >"$work/readme.txt"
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
[ "$status" -eq 0 ] || exit 1
echo "$script: $(wc -l <"$work/program.txt") messages match in the manual page and the README;" \
    "groff and mandoc render without warnings"
