#!/usr/bin/env bash
# Sets everything up, builds with the given preset (dev unless named: dev, asan or tsan) and runs
# every test of it; the tests of the real program start their own private display and sound server
# and end them again. "windows" builds the Windows installer instead and tests it under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
scripts/setup.sh
if [ "$preset" = windows ]; then
    scripts/windows.sh >/dev/null
    (cd build/windows && sha256sum --quiet -c SHA256SUMS)
    # The core, sound and widget tests under Wine, one after another (Wine processes started
    # together sometimes hang), in a prefix of their own whose Wine server ends with them.
    export WINEPREFIX=$PWD/build/windows/test-prefix
    rm -rf "$WINEPREFIX"
    WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
    status=0
    ctest --test-dir build/windows/build || status=$?
    wineserver -k 2>/dev/null || true
    unset WINEPREFIX
    ((status == 0)) || exit "$status"
    tests/system/session.sh tests/system/windows_test.sh build/windows/metronome-1.00-win64.exe \
        build/windows/artifacts
    exit
fi
# The code keeps the repository's format.
find core platform ui app tests -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run --Werror
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
