#!/usr/bin/env bash
# Fails when the code crosses a stage boundary:
#   - a stage (a folder of src/) includes another stage's detail/ header;
#   - anything but src/archive and src/inspect includes an Alembic header or
#     names an Alembic type, and their public headers (outside detail/) do
#     neither: the archive library stays behind those two stages;
#   - the benchmark (bench/) or the fuzzers (fuzz/) include a stage's detail/
#     header: they reach the program through its stages' public headers only;
#   - anything but the memory stage and the archive stage's handle on library
#     writers (src/archive/detail/library_writer.h) opens the writer pool's
#     scope: every writer is made and let go through that handle.
# The archive library in bench/ and fuzz/:
#   - bench/floor/, the library floors, writes the export's archive with the
#     library directly, as the yardstick that the export is measured against,
#     and measures the machine's rates, MurmurHash3 as the library keys its
#     samples among them;
#     the rest of bench/ runs programs and compares their files, and names
#     the library nowhere;
#   - fuzz/ names only the library's exception type (Alembic/Util/Exception.h,
#     Alembic::Util::Exception): the stages let the library's errors through
#     as the library raised them, and a fuzzer tells those apart from the
#     program's own messages. Nothing else of the library.
# Usage: check-boundaries.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
status=0
violation() { echo "check-boundaries: $*" >&2; status=1; }
sources() { grep -rnE "$1" --include='*.h' --include='*.cpp' "${@:2}" || true; }

detail='#include[[:space:]]+"[a-z_]+/detail/'
for stage in src/*/; do
    stage=${stage#src/}
    stage=${stage%/}
    while IFS= read -r hit; do
        violation "$hit: includes another stage's internal header"
    done < <(sources "$detail" "src/$stage" | grep -vE "#include[[:space:]]+\"$stage/detail/" || true)
done
while IFS= read -r hit; do
    violation "$hit: includes a stage's internal header"
done < <(sources "$detail" bench fuzz)

while IFS= read -r hit; do
    violation "$hit: the writer pool's scope outside the handle on library writers"
done < <(sources '\bWriterPoolScope\b' src tests bench fuzz testing tools |
    grep -vE '^src/(memory/|archive/detail/library_writer\.h:)' || true)

alembic='#include[[:space:]]*[<"]Alembic/|\bAlembic::'
while IFS= read -r hit; do
    violation "$hit: the archive library outside the archive and inspect stages"
done < <(sources "$alembic" src | grep -vE '^src/(archive|inspect)/' || true)
while IFS= read -r hit; do
    violation "$hit: the archive library in a public header"
done < <(grep -nE "$alembic" src/archive/*.h src/inspect/*.h 2>/dev/null || true)

while IFS= read -r hit; do
    violation "$hit: the archive library in the benchmark outside its floors"
done < <(sources "$alembic" bench | grep -vE '^bench/floor/' || true)
exception='<Alembic/Util/Exception\.h>|\bAlembic::Util::Exception\b'
while IFS= read -r hit; do
    if grep -qE "$alembic" <<<"$(sed -E "s#$exception##g" <<<"$hit")"; then
        violation "$hit: the archive library in a fuzzer beyond its exception type"
    fi
done < <(sources "$alembic" fuzz)

exit "$status"
