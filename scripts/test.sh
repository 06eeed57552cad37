#!/usr/bin/env bash
# Sets everything up, builds with the given preset (dev unless named: dev or asan) and runs every
# test, inside a private display and sound server that it starts and ends itself.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
