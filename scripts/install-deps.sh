#!/usr/bin/env bash
# Installs what qrv_abc_exporter needs on a Debian 12 machine and skips what is
# already there. By itself, what building and running the exporter needs:
#   - the toolchain, CMake, Imath and jemalloc, from Debian's packages;
#   - Alembic 1.8 (Ogawa only), built from Debian's source package of the
#     Alembic graphics library as shared libraries under /usr/local.
# With --static, also Imath and Alembic as static libraries, built from
# Debian's source packages into the project's own prefix (STATIC_PREFIX), for
# the release executable that needs nothing from a node but the kernel (the
# static preset and its packages).
# With --for-tests, also everything the test command needs: GoogleTest, clang
# and its tools, shellcheck, the tools of the package, document and Slurm checks, the
# memory checker, and the static libraries (as --static).
# Every Alembic build takes its build date from the source tarball (through
# SOURCE_DATE_EPOCH): the library writes its version and build date into every
# archive, so machines set up at different times write the same bytes.
# Every Alembic build carries the project's patch series (patches/alembic,
# applied in the order of the file names); a build made with another series,
# or none, is made again.
# With --library-tests it also builds Alembic's own tests, once per machine and
# patch series, into LIBRARY_TESTS_DIR (scripts/test.sh runs them there).
# With --fuzz-library it also builds Alembic once more, once per machine and
# patch series: statically, with clang, under AddressSanitizer and with the
# coverage that libFuzzer follows, into the prefix where the fuzz preset looks
# for it (FUZZ_PREFIX), so that the fuzzers find faults inside the library too.
# With --stock-library it also builds Alembic without the patch series, once
# per machine and release, statically, into a prefix of its own (STOCK_PREFIX,
# where the benchmark's build looks for it): the benchmark's stock floor links
# it into a program of its own build, so that nothing else can load it.
# Usage: install-deps.sh [--static] [--for-tests] [--library-tests] [--fuzz-library]
#                        [--stock-library]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
static=false
for_tests=false
library_tests=false
fuzz_library=false
stock_library=false
for option in "$@"; do
    case $option in
    --static) static=true ;;
    --for-tests) for_tests=true static=true ;;
    --library-tests) library_tests=true ;;
    --fuzz-library) fuzz_library=true ;;
    --stock-library) stock_library=true ;;
    *)
        echo "Usage: install-deps.sh [--static] [--for-tests] [--library-tests] [--fuzz-library]" \
            "[--stock-library]" >&2
        exit 1
        ;;
    esac
done
ALEMBIC_PREFIX=/usr/local
# where the static preset looks for them
STATIC_PREFIX=$(sed -n 's/.*"CMAKE_PREFIX_PATH": *"\([^"]*\)".*/\1/p' "$root/CMakePresets.json")
# where the fuzz preset looks for the instrumented Alembic
FUZZ_PREFIX=$(sed -n 's/.*"Alembic_DIR": *"\([^"]*\)\/lib\/cmake\/Alembic".*/\1/p' "$root/CMakePresets.json")
# where the benchmark's build looks for the unpatched Alembic
STOCK_PREFIX=$(sed -n 's/^set(QRV_STOCK_ALEMBIC "\([^"]*\)".*/\1/p' "$root/bench/CMakeLists.txt")
# The Alembic release the archives are checked against; another 1.8.x from
# 1.8.8 on is taken only when Debian no longer has this one.
ALEMBIC_VERSION=1.8.9
ALEMBIC_MIN_PATCH=8
# what the exporter's build needs (Alembic's build too)
PACKAGES=(build-essential cmake libimath-dev libjemalloc-dev)
if $for_tests; then
    # the tests, the fuzzers and the style checks
    PACKAGES+=(libgtest-dev googletest clang libclang-rt-dev clang-format clang-tidy shellcheck)
    # the release packages, the roots they are tried in, the manual page's
    # checks and the one-node Slurm cluster of the tests
    PACKAGES+=(dpkg-dev debootstrap file lintian mandoc groff-base munge slurmctld slurmd slurm-client)
    # the memory checker that the tests of damaged archives run the inspection
    # under
    PACKAGES+=(valgrind)
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

log() { echo "install-deps: $*" >&2; }
script=install-deps
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"
series=$(alembic_patch_series)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    log "installing ${missing[*]}"
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A build is complete once its stamp is installed, last: it names the
# source tarball, the build date the library carries and, for Alembic, the
# patch series.
stamp_of() { echo "$1/share/doc/qrv-abc-exporter-deps/$2.stamp"; }
built() { [ -f "$(stamp_of "$1" "$2")" ]; }
patched() { built "$1" "$2" && grep -qx "patches $series" "$(stamp_of "$1" "$2")"; }

# the library builds asked for, and those of them still to make
wanted=(alembic-shared)
if $static; then wanted+=(imath-static alembic-static); fi
if $library_tests; then wanted+=(alembic-tests); fi
if $fuzz_library; then wanted+=(alembic-fuzz); fi
if $stock_library; then wanted+=(alembic-stock); fi
need=()
# the stock library is the release of the shared one (or is made again), so
# that the two write the same bytes
source_of() { grep '^source ' "$(stamp_of "$1" "$2")" 2>/dev/null; }
for item in "${wanted[@]}"; do
    case $item in
    alembic-shared) patched "$ALEMBIC_PREFIX" alembic-shared ;;
    imath-static) built "$STATIC_PREFIX" imath-static ;;
    alembic-static) patched "$STATIC_PREFIX" alembic-static ;;
    alembic-tests) [ -f "$LIBRARY_TESTS_DIR/stamp" ] && grep -qx "patches $series" "$LIBRARY_TESTS_DIR/stamp" ;;
    alembic-fuzz) patched "$FUZZ_PREFIX" alembic-fuzz ;;
    alembic-stock)
        built "$STOCK_PREFIX" alembic-stock &&
            [ "$(source_of "$STOCK_PREFIX" alembic-stock)" = \
                "$(source_of "$ALEMBIC_PREFIX" alembic-shared)" ]
        ;;
    esac || need+=("$item")
done
# a shared library built again may be of a newer source, which the stock one
# must follow
if $stock_library && [[ " ${need[*]} " == *" alembic-shared "* ]] &&
    [[ " ${need[*]} " != *" alembic-stock "* ]]; then
    need+=(alembic-stock)
fi
if [ "${#need[@]}" -eq 0 ]; then
    log "already built: ${wanted[*]}"
    exit 0
fi

mirror=$(debian_mirror)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Imath as Debian 12 packages it (the headers the shared build uses), Alembic
# from unstable, the only suite that has it
imath_version=$(dpkg-query -W -f='${source:Upstream-Version}' libimath-dev)
fetch_sources "$work" "deb-src $mirror bookworm main" "deb-src $mirror unstable main"

# Unpacks the orig tarball of PACKAGE whose upstream version VERSION_TEST
# accepts (an awk condition on v, its "major.minor.patch" split into p[1..3]),
# preferring PREFERRED, into the scratch folder or its subfolder UNDER; prints
# the source folder.
unpack_source() {
    local package=$1 preferred=$2 test=$3 under=${4:-} dir
    read -r directory tarball sha256 < <(orig_tarball "$work" "$package" "$preferred" "$test")
    [ -n "${tarball:-}" ] || { log "no source of $package that passes: $test"; exit 1; }
    if [ ! -f "$work/$tarball" ]; then
        log "downloading $tarball"
        /usr/lib/apt/apt-helper download-file "$mirror/$directory/$tarball" "$work/$tarball" \
            "SHA256:$sha256" >&2
    fi
    dir="$work${under:+/$under}/${tarball%%.orig.tar.*}"
    mkdir -p "$dir"
    tar -xf "$work/$tarball" -C "$dir" --strip-components=1
    source_date "$dir" >"$dir.epoch"
    echo "$dir"
}

# The newest modification time in a source tree as unpacked (before any patch,
# which would date the files now): the same for the same tarball, wherever and
# whenever it is unpacked.
source_date() { find "$1" -type f -printf '%T@\n' | sort -n | tail -n 1 | cut -d. -f1; }

# cmake_build NAME SOURCE PREFIX|- [CMAKE ARGS...]: configures and builds in
# BUILD_DIR (a scratch folder by default), installs into PREFIX unless it is
# "-", then writes the stamp there. The build's output goes to a log, shown
# when the build fails.
cmake_build() {
    local name=$1 src=$2 prefix=$3 epoch build=${BUILD_DIR:-$work/build-$1}
    shift 3
    epoch=$(cat "$src.epoch")
    log "building $name ($(basename "$src"), dated $(date -u -d "@$epoch" '+%F %T'))"
    {
        SOURCE_DATE_EPOCH=$epoch cmake -S "$src" -B "$build" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" &&
            SOURCE_DATE_EPOCH=$epoch cmake --build "$build" -j "$(nproc)" &&
            if [ "$prefix" != - ]; then "${SUDO[@]}" cmake --install "$build"; fi
    } >"$work/$name.log" 2>&1 || { tail -n 40 "$work/$name.log" >&2; log "building $name failed"; exit 1; }
    printf 'source %s\nSOURCE_DATE_EPOCH %s\n' "$(basename "$src")" "$epoch" >"$work/$name.stamp"
    case $name in
    alembic-stock) echo "patches none" >>"$work/$name.stamp" ;;
    alembic-*) echo "patches $series" >>"$work/$name.stamp" ;;
    esac
    if [ "$prefix" = - ]; then
        install -m 644 "$work/$name.stamp" "$build/../stamp"
    else
        "${SUDO[@]}" install -D -m 644 "$work/$name.stamp" "$(stamp_of "$prefix" "$name")"
    fi
}

alembic_src=""
# the unpacked Alembic source, without the patches
alembic_stock_source() {
    unpack_source alembic-graphics "$ALEMBIC_VERSION" \
        "p[1] == 1 && p[2] == 8 && p[3] >= $ALEMBIC_MIN_PATCH" "${1:-}"
}
alembic_source() {
    if [ -z "$alembic_src" ]; then
        alembic_src=$(alembic_stock_source)
        apply_alembic_patches "$alembic_src" >&2 || { log "the patch series does not apply"; exit 1; }
        local got
        got=$(basename "$alembic_src" | sed 's/^alembic-graphics_//')
        [ "$got" = "$ALEMBIC_VERSION" ] ||
            log "WARNING: Debian no longer has Alembic $ALEMBIC_VERSION; building $got, whose" \
                "version archives carry (they differ from those of machines with $ALEMBIC_VERSION)"
    fi
    echo "$alembic_src"
}
ALEMBIC_ARGS=(-DUSE_HDF5=OFF -DUSE_TESTS=OFF -DUSE_PYALEMBIC=OFF -DUSE_MAYA=OFF -DUSE_PRMAN=OFF
              -DUSE_ARNOLD=OFF)
# the fuzzers' Alembic: a read outside a buffer is a finding, not a crash
FUZZ_FLAGS="-fsanitize=address -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -g"
# the licence text travels in the release packages
install_alembic_licence() {
    "${SUDO[@]}" install -D -m 644 "$(alembic_source)/LICENSE.txt" "$1/share/doc/alembic/LICENSE.txt"
}

for item in "${need[@]}"; do
    case $item in
    alembic-shared)
        alembic_source >/dev/null
        cmake_build alembic-shared "$(alembic_source)" "$ALEMBIC_PREFIX" "${ALEMBIC_ARGS[@]}" \
            -DALEMBIC_SHARED_LIBS=ON -DUSE_BINARIES=ON
        install_alembic_licence "$ALEMBIC_PREFIX"
        "${SUDO[@]}" ldconfig
        ;;
    imath-static)
        src=$(unpack_source imath "$imath_version" "p[1] == 3 && p[2] == 1")
        cmake_build imath-static "$src" "$STATIC_PREFIX" -DBUILD_SHARED_LIBS=OFF \
            -DBUILD_TESTING=OFF -DPYTHON=OFF -DDOCS=OFF -DIMATH_INSTALL_PKG_CONFIG=OFF
        "${SUDO[@]}" install -D -m 644 "$src/LICENSE.md" "$STATIC_PREFIX/share/doc/imath/LICENSE.md"
        ;;
    alembic-static)
        alembic_source >/dev/null
        cmake_build alembic-static "$(alembic_source)" "$STATIC_PREFIX" "${ALEMBIC_ARGS[@]}" \
            -DALEMBIC_SHARED_LIBS=OFF -DUSE_BINARIES=OFF \
            -DImath_DIR="$STATIC_PREFIX/lib/cmake/Imath"
        install_alembic_licence "$STATIC_PREFIX"
        ;;
    alembic-tests)
        alembic_source >/dev/null
        "${SUDO[@]}" rm -rf "$LIBRARY_TESTS_DIR"
        "${SUDO[@]}" mkdir -p "$LIBRARY_TESTS_DIR"
        "${SUDO[@]}" chown "$(id -u):$(id -g)" "$LIBRARY_TESTS_DIR"
        BUILD_DIR="$LIBRARY_TESTS_DIR/build" cmake_build alembic-tests "$(alembic_source)" - \
            "${ALEMBIC_ARGS[@]/-DUSE_TESTS=OFF/-DUSE_TESTS=ON}" -DALEMBIC_SHARED_LIBS=ON \
            -DUSE_BINARIES=OFF
        ;;
    alembic-fuzz)
        alembic_source >/dev/null
        "${SUDO[@]}" rm -rf "$FUZZ_PREFIX"
        cmake_build alembic-fuzz "$(alembic_source)" "$FUZZ_PREFIX" "${ALEMBIC_ARGS[@]}" \
            -DALEMBIC_SHARED_LIBS=OFF -DUSE_BINARIES=OFF -DCMAKE_C_COMPILER=clang \
            -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$FUZZ_FLAGS" -DCMAKE_CXX_FLAGS="$FUZZ_FLAGS"
        ;;
    alembic-stock)
        # a tree of its own: the other builds' tree carries the patches
        src=$(alembic_stock_source stock)
        "${SUDO[@]}" rm -rf "$STOCK_PREFIX"
        cmake_build alembic-stock "$src" "$STOCK_PREFIX" "${ALEMBIC_ARGS[@]}" \
            -DALEMBIC_SHARED_LIBS=OFF -DUSE_BINARIES=OFF
        ;;
    esac
done
log "built: ${need[*]}"
