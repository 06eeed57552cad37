#!/usr/bin/env bash
# The Debian package: built by scripts/package.sh, judged by lintian (no error, no warning, pedantic
# tags included), built a second time from a copy of the tree at another path and compared byte for
# byte, its desktop entry and AppStream file validated, its executable checked for the hardening
# flags, then unpacked into a folder of its own, from which its program is started (its window must
# appear, and play through the package's own output module) and closed.
# The package is this machine's architecture's, or ARCH's (arm64, cross-compiled in a root made for
# it, in which the test then runs).
#   package_test.sh SOURCE_DIR ARTIFACT_DIR [ARCH]
set -euo pipefail
src=$1
export ARTIFACTS=$2
mkdir -p "$ARTIFACTS"
source "$(dirname "$0")/lib.sh"
native=$(dpkg --print-architecture)
arch=${3:-$native}
out=$src/build/package
[ "$arch" = "$native" ] || out=$src/build/package-$arch

SOURCE_DATE_EPOCH=$("$src/scripts/source_date_epoch.sh")
export SOURCE_DATE_EPOCH
"$src/scripts/package.sh" "$arch" | tee "$ARTIFACTS/sha256sums.txt"
deb="$out/metronome_1.00_$arch.deb"
ddeb="$out/metronome-dbgsym_1.00_$arch.ddeb"
[ -f "$deb" ] && [ -f "$ddeb" ] || fail "no package built"
dpkg-deb -f "$deb" Package Version Depends | tee "$ARTIFACTS/package.txt"

# Debian's package checker: any error or warning fails, informational tags are shown.
lintian --pedantic --display-info "$deb" "$ddeb" 2>&1 | grep -v '^running with root privileges' |
    tee "$ARTIFACTS/lintian.txt" || true
! grep -Eq '^[EW]: ' "$ARTIFACTS/lintian.txt" || fail "lintian found errors or warnings (above)"
echo "lintian --pedantic: no error, no warning"

root=$(mktemp -d) copy=$(mktemp -d)
trap 'rm -rf "$root" "$copy"' EXIT
# Reproducible: the same tree copied elsewhere (a longer path) and built again gives the same files.
mkdir -p "$copy/another/place"
tar -C "$src" --exclude=./build -cf - . | tar -C "$copy/another/place" -xf -
"$copy/another/place/scripts/package.sh" "$arch" >"$ARTIFACTS/sha256sums-copy.txt"
diff "$ARTIFACTS/sha256sums.txt" "$ARTIFACTS/sha256sums-copy.txt" ||
    fail "the package built at another path differs"
echo "reproducible: the package and its debug symbols built again at another path are the same"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root"/usr/share/applications/org.seventempi.Metronome.desktop ||
    fail "desktop entry"
# AppStream's validator: no error and no warning but the one the package's lintian overrides
# explain (AppStream 1.0 warns of a missing homepage; the project has no web address).
metainfo="$root"/usr/share/metainfo/org.seventempi.Metronome.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$ARTIFACTS/appstream.txt" 2>&1 || true
cat "$ARTIFACTS/appstream.txt"
! grep -E '^[EW]: ' "$ARTIFACTS/appstream.txt" | grep -qv ': url-homepage-missing$' ||
    fail "AppStream metainfo"
grep -Eq 'Validation was successful|^W: .*: url-homepage-missing$' "$ARTIFACTS/appstream.txt" ||
    fail "AppStream metainfo: the validator said nothing of it"
for size in 16 24 32 48 64 128 256; do
    [ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/org.seventempi.Metronome.png" ] ||
        fail "no ${size}px icon"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/org.seventempi.Metronome.svg" ] || fail "no SVG icon"

# Hardening: a position-independent executable, full RELRO with immediate binding, the stack
# protector and fortified library calls.
bin="$root/usr/bin/metronome"
header=$(readelf -h "$bin") segments=$(readelf -l "$bin") dynamic=$(readelf -d "$bin")
symbols=$(readelf -W --dyn-syms "$bin")
grep -q 'Type:.*DYN' <<<"$header" || fail "not PIE"
grep -q GNU_RELRO <<<"$segments" || fail "no RELRO"
grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "no immediate binding"
grep -q __stack_chk_fail <<<"$symbols" || fail "no stack protector"
grep -Eq '__[a-z]+_chk@' <<<"$symbols" || fail "no fortified calls"
mapfile -t modules < <(find "$root/usr/lib" -path '*/metronome/libmetronome-output-*.so')
((${#modules[@]} == 3)) || fail "the package holds ${#modules[@]} sound output modules, not 3"
for module in "${modules[@]}"; do
    readelf -l "$module" | grep -q GNU_RELRO || fail "no RELRO in $(basename "$module")"
    readelf -d "$module" | grep -Eq 'BIND_NOW|FLAGS_1.*NOW' ||
        fail "no immediate binding in $(basename "$module")"
done
echo "hardening: PIE, full RELRO, BIND_NOW, stack protector, fortify; the output modules RELRO, BIND_NOW"

# The program as the package installs it, run from the unpacked tree: nothing is installed on the
# machine that runs the test.
start_program "$root/usr/bin/metronome"
# A row started: the program plays through the session's PulseAudio with the package's own output
# module, found beside its executable.
start_driver
click choose60 $(option_xy 0) "$ARTIFACTS/events.txt"
wait_for 50 grep -q "$root/usr/lib/.*metronome/libmetronome-output-pulse.so" \
    "/proc/$PROGRAM_PID/maps" || fail "the program did not load the package's PulseAudio output"
click stop60 $(stop_xy 0) "$ARTIFACTS/events.txt"
stop_driver
close_program
echo "package test passed: $(basename "$deb") built, its files checked, its program started and closed"
