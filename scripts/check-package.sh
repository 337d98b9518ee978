#!/usr/bin/env bash
# Makes the release packages (cmake --build BUILD --target package) and checks
# that they run where nothing was installed:
#   1. the .tar.gz holds the executable, its libraries, the manual page, the
#      README and the licences of what it bundles or links in;
#   2. ldd of the packaged executable names nothing outside the package but
#      the C library's own files, and the newest C library symbol version that
#      the executable and its libraries need is the one the README states;
#   3. the unpacked tarball, in a root folder that holds nothing else but the
#      C library's own files (no Alembic, Imath, jemalloc, C++ runtime,
#      compiler or shell), exports the sample scene and inspects it as the
#      README shows, fails on a damaged cache with status 1 and one line, and
#      writes archives byte for byte those of the build, for the sample scene
#      and for a larger grid cache;
#   4. the .deb depends on the C library alone (as dpkg-shlibdeps computes
#      it), `apt-get install ./FILE.deb` installs a program that writes the
#      same bytes again, and `apt-get remove` takes every file of it away.
# Needs root (chroot, apt-get). Mounts are made in a mount namespace of their
# own and vanish with it; the temporary folder goes on exit, and the package
# is removed again even when a check fails.
# Usage: scripts/check-package.sh [BUILD_DIR]   (default: build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
deb_name=qrv-abc-exporter

fail() { echo "check-package: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (chroot, apt-get install)"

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

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
build=$(cd "$build" && pwd)
cmake --build "$build" -j "$(nproc)" --target qrv_abc_exporter qrv_make_sample_cache \
    qrv_make_grid_cache >/dev/null
rm -f "$build"/qrv_abc_exporter-*.tar.gz "$build"/${deb_name}_*.deb
cmake --build "$build" -j "$(nproc)" --target package >"$tmp/package.log" 2>&1 ||
    { cat "$tmp/package.log" >&2; fail "making the packages failed"; }
tarball=$(ls "$build"/qrv_abc_exporter-*.tar.gz)
deb=$(ls "$build"/${deb_name}_*.deb)
echo "check-package: $(basename "$tarball") $(stat -c %s "$tarball") bytes," \
    "$(basename "$deb") $(stat -c %s "$deb") bytes"

# 1. what the tarball holds
mkdir "$tmp/unpacked"
tar -xzf "$tarball" -C "$tmp/unpacked"
top=$(ls "$tmp/unpacked")
pkg="$tmp/unpacked/$top"
for f in bin/qrv_abc_exporter share/man/man1/qrv_abc_exporter.1 \
    share/doc/qrv-abc-exporter/README.md share/doc/qrv-abc-exporter/examples/qrv_export_array.sbatch \
    share/doc/qrv-abc-exporter/licences/alembic/LICENSE.txt \
    share/doc/qrv-abc-exporter/licences/libstdc++6/copyright \
    share/doc/qrv-abc-exporter/licences/libgcc-s1/copyright; do
    [ -s "$pkg/$f" ] || fail "the tarball lacks $f"
done
compgen -G "$pkg/share/doc/qrv-abc-exporter/licences/libimath-*/copyright" >/dev/null ||
    fail "the tarball lacks Imath's licence"
if grep -q '^QRV_JEMALLOC_LIBRARY:FILEPATH=/' "$build/CMakeCache.txt"; then
    compgen -G "$pkg/share/doc/qrv-abc-exporter/licences/libjemalloc*/copyright" >/dev/null ||
        fail "jemalloc is linked in, but the tarball lacks its licence"
fi
# 2. ldd: the package's own libraries, and the C library's files
glibc_file='^(ld-linux[^/]*|lib(c|m|mvec|dl|pthread|rt|resolv|util|anl|nsl))\.so[.0-9]*$'
ldd "$pkg/bin/qrv_abc_exporter" | tee "$tmp/ldd.txt" | sed 's/^/check-package: ldd: /'
! grep -q 'not found' "$tmp/ldd.txt" || fail "the packaged executable misses libraries"
glibc_paths=()
while read -r name arrow path _; do
    [ "$name" = linux-vdso.so.1 ] && continue
    if [ "$arrow" != "=>" ]; then path=$name; fi     # the dynamic loader's own line
    path=$(realpath -m "$path")
    if [[ "$path" == "$pkg"/* ]]; then continue; fi
    [[ "$(basename "$path")" =~ $glibc_file ]] || fail "the packaged executable loads $path from outside the package"
    glibc_paths+=("$path")
done < <(sed 's/ *(0x[0-9a-f]*)$//; s/^[[:space:]]*//' "$tmp/ldd.txt")
# the dynamic loader, under the path the executable asks for
interpreter=$(readelf -l "$pkg/bin/qrv_abc_exporter" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')

libdir=$(dirname "$(find "$pkg/lib" -name 'libAlembic.so*' | head -n 1)")
baseline=$(for f in "$pkg/bin/qrv_abc_exporter" "$libdir"/*; do
               objdump -T "$f" | grep -o 'GLIBC_[0-9][0-9.]*'
           done | sed 's/GLIBC_//' | sort -uV | tail -n 1)
echo "check-package: the executable and its libraries need the GNU C library $baseline or later"
grep -q "GNU C library $baseline or later" "$root/README.md" ||
    fail "README.md does not state the C library baseline \"GNU C library $baseline or later\""

# 3. the tarball in a root folder with nothing but the C library
chroot_dir="$tmp/root"
mkdir -p "$chroot_dir/opt" "$chroot_dir/work" "$chroot_dir/proc" "$chroot_dir/sys"
cp -a "$pkg" "$chroot_dir/opt/qrv"
for path in "${glibc_paths[@]}" "$interpreter"; do
    mkdir -p "$chroot_dir$(dirname "$path")"
    cp -L "$path" "$chroot_dir$path"
done
echo "check-package: the clean root holds, besides the package: $(cd "$chroot_dir" &&
    find . -path ./opt -prune -o -type f -print | sort | tr '\n' ' ')"
find "$chroot_dir" -path "$chroot_dir/opt" -prune -o -type f -print |
    while read -r f; do [[ "$(basename "$f")" =~ $glibc_file ]] || echo "$f"; done >"$tmp/strays.txt"
[ ! -s "$tmp/strays.txt" ] || fail "the clean root holds more than the C library: $(cat "$tmp/strays.txt")"

"$build/tools/qrv_make_sample_cache" "$chroot_dir/work/sample_scene.bin"
"$build/tools/qrv_make_grid_cache" "$chroot_dir/work/grid.bin" 3 200 200 24
head -c 100 "$chroot_dir/work/sample_scene.bin" >"$chroot_dir/work/damaged.bin"
# Runs the packaged executable in the clean root, with /proc and /sys as a
# farm node has them; the mounts live in a mount namespace that ends with it.
in_clean_root() {
    unshare --mount --fork /bin/sh -c '
        r=$1; shift
        mount --rbind /proc "$r/proc" && mount --rbind /sys "$r/sys" &&
        exec chroot "$r" /opt/qrv/bin/qrv_abc_exporter "$@"' sh "$chroot_dir" "$@"
}
export_line=$(in_clean_root /work/sample_scene.bin /work/sample_scene.abc) ||
    fail "the packaged export failed in the clean root"
summary=$(in_clean_root --inspect /work/sample_scene.abc) || fail "the packaged --inspect failed in the clean root"
for line in "$export_line" "$summary"; do
    grep -qxF "    $line" "$root/README.md" || fail "output not as in the README: $line"
done
echo "check-package: clean root: $export_line"
in_clean_root /work/grid.bin /work/grid.abc >/dev/null || fail "the packaged export of the grid failed"
status=0
in_clean_root /work/damaged.bin /work/damaged.abc >"$tmp/out.txt" 2>"$tmp/err.txt" || status=$?
[ "$status" -eq 1 ] && [ ! -s "$tmp/out.txt" ] && [ "$(cat "$tmp/err.txt")" = "Truncated cache array" ] &&
    [ "$(wc -l <"$tmp/err.txt")" -eq 1 ] ||
    fail "a damaged cache in the clean root ended with status $status and: $(cat "$tmp/err.txt")"

for name in sample_scene grid; do
    "$build/src/app/qrv_abc_exporter" "$chroot_dir/work/$name.bin" "$tmp/$name.build.abc" >/dev/null
    cmp "$chroot_dir/work/$name.abc" "$tmp/$name.build.abc" ||
        fail "the packaged executable's $name.abc differs from the build's"
done
echo "check-package: the packaged executable's archives are byte for byte the build's"

# 4. the .deb
dpkg-deb -f "$deb" Depends >"$tmp/depends.txt"
echo "check-package: the .deb depends on: $(cat "$tmp/depends.txt")"
grep -qxE 'libc6 \(>= [0-9.]+\)' "$tmp/depends.txt" || fail "the .deb depends on more than the C library"
dpkg-deb -c "$deb" | grep -q '/usr/share/man/man1/qrv_abc_exporter.1$' || fail "the .deb lacks the manual page"
if dpkg-query -W -f='${Status}' "$deb_name" 2>/dev/null | grep -q 'install ok installed'; then
    fail "$deb_name is installed on this machine already; not touching it"
fi
installed_by_us=1
env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 "$deb" \
    >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get install $deb failed"; }
dpkg -L "$deb_name" >"$tmp/files.txt"
[ -x /usr/bin/qrv_abc_exporter ] || fail "the .deb did not install /usr/bin/qrv_abc_exporter"
for name in sample_scene grid; do
    /usr/bin/qrv_abc_exporter "$chroot_dir/work/$name.bin" "$tmp/$name.deb.abc" >/dev/null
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
