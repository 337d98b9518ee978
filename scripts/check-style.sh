#!/usr/bin/env bash
# Fails when the C++ sources are not as clang-format lays them out, when
# clang-tidy finds anything in src/ (.clang-format and .clang-tidy hold the
# rules), or when shellcheck finds anything in the shell scripts (every file
# of scripts/, .ci/ and deploy/ that is one). BUILD_DIR must hold
# compile_commands.json (the release preset writes it).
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
for tool in clang-format run-clang-tidy shellcheck; do
    command -v "$tool" >/dev/null ||
        { echo "check-style: $tool not found (scripts/install-deps.sh --for-tests installs it)" >&2; exit 1; }
done
# the shell scripts: by name, or by the shell their first line asks for
scripts=()
shell_line='^#!.*[/ ](ba)?sh$'
while IFS= read -r file; do
    first=$(head -n 1 "$file")
    if [[ $file == *.sh || $first =~ $shell_line ]]; then
        scripts+=("$file")
    fi
done < <(find scripts .ci deploy -type f | sort)
if [ "${#scripts[@]}" -eq 0 ]; then
    echo "check-style: no shell scripts found" >&2
    exit 1
fi

clang-format --style=file --dry-run --Werror "${sources[@]}"
# the scripts that others source are followed (-x) from where they are sourced
shellcheck -x "${scripts[@]}"

run-clang-tidy -quiet -p "$build" -j "$(nproc)" "${units[@]/#/$root/}" >"$build/clang-tidy.log" 2>&1 ||
    { grep -E 'warning:|error:' -A3 "$build/clang-tidy.log" >&2; exit 1; }
echo "check-style: clang-format, clang-tidy and shellcheck found nothing"
