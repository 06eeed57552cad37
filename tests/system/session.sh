#!/usr/bin/env bash
# Runs a command inside a private test session: a virtual X server at 96 dots per inch with the
# openbox window manager, and a PulseAudio daemon of its own with one null sink "rec" (48 kHz, mono)
# whose monitor the sound tests record, kept rendering in small blocks. Ends only what it started,
# by PID, whatever the command does.
#   session.sh COMMAND [ARG...]
set -uo pipefail
source "$(dirname "$0")/lib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/metronome-session.XXXXXX")
pids=()
cleanup() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# X: let Xvfb pick a free display and tell us which.
exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset \
    >"$work/xvfb.log" 2>&1 &
pids+=($!)
display=
for _ in $(seq 100); do
    read -r -t 0.1 -u "$dfd" display && break
done
exec {dfd}>&-
if [ -z "$display" ]; then
    echo "session: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display"

mkdir -p "$work/home" "$work/runtime" "$work/pulse"
chmod 700 "$work/runtime" "$work/pulse"
HOME="$work/home" openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)

# Sound: a private daemon, reached only through its own socket.
export PULSE_SERVER="unix:$work/pulse/native"
start_pulse "$work"
pids+=("$PULSE_PID")
export METRONOME_TEST_PULSE_PID=$PULSE_PID
if ! wait_pulse; then
    echo "session: the private PulseAudio did not start" >&2
    cat "$work/pulse.log" >&2
    exit 1
fi
pactl set-default-sink rec >/dev/null
for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done

# A silent stream that asks for low latency keeps the null sink rendering in small blocks; without
# one it renders two seconds ahead and the monitor lags that far behind. Its zeros add nothing.
pacat --playback --latency-msec=5 --format=s16le --rate=48000 --channels=1 \
    --client-name=session-keepalive </dev/zero >/dev/null 2>&1 &
pids+=($!)

export XDG_RUNTIME_DIR="$work/runtime"
export METRONOME_TEST_SESSION_DIR="$work"
"$@"
