#!/usr/bin/env bash
# Sets everything up, builds with the given preset (dev unless named: dev, asan or tsan) and runs
# every test of it; the tests of the real program start their own private display and sound server
# and end them again.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
scripts/setup.sh
# The code keeps the repository's format.
find core platform ui app tests -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run --Werror
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
