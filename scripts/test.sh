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
    tests/system/session.sh tests/system/windows_test.sh build/windows/metronome-1.00-win64.exe \
        build/windows/artifacts
    exit
fi
# The code keeps the repository's format.
find core platform ui app tests -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run --Werror
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
