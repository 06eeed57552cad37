#!/usr/bin/env bash
# The benchmark's part inside the private session; see beat_timing.sh.
#   run_session.sh PROGRAM OUT_PREFIX SECONDS STRESS [TITLE]
# A PROGRAM ending in .exe is the Windows program, run under Wine in the WINEPREFIX it is in.
set -euo pipefail
program=$1 prefix=$2 seconds=$3 stress=$4 title=${5:-}
export ARTIFACTS=$(dirname "$prefix")
source tests/system/lib.sh

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The sound server's processes together (the session's own, whose PIDs it names).
read -ra servers <<<"${METRONOME_TEST_SERVER_PIDS:-}"
server_ticks() {
    local pid sum=0
    for pid in "${servers[@]}"; do
        sum=$((sum + $(cpu_ticks "$pid" 2>/dev/null || echo 0)))
    done
    echo "$sum"
}
# Wake-ups: the voluntary context switches of all the program's threads so far.
wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ {s += $2} END {print s + 0}'; }

# The recorder is the measuring instrument: at a real-time priority, where the system grants one,
# so that a busy machine cannot make it miss the sink's frames.
rt=()
if chrt -f 60 true 2>/dev/null; then
    rt=(chrt -f 60)
fi
# Under PipeWire at the server's default cycle the recorder asks for more latency than the program
# does (recorder.py), so that the graph runs as the program and the server's defaults have it.
"${rt[@]}" /usr/bin/python3 tests/system/recorder.py "$prefix.raw" "$prefix.stamps" &
recorder=$!
stressor=
if [ "$stress" -eq 1 ]; then
    stress-ng --cpu "$(nproc)" --timeout $((seconds + 40))s >/dev/null 2>&1 &
    stressor=$!
fi
if [[ $program == *.exe ]]; then
    start_program wine "$program" # the Windows program, installed in WINEPREFIX
    # The program's look for the audio device as it starts writes the devices' properties to
    # Wine's registry, which the Wine server saves about 30 s later, answering no other call
    # meanwhile (25 to 36 ms seen): Wine's audio thread misses its PulseAudio stream's 30 ms and
    # the beats shift by 10 ms. The rows start after that save; WINE_SAVE_INSIDE=1 lets it fall
    # inside the measured time instead.
    [ "${WINE_SAVE_INSIDE:-0}" = 1 ] || sleep 35
else
    start_program "$program"
fi
start_driver
events="$prefix.events"
: >"$events"
sleep 1
choose_all_rows "$events"
t0=$(cpu_ticks "$PROGRAM_PID") s0=$(server_ticks) w0=$(wakeups "$PROGRAM_PID")
# Resident memory once a minute while the rows sound.
(
    while kill -0 "$PROGRAM_PID" 2>/dev/null; do
        awk '/VmRSS/ {print $2}' "/proc/$PROGRAM_PID/status"
        sleep 60
    done
) >"$prefix.rss" 2>/dev/null &
sampler=$!
sleep "$seconds"
t1=$(cpu_ticks "$PROGRAM_PID") s1=$(server_ticks) w1=$(wakeups "$PROGRAM_PID")
kill "$sampler" 2>/dev/null || true
stop_all_rows "$events"
sleep 5 # let the stream pause
i0=$(cpu_ticks "$PROGRAM_PID") j0=$(server_ticks) v0=$(wakeups "$PROGRAM_PID")
sleep 20
i1=$(cpu_ticks "$PROGRAM_PID") j1=$(server_ticks) v1=$(wakeups "$PROGRAM_PID")
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$PROGRAM_PID/status")
stop_driver
close_program 2
end_processes "$recorder" $stressor

hz=$(getconf CLK_TCK)
cat >"$prefix.process" <<INFO
running_cpu_percent $(awk -v a="$t0" -v b="$t1" -v s="$seconds" -v hz="$hz" 'BEGIN {printf "%.2f", 100 * (b - a) / hz / s}')
stopped_cpu_percent $(awk -v a="$i0" -v b="$i1" -v hz="$hz" 'BEGIN {printf "%.2f", 100 * (b - a) / hz / 20}')
running_wakeups_per_second $(awk -v a="$w0" -v b="$w1" -v s="$seconds" 'BEGIN {printf "%.1f", (b - a) / s}')
stopped_wakeups_per_second $(awk -v a="$v0" -v b="$v1" 'BEGIN {printf "%.1f", (b - a) / 20}')
server_added_cpu_percent $(awk -v a="$s0" -v b="$s1" -v c="$j0" -v d="$j1" -v s="$seconds" -v hz="$hz" 'BEGIN {printf "%.2f", 100 * ((b - a) / s - (d - c) / 20) / hz}')
peak_rss_kib $hwm
INFO
label="$([ "$stress" -eq 1 ] && echo "every core busy" || echo "idle machine")"
PYTHONPATH=tests/system /usr/bin/python3 -B bench/analyze.py "$prefix" "$seconds" "$stress" \
    "${title:+$title, }$label"
