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

mapfile -t sources < <(git ls-files '*.h' '*.cpp')
clang-format --style=file --dry-run --Werror "${sources[@]}"

mapfile -t units < <(git ls-files 'src/*.cpp')
run-clang-tidy -quiet -p "$build" -j "$(nproc)" "${units[@]/#/$root/}" >"$build/clang-tidy.log" 2>&1 ||
    { grep -E 'warning:|error:' -A3 "$build/clang-tidy.log" >&2; exit 1; }
echo "check-style: clang-format and clang-tidy found nothing"
