#!/usr/bin/env bash
# Fails when the code crosses a stage boundary:
#   - a stage (a folder of src/) includes another stage's detail/ header;
#   - anything but src/archive and src/inspect includes an Alembic header or
#     names an Alembic type, and their public headers (outside detail/) do
#     neither: the archive library stays behind those two stages.
# Usage: check-boundaries.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root/src"
status=0
violation() { echo "check-boundaries: $*" >&2; status=1; }

for stage in */; do
    stage=${stage%/}
    while IFS= read -r hit; do
        violation "$hit: includes another stage's internal header"
    done < <(grep -rnE '#include[[:space:]]+"[a-z_]+/detail/' "$stage" |
             grep -vE "#include[[:space:]]+\"$stage/detail/" || true)
done

alembic='#include[[:space:]]*[<"]Alembic/|\bAlembic::'
while IFS= read -r hit; do
    violation "$hit: the archive library outside the archive and inspect stages"
done < <(grep -rnE "$alembic" --include='*.h' --include='*.cpp' . |
         grep -vE '^\./(archive|inspect)/' || true)
while IFS= read -r hit; do
    violation "$hit: the archive library in a public header"
done < <(grep -nE "$alembic" archive/*.h inspect/*.h 2>/dev/null || true)

exit "$status"
