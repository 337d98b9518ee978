# shellcheck shell=bash
# What the project's scripts share. Sourced, not run, after the script has
# set `script` to its own name (for its messages) and `root` to the project's
# folder.

# fail TEXT...: the script's one line on standard error, and status 1.
fail() {
    echo "${script:?}: $*" >&2
    exit 1
}

# build_targets BUILD_DIR TARGET...: configures BUILD_DIR as a Release build
# where it holds no build yet, and builds the targets in it.
build_targets() {
    local build=$1
    shift
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "${root:?}" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null
}

# damaged_cache CACHE OUT: a copy of CACHE cut inside its first mesh's
# points, which an export refuses with the one line DAMAGED_CACHE_LINE.
damaged_cache() { head -c 100 "$1" >"$2"; }
# shellcheck disable=SC2034  # for the scripts that source this file
DAMAGED_CACHE_LINE="Truncated cache array"

# Debian's archive as this machine's apt reaches it, for the scripts that fetch
# source packages or make a Debian root.

# The mirror that this machine's apt uses for Debian 12 itself (its first
# "bookworm" source), without a trailing slash; fails when there is none.
debian_mirror() {
    local f mirror
    mirror=$({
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
    } | head -n 1)
    if [ -z "$mirror" ]; then
        echo "no Debian mirror found in the apt sources of this machine" >&2
        return 1
    fi
    echo "${mirror%/}"
}

# fetch_sources DIR "deb-src MIRROR SUITE COMPONENT"...: reads the
# source indexes of those suites into DIR, with apt state of its own (the
# machine's apt lists stay as they are).
fetch_sources() {
    local dir=$1 line
    shift
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
    : >"$dir/sources.list"
    for line in "$@"; do
        echo "${line/deb-src /deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] }" \
            >>"$dir/sources.list"
    done
    apt-get "${APT_SOURCE_OPTS[@]/@DIR@/$dir}" update -q >&2
}
APT_SOURCE_OPTS=(-o "Dir::Etc::SourceList=@DIR@/sources.list" -o Dir::Etc::SourceParts=/dev/null
                 -o "Dir::State::Lists=@DIR@/lists" -o "Dir::Cache=@DIR@/cache")

# orig_tarball DIR PACKAGE PREFERRED TEST: "directory tarball sha256" of the
# PACKAGE's orig tarball of upstream version PREFERRED, or else of the newest
# version that the awk condition TEST accepts (p[1..3] are the parts of the
# version), from the indexes that fetch_sources read into DIR.
orig_tarball() {
    local dir=$1 package=$2 preferred=$3 test=$4 versions
    versions=$(apt-cache "${APT_SOURCE_OPTS[@]/@DIR@/$dir}" showsrc "$package" | awk -v package="$package" '
        function emit() { if (tar) { v = tar; sub("^" package "_", "", v); sub(/\.orig\.tar\..*$/, "", v)
                                     print v, d, tar, sha }; tar = "" }
        /^Package:/          { emit(); d = ""; insha = 0 }
        /^Directory:/        { d = $2 }
        /^Checksums-Sha256:/ { insha = 1; next }
        /^[^ ]/              { insha = 0 }
        insha && $3 ~ /\.orig\.tar\.[a-z0-9]+$/ { sha = $1; tar = $3 }
        END                  { emit() }')
    { awk -v preferred="$preferred" '$1 == preferred' <<<"$versions"
      awk '{ split($1, p, ".") } ('"$test"')' <<<"$versions" | sort -V -k1,1 -r; } |
        head -n 1 | cut -d' ' -f2-
}

# The project's patches on the Alembic source, applied in the order of their
# names; each opens with what it changes and why.
ALEMBIC_PATCHES="$root/patches/alembic"
# where install-deps.sh --library-tests builds Alembic's own tests
# shellcheck disable=SC2034  # for the scripts that source this file
LIBRARY_TESTS_DIR=/var/cache/qrv-abc-exporter/alembic-tests

# alembic_patch_series: a digest of the patch series, which every Alembic build
# records in its stamp.
alembic_patch_series() { cat "$ALEMBIC_PATCHES"/*.patch | sha256sum | cut -d' ' -f1; }

# apply_alembic_patches SOURCE: applies the series to an unpacked source tree.
apply_alembic_patches() {
    local p
    for p in "$ALEMBIC_PATCHES"/*.patch; do
        echo "applying $(basename "$p")"
        patch -d "$1" -p1 --batch --forward --quiet <"$p" || return 1
    done
}
