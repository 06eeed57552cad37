#!/usr/bin/env bash
# Builds the Debian package for this machine's architecture or for ARCH (arm64),
# build/package/metronome_1.00_amd64.deb (build/package-arm64/metronome_1.00_arm64.deb), and its
# debug symbols, metronome-dbgsym_1.00_ARCH.ddeb, the same byte for byte from the same commit
# wherever the tree is and whenever it is built: every time in them is the commit's
# (SOURCE_DATE_EPOCH, unless the caller sets it; the changelog's date outside a git checkout).
# Prints the two files' SHA-256. For another architecture it cross-compiles inside a root made for
# building for it (scripts/release_root.sh --host ARCH), which it enters when it is not in one.
#   scripts/package.sh [ARCH]
set -euo pipefail
cd "$(dirname "$0")/.."
native=$(dpkg --print-architecture)
arch=${1:-$native}
preset=package
if [ "$arch" != "$native" ]; then
    if [ "$arch" != arm64 ]; then
        echo "package: no build for $arch (this machine's own architecture, or arm64)" >&2
        exit 2
    fi
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        # Built in the root, whose build/ is build/ROOT-NAME/ here; the package is then copied
        # to build/package-ARCH/.
        here=$(. /etc/os-release && echo "$VERSION_CODENAME")
        scripts/release_root.sh --host "$arch" "$here" scripts/package.sh "$arch"
        mkdir -p "build/package-$arch"
        cp "build/$here-$native-for-$arch/package-$arch/"metronome{,-dbgsym}_*"_$arch."*deb \
            "build/package-$arch/"
        exit
    fi
    preset=package-$arch
    # dpkg-shlibdeps reads the libraries' dependencies for that architecture.
    export DEB_HOST_ARCH=$arch
fi
scripts/setup.sh build run package
SOURCE_DATE_EPOCH=$(scripts/source_date_epoch.sh)
export SOURCE_DATE_EPOCH
out=build/$preset
# The time is built into the program (its picture's resource carries it): a tree built for
# another time is built afresh.
if [ -f "$out/CMakeCache.txt" ] && [ "$(cat "$out/source-date-epoch" 2>/dev/null)" != "$SOURCE_DATE_EPOCH" ]; then
    rm -rf "$out"
fi
cmake --preset "$preset" >/dev/null
echo "$SOURCE_DATE_EPOCH" >"$out/source-date-epoch"
cmake --build --preset "$preset" >/dev/null
log=$(cd "$out" && cpack 2>&1) || { echo "$log" >&2 && exit 1; }

# repack PACKAGE [FIX]: unpacks a package CPack made, runs FIX on its tree (if named), and packs it
# again with dpkg-deb, every time in it still the commit's. Its Installed-Size is counted as
# dpkg-gencontrol counts it (each file's size rounded up to a KiB, every other entry one KiB):
# CPack adds up the sizes the file system gives its staging folders too, which differ from one
# file system to another (a tmpfs /tmp against ext4), and so from one place of the tree to another.
repack() {
    local tree size
    tree=$(mktemp -d)
    trees+=("$tree")
    dpkg-deb -R "$1" "$tree"
    chmod 755 "$tree"
    [ -z "${2:-}" ] || "$2" "$tree"
    size=$(find "$tree" -mindepth 1 -path "$tree/DEBIAN" -prune -o \( -type f -printf '%s\n' \) \
        -o -printf '1\n' | awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }')
    sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$tree/DEBIAN/control"
    find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    dpkg-deb --root-owner-group -Zxz --build "$tree" "$1" >/dev/null
}
trees=()
trap 'rm -rf "${trees[@]}"' EXIT

# CPack's debug-symbol package lists its files in md5sums by the build tree's absolute paths, and
# leaves out the documentation folder Debian's debug packages share with their package: both are
# put right.
debug_files() {
    find "$1/usr/lib/debug" -type f -exec chmod 644 {} +
    mkdir -p "$1/usr/share/doc"
    ln -sfn metronome "$1/usr/share/doc/metronome-dbgsym"
    (cd "$1" && find usr -type f | LC_ALL=C sort | xargs md5sum >DEBIAN/md5sums)
}
repack "$(ls "$out"/metronome_*.deb)"
repack "$(ls "$out"/metronome-dbgsym_*.ddeb)" debug_files
(cd "$out" && sha256sum metronome_*.deb metronome-dbgsym_*.ddeb)
