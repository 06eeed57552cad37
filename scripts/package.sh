#!/usr/bin/env bash
# Builds the Debian package, build/package/metronome_1.00_amd64.deb, and its debug symbols,
# metronome-dbgsym_1.00_amd64.ddeb, the same byte for byte from the same commit wherever the tree
# is and whenever it is built: every time in them is the commit's (SOURCE_DATE_EPOCH, unless the
# caller sets it; the changelog's date outside a git checkout). Prints the two files' SHA-256.
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
SOURCE_DATE_EPOCH=$(scripts/source_date_epoch.sh)
export SOURCE_DATE_EPOCH
out=build/package
# The time is built into the program (its picture's resource carries it): a tree built for
# another time is built afresh.
if [ -f "$out/CMakeCache.txt" ] && [ "$(cat "$out/source-date-epoch" 2>/dev/null)" != "$SOURCE_DATE_EPOCH" ]; then
    rm -rf "$out"
fi
cmake --preset package >/dev/null
echo "$SOURCE_DATE_EPOCH" >"$out/source-date-epoch"
cmake --build --preset package >/dev/null
log=$(cd "$out" && cpack 2>&1) || { echo "$log" >&2 && exit 1; }

# CPack's debug-symbol package lists its files in md5sums by the build tree's absolute paths, and
# leaves out the documentation folder Debian's debug packages share with their package: both are
# put right, with every time still the commit's.
ddeb=$(ls "$out"/metronome-dbgsym_*.ddeb)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -R "$ddeb" "$tree"
chmod 755 "$tree"
find "$tree/usr/lib/debug" -type f -exec chmod 644 {} +
mkdir -p "$tree/usr/share/doc"
ln -sfn metronome "$tree/usr/share/doc/metronome-dbgsym"
(cd "$tree" && find usr -type f | LC_ALL=C sort | xargs md5sum >DEBIAN/md5sums)
find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$tree" "$ddeb" >/dev/null
(cd "$out" && sha256sum metronome_*.deb metronome-dbgsym_*.ddeb)
