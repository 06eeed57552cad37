#!/usr/bin/env bash
# Benchmark of the Windows program's beat timing under Wine: the installer built by
# scripts/windows.sh, installed silently into a fresh Wine prefix in a private session whose
# PulseAudio Wine plays into, all seven rows for SECONDS, recorded from the null sink and measured
# as the Linux benchmark measures (beats found and missing, drift, jitter, deviation from each
# row's grid, also after each row's first second; the output delay; CPU and peak memory of the Wine
# process), RUNS times, each in a session of its own; then the runs side by side, and the start-up
# of the installed program under Wine against the Linux release build's, in the same session, and
# how late the window's thread delivers the timers' ticks, natively and under Wine.
#   bench/windows_timing.sh [--stress] [SECONDS [RUNS]]
# --stress keeps every core busy with stress-ng through each run, and leaves out the start-up and
# the ticks.
set -euo pipefail
cd "$(dirname "$0")/.."
stress=0
[ "${1:-}" = --stress ] && stress=1 && shift
seconds=${1:-60}
runs=${2:-3}

scripts/setup.sh
dpkg-query -W -f='${db:Status-Status}' python3-matplotlib 2>/dev/null | grep -qx installed ||
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
        python3-matplotlib >/dev/null
scripts/windows.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null

out=build/bench
mkdir -p "$out"
installer=build/windows/metronome-1.00-win64.exe
name=wine$([ "$stress" -eq 1 ] && echo -stress)
list=()
for ((i = 1; i <= runs; i++)); do
    prefix="$out/$name-$i"
    echo "== Wine, run $i"
    tests/system/session.sh bash bench/wine_session.sh "$installer" timing "$prefix" "$seconds" "$stress" |
        tee "$prefix.txt"
    list+=("run $i:$prefix")
done
echo "== side by side (Wine, $([ "$stress" -eq 1 ] && echo "every core busy" || echo "idle machine"))"
/usr/bin/python3 bench/side_by_side.py "${list[@]}" | tee "$out/$name-runs.txt"
[ "$stress" -eq 0 ] || exit 0
echo "== start-up"
tests/system/session.sh bash bench/wine_session.sh "$installer" startup "$out/wine-startup" \
    build/release/app/metronome build/release/bench/plain_window \
    build/windows/build/bench/plain_window.exe | tee "$out/wine-startup.txt"
echo "== ticks"
tests/system/session.sh bash bench/wine_session.sh "$installer" ticks "$out/wine-ticks" \
    build/release/bench/tick_lateness build/windows/build/bench/tick_lateness.exe 30 |
    tee "$out/wine-ticks.txt"
