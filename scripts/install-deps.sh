#!/usr/bin/env bash
# Installs what qrv_abc_exporter needs on a Debian 12 machine and skips what is
# already there: the toolchain, CMake, Imath and GoogleTest from Debian's
# packages, and Alembic 1.8 (Ogawa only) built from Debian's source package of
# the Alembic graphics library, installed under /usr/local.
set -euo pipefail

ALEMBIC_PREFIX=/usr/local
ALEMBIC_MIN_PATCH=8   # any 1.8.x from 1.8.8 on
PACKAGES=(build-essential cmake libimath-dev libjemalloc-dev libgtest-dev googletest clang libclang-rt-dev
          clang-format clang-tidy)
# the release packages, the manual page's checks and the one-node Slurm cluster of the tests
PACKAGES+=(dpkg-dev patchelf file mandoc groff-base munge slurmctld slurmd slurm-client)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

log() { echo "install-deps: $*" >&2; }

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

installed_alembic_version() {
    local cfg="$ALEMBIC_PREFIX/lib/cmake/Alembic/AlembicConfigVersion.cmake"
    [ -f "$cfg" ] || return 1
    sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")/\1/p' "$cfg"
}

version_ok() {
    local major minor patch
    IFS=. read -r major minor patch <<<"$1"
    [ "$major" = 1 ] && [ "$minor" = 8 ] && [ "${patch:-0}" -ge "$ALEMBIC_MIN_PATCH" ]
}

# Alembic's licence text travels in the release packages; an Alembic installed
# before it was kept gets it from the same source tarball.
ALEMBIC_LICENSE="$ALEMBIC_PREFIX/share/doc/alembic/LICENSE.txt"
alembic_installed=0
if v=$(installed_alembic_version) && [ -n "$v" ] && version_ok "$v"; then
    log "Alembic $v already installed"
    alembic_installed=1
    [ -f "$ALEMBIC_LICENSE" ] && exit 0
    log "fetching Alembic's licence text"
fi

# The mirror is whatever this machine's apt already uses for Debian itself.
debian_mirror() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '
            BEGIN { RS = ""; FS = "\n" }
            {
                uris = ""; suites = ""
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^URIs:/)   { uris = $i;   sub(/^URIs:[ \t]*/, "", uris) }
                    if ($i ~ /^Suites:/) { suites = $i; sub(/^Suites:[ \t]*/, "", suites) }
                }
                split(suites, s, /[ \t]+/)
                for (j in s) if (s[j] == "bookworm") { split(uris, u, /[ \t]+/); print u[1]; exit }
            }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk '$1 == "deb" {
                 i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                 if ($(i + 1) == "bookworm") { print $i; exit }
             }' "$f"
    done
}

mirror=$(debian_mirror | head -n 1)
if [ -z "$mirror" ]; then
    log "no Debian mirror found in the apt sources of this machine"
    exit 1
fi
mirror=${mirror%/}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror unstable main" >"$work/sources.list"
APT_OPTS=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")

log "reading the source index of Debian unstable from $mirror"
apt-get "${APT_OPTS[@]}" update -q >&2
apt-cache "${APT_OPTS[@]}" showsrc alembic-graphics >"$work/showsrc"

# Several versions may be listed; take the first whose orig tarball is a 1.8.x.
read -r directory tarball sha256 < <(awk '
    /^Package:/          { dir = ""; insha = 0 }
    /^Directory:/        { dir = $2 }
    /^Checksums-Sha256:/ { insha = 1; next }
    /^[^ ]/              { insha = 0 }
    insha && $3 ~ /\.orig\.tar\./ { sha[NR] = $1; tar[NR] = $3; n = NR }
    /^$/ && n            { print dir, tar[n], sha[n]; n = 0 }
    END                  { if (n) print dir, tar[n], sha[n] }' "$work/showsrc" |
    awk '{ v = $2; sub(/^alembic-graphics_/, "", v); sub(/\.orig\.tar\..*$/, "", v);
           split(v, p, "."); if (p[1] == 1 && p[2] == 8 && p[3] >= '"$ALEMBIC_MIN_PATCH"') { print; exit } }')
if [ -z "${tarball:-}" ]; then
    log "no alembic-graphics 1.8.x (from 1.8.$ALEMBIC_MIN_PATCH on) in Debian unstable"
    exit 1
fi

log "downloading $tarball"
/usr/lib/apt/apt-helper download-file "$mirror/$directory/$tarball" "$work/$tarball" "SHA256:$sha256" >&2
mkdir "$work/src"
tar -xf "$work/$tarball" -C "$work/src" --strip-components=1

install_licence() {
    "${SUDO[@]}" install -D -m 644 "$work/src/LICENSE.txt" "$ALEMBIC_LICENSE"
}
if [ "$alembic_installed" = 1 ]; then
    install_licence
    log "installed $ALEMBIC_LICENSE"
    exit 0
fi

log "building Alembic (about three minutes on two cores)"
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$ALEMBIC_PREFIX" -DALEMBIC_SHARED_LIBS=ON \
    -DUSE_HDF5=OFF -DUSE_TESTS=OFF -DUSE_PYALEMBIC=OFF \
    -DUSE_MAYA=OFF -DUSE_PRMAN=OFF -DUSE_ARNOLD=OFF -DUSE_BINARIES=ON >&2
cmake --build "$work/build" -j "$(nproc)" >&2
"${SUDO[@]}" cmake --install "$work/build" >&2
install_licence
"${SUDO[@]}" ldconfig
log "Alembic $(installed_alembic_version) installed under $ALEMBIC_PREFIX"
