#!/usr/bin/env bash
# Builds everything and runs every check; installs what is missing first.
# Exits non-zero when anything fails:
#   1. the test suite (Release build),
#   2. the test suite again with AddressSanitizer and UndefinedBehaviorSanitizer,
#   3. the geometry and export tests with ThreadSanitizer, for the worker thread
#      that poses samples while others are written,
#   4. the cache fuzzer for a short fixed time on the committed corpus, after
#      replaying every input that once found a fault,
#   5. a reduced benchmark run, to keep it building and running.
# QRV_FUZZ_SECONDS sets the fuzzing time (120 by default; 0 skips it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
fuzz_seconds=${QRV_FUZZ_SECONDS:-120}

step() { printf '\n== %s\n' "$*"; }

"$root/scripts/install-deps.sh"

step "tests (Release)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

step "tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRV_SANITIZE=ON
cmake --build "$root/build-asan" -j "$jobs"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j "$jobs")

step "geometry and export tests (ThreadSanitizer)"
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRV_SANITIZE_THREAD=ON \
    -DQRV_BUILD_TOOLS=OFF -DQRV_BUILD_BENCH=OFF
cmake --build "$root/build-tsan" -j "$jobs" \
    --target qrv_geometry_tests qrv_archive_tests qrv_reliability_tests
export TSAN_OPTIONS=halt_on_error=1
"$root/build-tsan/tests/geometry/qrv_geometry_tests"
"$root/build-tsan/tests/archive/qrv_archive_tests"
"$root/build-tsan/tests/reliability/qrv_reliability_tests" --gtest_filter='ArchiveBytes.*'
unset TSAN_OPTIONS

if [ "$fuzz_seconds" -gt 0 ]; then
    step "cache fuzzer (${fuzz_seconds} s)"
    CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQRV_FUZZ=ON -DQRV_BUILD_TESTS=OFF
    cmake --build "$root/build-fuzz" -j "$jobs" --target qrv_cache_fuzzer
    fuzzer="$root/build-fuzz/fuzz/qrv_cache_fuzzer"
    if compgen -G "$root/fuzz/regressions/*" >/dev/null; then
        "$fuzzer" "$root"/fuzz/regressions/*
    fi
    corpus=$(mktemp -d)
    trap 'rm -rf "$corpus"' EXIT
    cp "$root"/fuzz/corpus/* "$corpus"/
    "$fuzzer" -dict="$root/fuzz/cache.dict" -max_total_time="$fuzz_seconds" \
        -print_final_stats=1 -artifact_prefix="$root/build-fuzz/" "$corpus"
fi

step "manual page" && "$root/scripts/check-manpage.sh" "$root/build"
step "release packages, run where nothing is installed" && "$root/scripts/check-package.sh" "$root/build"
step "Slurm array job on a one-node cluster" && "$root/scripts/check-slurm.sh" "$root/build"

step "benchmark (reduced)"
"$root/build/bench/qrv_bench" --quick
