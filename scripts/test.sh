#!/usr/bin/env bash
# Sets everything up, builds with the given preset (dev unless named: dev, asan or tsan) and runs
# every test of it; the tests of the real program start their own private display and sound server
# and end them again. "windows" builds the Windows installer instead and tests it under Wine;
# "debian13" (or "debian:SUITE", such as debian:testing) builds and tests the dev preset inside a
# root of that Debian release, made and cached by scripts/release_root.sh. "arm64" cross-compiles
# for 64-bit ARM in a root of this machine's release made for building for it ("arm64:SUITE": of
# that release, such as arm64:trixie), and runs every test there, the program and its test programs
# under qemu-user, the session's tools natively; the arm64 package is built first, and installed and
# played by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
scripts/setup.sh
if [ "${preset%%:*}" = arm64 ] && [ "$(dpkg --print-architecture)" = arm64 ]; then
    # On arm64 itself the arm64 build is the native one.
    [ "$preset" = arm64 ] && preset=dev || preset=debian:${preset#arm64:}
fi
if [ "${preset%%:*}" = arm64 ]; then
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
        [ "$preset" = arm64 ] || suite=${preset#arm64:}
        exec scripts/release_root.sh --host arm64 "$suite" scripts/test.sh arm64
    fi
    scripts/package.sh arm64 >/dev/null
    export METRONOME_INSTALL_TEST_PACKAGE=$PWD/build/package-arm64/metronome_1.00_arm64.deb
    cmake --preset arm64 >/dev/null
    cmake --build --preset arm64
    exec ctest --preset arm64
fi
# Another Debian release: the dev preset's build and every test of it inside a root of that
# release (scripts/release_root.sh), and this machine's own package installed there and played.
case "$preset" in
debian13) suite=trixie ;;
debian:*) suite=${preset#debian:} ;;
*) suite= ;;
esac
if [ -n "$suite" ]; then
    here=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    arch=$(dpkg --print-architecture)
    if [ -n "$here" ] && [ "$here" != "$suite" ]; then
        scripts/package.sh >/dev/null
        mkdir -p "build/$suite-$arch/package-$here"
        cp "build/package/metronome_1.00_$arch.deb" "build/$suite-$arch/package-$here/"
        # Where the root sees it: its build/ is this build/SUITE-ARCH/.
        export METRONOME_INSTALL_TEST_PACKAGE=$PWD/build/package-$here/metronome_1.00_$arch.deb
    fi
    exec scripts/release_root.sh "$suite" scripts/test.sh dev
fi
if [ "$preset" = windows ]; then
    scripts/windows.sh >/dev/null
    (cd build/windows && sha256sum --quiet -c SHA256SUMS)
    # The core, sound and widget tests under Wine, one after another (Wine processes started
    # together sometimes hang), in a prefix of their own whose Wine server ends with them.
    export WINEPREFIX=$PWD/build/windows/test-prefix
    rm -rf "$WINEPREFIX"
    WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" setarch "$(uname -m)" -R wineboot -i \
        >/dev/null 2>&1
    status=0
    ctest --test-dir build/windows/build --output-on-failure || status=$?
    wineserver -k 2>/dev/null || true
    unset WINEPREFIX
    ((status == 0)) || exit "$status"
    tests/system/session.sh tests/system/windows_test.sh build/windows/metronome-1.00-win64.exe \
        build/windows/artifacts
    exit
fi
# The code keeps the repository's format.
find core sound platform ui app tests -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run --Werror
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
