#!/usr/bin/env bash
# Builds everything and runs every check; installs what is missing first.
# Exits non-zero when anything fails:
#   1. the test suite (Release build; the stage boundaries are one of its
#      tests),
#   2. the layout and static checks (clang-format, clang-tidy, shellcheck),
#   3. the test suite again with AddressSanitizer and UndefinedBehaviorSanitizer,
#   4. the tests of the second thread that poses samples while others are
#      written, with ThreadSanitizer,
#   5. the cache fuzzer for a short fixed time on the committed corpus, after
#      checking that its build's sanitizer watches large arrays and replaying
#      every input that once found a fault, then the inspection fuzzer, over
#      the archive library built with AddressSanitizer, for half that time on
#      the committed archives,
#   6. the manual pages, and the release packages: the statically linked
#      executables, run where nothing is installed,
#   7. the test suite again against those statically linked executables,
#   8. the Slurm array job on a one-node cluster,
#   9. a reduced benchmark run, to keep it building and running: the shapes
#      (with the stock floor, against the archive library without the patches,
#      which install-deps.sh --stock-library builds once per machine), the
#      scale and the farm modes, and the memory model held to what the
#      exports of the memory-limit table take.
# Before the suites, the archive library's own tests run against the project's
# patch series (built once per machine by install-deps.sh --library-tests).
# The builds are the presets of CMakePresets.json.
# QRV_FUZZ_SECONDS sets the cache fuzzer's time (120 by default; 0 skips both
# fuzzers, and the instrumented library that install-deps.sh --fuzz-library
# builds for them).
#
# With --quick, only steps 1 and 2, and step 1 without the tests labelled slow
# (the quick test preset): the loop to run while changing the code. It
# installs nothing, so it needs neither root nor Slurm once install-deps.sh
# --for-tests has set the machine up.
# Usage: test.sh [--quick]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
fuzz_seconds=${QRV_FUZZ_SECONDS:-120}
cd "$root"

step() { printf '\n== %s\n' "$*"; }

# the tests of step 1: all of them, or all but the slow ones
case $* in
"") tests=release ;;
--quick) tests=quick ;;
*)
    echo "Usage: test.sh [--quick]" >&2
    exit 1
    ;;
esac

if [ "$tests" = release ]; then
    deps=(--for-tests --library-tests --stock-library)
    if [ "$fuzz_seconds" -gt 0 ]; then deps+=(--fuzz-library); fi
    "$root/scripts/install-deps.sh" "${deps[@]}"
    script='test'
    # shellcheck source=scripts/common.sh
    . "$root/scripts/common.sh"

    step "the archive library's own tests, with the project's patches"
    ctest --test-dir "$LIBRARY_TESTS_DIR/build" -j "$jobs" --output-on-failure
fi

step "tests (Release)$([ "$tests" = quick ] && echo ", but the slow ones")"
cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset "$tests" -j "$jobs"

step "layout and static checks"
"$root/scripts/check-style.sh" "$root/build"
[ "$tests" = release ] || exit 0

step "tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

step "tests of the second posing thread (ThreadSanitizer)"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

if [ "$fuzz_seconds" -gt 0 ]; then
    step "cache fuzzer (${fuzz_seconds} s)"
    cmake --preset fuzz
    cmake --build --preset fuzz -j "$jobs"
    # the sanitizer must watch the mesh arrays in the fuzzer's build too
    "$root/build-fuzz/testing/qrv_large_array_check"
    # the corpus copies and the fuzzers' scratch files (their TMPDIR), in
    # memory where it can be written, and gone however the run ends: a
    # finding, a failure, an interruption
    scratch=$(mktemp -d -p "$([ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")" qrv_fuzz.XXXXXX)
    trap 'rm -rf "$scratch"' EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    # fuzz FUZZER REGRESSIONS CORPUS SECONDS [OPTION...]: replays every input
    # of fuzz/REGRESSIONS that once found a fault, then fuzzes for SECONDS on a
    # copy of fuzz/CORPUS
    fuzz() {
        local fuzzer="$root/build-fuzz/fuzz/$1" work="$scratch/$1"
        if compgen -G "$root/fuzz/$2/*" >/dev/null; then
            TMPDIR="$scratch" "$fuzzer" "$root/fuzz/$2"/*
        fi
        mkdir "$work"
        cp "$root/fuzz/$3"/* "$work"/
        TMPDIR="$scratch" "$fuzzer" "${@:5}" -max_total_time="$4" -print_final_stats=1 \
            -artifact_prefix="$root/build-fuzz/" "$work"
    }
    fuzz qrv_cache_fuzzer regressions corpus "$fuzz_seconds" -dict="$root/fuzz/cache.dict"

    step "inspection fuzzer ($((fuzz_seconds / 2)) s)"
    fuzz qrv_inspect_fuzzer archive_regressions archive_corpus $((fuzz_seconds / 2))
fi

step "the manual page, and the messages and memory figures of README.md and doc/" && "$root/scripts/check-docs.sh" "$root/build"
step "release packages, run where nothing is installed" && "$root/scripts/check-package.sh" "$root/build"

step "tests (Release) against the statically linked executable"
QRV_TEST_EXPORTER="$root/build-static/src/app/qrv_abc_exporter" \
    QRV_TEST_CACHE_INFO="$root/build-static/src/sizing/qrv_cache_info" ctest --preset release -j "$jobs"

step "Slurm array job on a one-node cluster" && "$root/scripts/check-slurm.sh" "$root/build"

step "benchmark (reduced)"
"$root/build/bench/qrv_bench" --quick
"$root/build/bench/qrv_bench" --quick --scale
"$root/build/bench/qrv_bench" --quick --farm
# the memory model against what exports take: fails when it no longer holds
"$root/build/bench/qrv_bench" --quick --sizing
