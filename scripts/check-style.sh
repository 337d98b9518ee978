#!/usr/bin/env bash
# Fails when the C++ sources are not as clang-format lays them out, or when
# clang-tidy finds anything in src/ (.clang-format and .clang-tidy hold the
# rules). BUILD_DIR must hold compile_commands.json (the release preset
# writes it).
# Usage: check-style.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: check-style.sh BUILD_DIR}
cd "$root"

# the folders of the C++ sources, read from the tree itself: a copy of it
# need not be a git checkout, nor the machine have git
folders=(src bench fuzz testing tests tools)
mapfile -t sources < <(find "${folders[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
mapfile -t units < <(find src -type f -name '*.cpp' | sort)
# an empty list would check nothing (clang-format) or everything built
# (run-clang-tidy), and pass or fail for the wrong reason
if [ "${#sources[@]}" -eq 0 ] || [ "${#units[@]}" -eq 0 ]; then
    echo "check-style: no sources found" >&2
    exit 1
fi
clang-format --style=file --dry-run --Werror "${sources[@]}"

run-clang-tidy -quiet -p "$build" -j "$(nproc)" "${units[@]/#/$root/}" >"$build/clang-tidy.log" 2>&1 ||
    { grep -E 'warning:|error:' -A3 "$build/clang-tidy.log" >&2; exit 1; }
echo "check-style: clang-format and clang-tidy found nothing"
