#!/usr/bin/env bash
# Makes the release packages from the static build (cmake --preset static &&
# cmake --build --preset static --target package) and checks that they run
# wherever there is a Linux kernel:
#   1. the .tar.gz holds the executables (the exporter and qrv_cache_info),
#      their compressed manual pages, the README and the documents of doc/,
#      the Slurm job script, NOTICE, copyright, the changelog, the lintian
#      overrides and the licences of everything linked in, and nothing else
#      (no libraries);
#   2. the executables are statically linked and stripped: no dynamic
#      section (so no interpreter, no RUNPATH, no library to find), no
#      symbols, `file` says so, and the kernel minimum that `file` reports is
#      the one doc/deploying.md states;
#   3. it runs in an EMPTY root (a folder that holds nothing but the
#      executable and the test files: no C library, no shell) and in a
#      Debian 11 root (C library 2.31, made with debootstrap once and kept in
#      DEBIAN11_ROOT): the sample scene exports and inspects as the README
#      shows, a damaged cache fails with status 1 and its one line, the
#      archives of the sample scene and of a larger grid cache are byte for
#      byte those of the dynamically linked build in BUILD_DIR, and
#      qrv_cache_info prints the grid cache's line as that build does;
#   4. the .deb is clean under Debian's lintian (no error, no warning; what
#      it overrides is shipped with its reason), depends on nothing
#      (dpkg-shlibdeps finds no library), `apt-get install ./FILE.deb`
#      installs a program that writes the same bytes again, and `apt-get
#      remove` takes every file of it away.
# Needs root (chroot, debootstrap, apt-get). Nothing is mounted in the roots:
# the program needs no /proc, /sys or /dev. The temporary folder
# goes on exit, and the package is removed again even when a check fails.
# Usage: scripts/check-package.sh [BUILD_DIR]   (default: build/, the
#        release preset's; the static build goes to build-static/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
static_build=$root/build-static
debian11_root=${DEBIAN11_ROOT:-/var/cache/qrv-abc-exporter/debian11-root}
deb_name=qrv-abc-exporter

script=check-package
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"
[ "$(id -u)" -eq 0 ] || fail "needs root (chroot, debootstrap, apt-get install)"

tmp=$(mktemp -d /tmp/qrv-check-package.XXXXXX)
installed_by_us=0
cleanup() {
    local status=$?
    if [ "$installed_by_us" = 1 ]; then
        env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=300 \
            "$deb_name" >>"$tmp/apt.log" 2>&1 || echo "check-package: could not remove $deb_name" >&2
    fi
    rm -rf "$tmp"
    exit "$status"
}
trap cleanup EXIT

# the dynamic build: its exporter writes the archives to compare with, its
# tools the caches
build_targets "$build" qrv_abc_exporter qrv_cache_info qrv_make_sample_cache qrv_make_grid_cache
build=$(cd "$build" && pwd)

(cd "$root" && cmake --preset static >"$tmp/configure.log" 2>&1) ||
    { cat "$tmp/configure.log" >&2; fail "configuring the static build failed"; }
rm -f "$static_build"/qrv_abc_exporter-*.tar.gz "$static_build"/${deb_name}_*.deb
(cd "$root" && cmake --build --preset static -j "$(nproc)" --target package >"$tmp/package.log" 2>&1) ||
    { cat "$tmp/package.log" >&2; fail "making the packages failed"; }
tarball=$(ls "$static_build"/qrv_abc_exporter-*.tar.gz)
deb=$(ls "$static_build"/${deb_name}_*.deb)
echo "check-package: $(basename "$tarball") $(stat -c %s "$tarball") bytes," \
    "$(basename "$deb") $(stat -c %s "$deb") bytes"

# 1. what the tarball holds
mkdir "$tmp/unpacked"
tar -xzf "$tarball" -C "$tmp/unpacked"
pkg="$tmp/unpacked/$(ls "$tmp/unpacked")"
doc=share/doc/qrv-abc-exporter
overrides=share/lintian/overrides/$deb_name
for f in bin/qrv_abc_exporter bin/qrv_cache_info share/man/man1/qrv_abc_exporter.1.gz \
    share/man/man1/qrv_cache_info.1.gz $doc/README.md $doc/NOTICE \
    $doc/copyright $doc/changelog.Debian.gz $overrides $doc/examples/qrv_export_array.sbatch $doc/licences/glibc/copyright $doc/licences/glibc/LGPL-2.1 \
    $doc/licences/gcc-12/copyright $doc/licences/gcc-12/GPL-3 $doc/licences/jemalloc/copyright \
    $doc/licences/alembic/LICENSE.txt $doc/licences/imath/LICENSE.md; do
    [ -s "$pkg/$f" ] || fail "the tarball lacks $f"
done
for f in "$root"/doc/*.md; do
    [ -s "$pkg/$doc/doc/${f##*/}" ] || fail "the tarball lacks $doc/doc/${f##*/}"
done
others=$(cd "$pkg" && find . -type f ! -path "./$doc/*" ! -path ./bin/qrv_abc_exporter \
    ! -path ./bin/qrv_cache_info ! -path ./share/man/man1/qrv_abc_exporter.1.gz \
    ! -path ./share/man/man1/qrv_cache_info.1.gz ! -path "./$overrides")
[ -z "$others" ] || fail "the tarball holds more than the program and its documents: $others"
grep -q "glibc 2\.[0-9.]*-" "$pkg/$doc/NOTICE" || fail "NOTICE does not name the C library's version"

# 2. statically linked
exe="$pkg/bin/qrv_abc_exporter"
for program in "$pkg/bin/qrv_cache_info" "$exe"; do
    readelf -d "$program" | grep -q "There is no dynamic section" ||
        fail "${program##*/} has a dynamic section"
    description=$(file -b "$program")
    [[ "$description" == *"statically linked"* ]] ||
        fail "file does not call ${program##*/} statically linked"
    [[ "$description" == *", stripped"* ]] || fail "${program##*/} is not stripped"
done
echo "check-package: file: $description"
kernel=$(sed -n 's/.*for GNU\/Linux \([0-9.]*\).*/\1/p' <<<"$description")
grep -q "Linux kernel $kernel or later" "$root/doc/deploying.md" ||
    fail "doc/deploying.md does not state the kernel minimum \"Linux kernel $kernel or later\""

"$build/tools/qrv_make_sample_cache" "$tmp/sample_scene.bin"
"$build/testing/qrv_make_grid_cache" "$tmp/grid.bin" 3 200 200 24
damaged_cache "$tmp/sample_scene.bin" "$tmp/damaged.bin"
for name in sample_scene grid; do
    "$build/src/app/qrv_abc_exporter" "$tmp/$name.bin" "$tmp/$name.build.abc" >/dev/null
done
build_info=$("$build/src/sizing/qrv_cache_info" "$tmp/grid.bin")

# 3. the empty root and the Debian 11 root
if [ ! -x "$debian11_root/bin/sh" ]; then
    echo "check-package: making a Debian 11 root in $debian11_root (once)"
    rm -rf "$debian11_root.new"
    mkdir -p "$(dirname "$debian11_root")"
    debootstrap --variant=minbase bullseye "$debian11_root.new" "$(debian_mirror)" \
        >"$tmp/debootstrap.log" 2>&1 || { tail -n 20 "$tmp/debootstrap.log" >&2; fail "debootstrap failed"; }
    mv "$debian11_root.new" "$debian11_root"
fi
echo "check-package: Debian 11 root: $(chroot "$debian11_root" /usr/bin/ldd --version | head -n 1)"

empty_root="$tmp/empty-root"
mkdir -p "$empty_root/work"
cp "$exe" "$empty_root/qrv_abc_exporter"
cp "$pkg/bin/qrv_cache_info" "$empty_root/qrv_cache_info"
rm -rf "$debian11_root/opt/qrv" "$debian11_root/work"
mkdir -p "$debian11_root/opt" "$debian11_root/work"
cp -a "$pkg" "$debian11_root/opt/qrv"
for place in "$empty_root" "$debian11_root"; do
    cp "$tmp/sample_scene.bin" "$tmp/grid.bin" "$tmp/damaged.bin" "$place/work/"
done
echo "check-package: the empty root holds: $(cd "$empty_root" && find . -type f | sort | tr '\n' ' ')"

# in_root ROOT PROGRAM ARGS...: runs PROGRAM inside ROOT, where nothing is
# mounted: no /proc, /sys or /dev.
in_root() { chroot "$@"; }
check_root() {
    local place=$1 program=$2 what=$3 export_line summary status name
    export_line=$(in_root "$place" "$program" /work/sample_scene.bin /work/sample_scene.abc) ||
        fail "$what: the export of the sample scene failed"
    summary=$(in_root "$place" "$program" --inspect /work/sample_scene.abc) ||
        fail "$what: --inspect failed"
    for line in "$export_line" "$summary"; do
        grep -qxF "    $line" "$root/README.md" || fail "$what: output not as in the README: $line"
    done
    in_root "$place" "$program" /work/grid.bin /work/grid.abc >/dev/null ||
        fail "$what: the export of the grid failed"
    status=0
    in_root "$place" "$program" /work/damaged.bin /work/damaged.abc >"$tmp/out.txt" 2>"$tmp/err.txt" ||
        status=$?
    { [ "$status" -eq 1 ] && [ ! -s "$tmp/out.txt" ] && [ "$(cat "$tmp/err.txt")" = "$DAMAGED_CACHE_LINE" ] &&
        [ "$(wc -l <"$tmp/err.txt")" -eq 1 ]; } ||
        fail "$what: a damaged cache ended with status $status and: $(cat "$tmp/err.txt")"
    for name in sample_scene grid; do
        cmp "$place/work/$name.abc" "$tmp/$name.build.abc" ||
            fail "$what: $name.abc differs from the dynamic build's"
    done
    # the cache's information as the dynamic build gives it, but for its path
    info=$(in_root "$place" "${program%/*}/qrv_cache_info" /work/grid.bin) ||
        fail "$what: qrv_cache_info failed"
    [ "${info#*\",}" = "${build_info#*\",}" ] ||
        fail "$what: qrv_cache_info printed $info, the dynamic build $build_info"
    echo "check-package: $what: $export_line; the archives are byte for byte the dynamic build's"
}
check_root "$empty_root" /qrv_abc_exporter "empty root"
check_root "$debian11_root" /opt/qrv/bin/qrv_abc_exporter "Debian 11 root"
rm -rf "$debian11_root/opt/qrv" "$debian11_root/work"

# 4. the .deb
lintian --fail-on error,warning "$deb" >"$tmp/lintian.txt" 2>&1 ||
    { cat "$tmp/lintian.txt" >&2; fail "lintian finds errors or warnings in $(basename "$deb")"; }
echo "check-package: lintian finds no error and no warning in $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
[ -z "$depends" ] || fail "the .deb depends on: $depends"
echo "check-package: the .deb depends on nothing"
# the listing is read whole: grep -q would stop reading early, and under
# pipefail the writer's broken pipe would fail the check
dpkg-deb -c "$deb" >"$tmp/deb-contents.txt"
grep -q '/usr/share/man/man1/qrv_abc_exporter.1.gz$' "$tmp/deb-contents.txt" || fail "the .deb lacks the manual page"
if dpkg-query -W -f='${Status}' "$deb_name" 2>/dev/null | grep -q 'install ok installed'; then
    fail "$deb_name is installed on this machine already; not touching it"
fi
installed_by_us=1
env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 "$deb" \
    >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get install $deb failed"; }
dpkg -L "$deb_name" >"$tmp/files.txt"
[ -x /usr/bin/qrv_abc_exporter ] || fail "the .deb did not install /usr/bin/qrv_abc_exporter"
for name in sample_scene grid; do
    /usr/bin/qrv_abc_exporter "$tmp/$name.bin" "$tmp/$name.deb.abc" >/dev/null
    cmp "$tmp/$name.deb.abc" "$tmp/$name.build.abc" || fail "the installed executable's $name.abc differs"
done
env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=300 "$deb_name" \
    >>"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get remove $deb_name failed"; }
installed_by_us=0
left=$(while read -r f; do
           [ -e "$f" ] && [ ! -d "$f" ] && echo "$f"
           [ -d "$f" ] && [[ "$f" == */qrv-abc-exporter* ]] && echo "$f"
       done <"$tmp/files.txt" || true)
[ -z "$left" ] || fail "apt-get remove left: $left"
# no trace in dpkg's database either (a postrm script would keep it listed)
state=$(dpkg-query -W -f='${Status}' "$deb_name" 2>/dev/null || true)
case "$state" in
"" | *not-installed) ;;
*) fail "after apt-get remove, dpkg lists $deb_name as: $state" ;;
esac
echo "check-package: apt-get install and remove of $(basename "$deb") leave the machine as it was"
