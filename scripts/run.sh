#!/usr/bin/env bash
# Sets everything up, builds the release and starts the metronome.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
exec build/release/app/metronome
