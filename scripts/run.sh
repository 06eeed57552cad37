#!/usr/bin/env bash
# Sets everything up and starts the metronome.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
if [ ! -x build/release/app/metronome ]; then
    echo "run: the beat engine is built; there is no window to open yet" >&2
    exit 0
fi
exec build/release/app/metronome
