#!/usr/bin/env bash
# Checks the manual page doc/qrv_abc_exporter.1:
#   - it renders with warnings as errors, under groff and under mandoc;
#   - its list of messages (the tags under DIAGNOSTICS) is the program's list,
#     as qrv_list_messages prints it from the message catalogue: a message the
#     page misses or one it has and the program does not print both fail.
# Usage: scripts/check-manpage.sh [BUILD_DIR]   (default: build/, configured
# and built here when needed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
page="$root/doc/qrv_abc_exporter.1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "check-manpage: $*" >&2; exit 1; }

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target qrv_list_messages >/dev/null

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
"$build/tools/qrv_list_messages" >"$work/program.txt"

[ -s "$work/page.txt" ] || fail "no messages found under DIAGNOSTICS in $page"
sort "$work/page.txt" >"$work/page.sorted"
sort "$work/program.txt" >"$work/program.sorted"
missing=$(comm -13 "$work/page.sorted" "$work/program.sorted")
extra=$(comm -23 "$work/page.sorted" "$work/program.sorted")
duplicated=$(uniq -d "$work/page.sorted")
status=0
if [ -n "$missing" ]; then
    printf 'check-manpage: messages of the program missing from the manual page:\n%s\n' "$missing" >&2
    status=1
fi
if [ -n "$extra" ]; then
    printf 'check-manpage: messages in the manual page that the program does not print:\n%s\n' "$extra" >&2
    status=1
fi
if [ -n "$duplicated" ]; then
    printf 'check-manpage: messages listed twice in the manual page:\n%s\n' "$duplicated" >&2
    status=1
fi
[ "$status" -eq 0 ] || exit 1
echo "check-manpage: $(wc -l <"$work/program.txt") messages match; groff and mandoc render without warnings"
