#!/usr/bin/env bash
# Benchmark of real beat timing: the release build of the program, all seven rows for 60 s in a
# private session, recorded from the null sink, once under each sound server: PulseAudio, and
# PipeWire at its default quantum and forced to 32 and 1024; then through the program's ALSA
# output, ALSA's pulse plugin leading it to PulseAudio (tests/system/session.sh --alsa). Prints
# per server and row: beats expected and found, mean interval, drift against the monotonic clock,
# interval jitter, the largest deviation from the nominal period, and the largest deviation of any
# onset from the row's fitted grid; then the program's CPU use (all rows running, and all stopped)
# and peak resident memory; then the servers' key figures side by side, and the start-up time
# against a plain Qt 6 window. Draws each server's onset deviations into a PNG.
#   bench/beat_timing.sh [--stress] [--arm64] [SECONDS [SERVER...]]
# --stress keeps every core busy with stress-ng meanwhile; --arm64 measures the program built for
# arm64 and run under qemu-user, in a root made for it (scripts/release_root.sh --host arm64
# SUITE bench/beat_timing.sh --arm64 ...), with no start-up comparison; a SERVER is pulse,
# pipewire, pipewire=QUANTUM or alsa.
set -euo pipefail
cd "$(dirname "$0")/.."
stress=0 preset=release
while [ "${1:-}" = --stress ] || [ "${1:-}" = --arm64 ]; do
    case "$1" in
    --stress) stress=1 ;;
    --arm64)
        preset=release-arm64
        # The program and its helpers run under qemu-user; the session's tools are the machine's.
        METRONOME_EMULATOR=$(command -v qemu-aarch64 || command -v qemu-aarch64-static)
        export METRONOME_EMULATOR METRONOME_MULTIARCH=aarch64-linux-gnu
        ;;
    esac
    shift
done
seconds=${1:-60}
shift || true
servers=("$@")
((${#servers[@]})) || servers=(pulse pipewire pipewire=32 pipewire=1024 alsa)

scripts/setup.sh
missing=()
for p in stress-ng python3-matplotlib; do
    dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done
if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" >/dev/null

out=build/bench
mkdir -p "$out"
name=${BENCH_NAME:-$([ "$stress" -eq 1 ] && echo stress || echo idle)}
runs=()
for server in "${servers[@]}"; do
    case "$server" in
    pulse) flag=() title=PulseAudio ;;
    pipewire) flag=(--pipewire) title=PipeWire ;;
    pipewire=*) flag=("--$server") title="PipeWire, quantum ${server#*=}" ;;
    alsa) flag=(--alsa) title="ALSA on PulseAudio" ;;
    *) echo "beat_timing: unknown server $server" >&2 && exit 2 ;;
    esac
    prefix="$out/$name-${server/=/}"
    echo "== $title"
    tests/system/session.sh "${flag[@]}" bash bench/run_session.sh "build/$preset/app/metronome" \
        "$prefix" "$seconds" "$stress" "$title" | tee "$prefix.txt"
    runs+=("$title:$prefix")
done
echo "== side by side ($([ "$stress" -eq 1 ] && echo "every core busy" || echo "idle machine"))"
/usr/bin/python3 bench/side_by_side.py "${runs[@]}" | tee "$out/$name-servers.txt"
if [ "$stress" -eq 0 ] && [ "$preset" = release ]; then
    echo "== start-up"
    tests/system/session.sh /usr/bin/python3 bench/startup.py build/release/app/metronome \
        build/release/bench/plain_window 9 | tee "$out/$name-startup.txt"
fi
