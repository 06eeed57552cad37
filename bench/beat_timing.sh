#!/usr/bin/env bash
# Benchmark of real beat timing: the release build of the program, all seven rows for 60 s in a
# private session, recorded from the null sink. Prints per row: beats expected and found, mean
# interval, drift against the monotonic clock, interval jitter, the largest deviation from the
# nominal period, and the largest deviation of any onset from the row's fitted grid; then the
# program's CPU use (all rows running, and all stopped) and peak resident memory. Draws the onset
# deviations into a PNG.
#   bench/beat_timing.sh [--stress] [SECONDS]
# --stress keeps every core busy with stress-ng meanwhile.
set -euo pipefail
cd "$(dirname "$0")/.."
stress=0
if [ "${1:-}" = "--stress" ]; then
    stress=1
    shift
fi
seconds=${1:-60}

scripts/setup.sh
missing=()
for p in stress-ng python3-matplotlib; do
    dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done
if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null

out=build/bench
mkdir -p "$out"
name=${BENCH_NAME:-$([ "$stress" -eq 1 ] && echo stress || echo idle)}
exec tests/system/session.sh bash bench/run_session.sh build/release/app/metronome "$out/$name" \
    "$seconds" "$stress"
