#!/usr/bin/env bash
# Runs a command inside a private test session, as a desktop has one: a virtual X server at 96
# dots per inch with the openbox window manager, a session bus, and a sound server of its own,
# PulseAudio or PipeWire (optionally with its graph quantum forced), with one null sink "rec" (48
# kHz, mono) whose monitor the sound tests record. With --alsa the server is PulseAudio and the
# program plays through its ALSA output, ALSA's default device led by ALSA's pulse plugin to that
# server (start_program). Ends only what it started, by PID, whatever the command does.
#   session.sh [--pipewire[=QUANTUM] | --alsa] COMMAND [ARG...]
set -uo pipefail
source "$(dirname "$0")/lib.sh"

# SOUND_OUTPUT: the program's output, where it is not the server's own (alsa).
export SOUND_SERVER=pulse SOUND_OUTPUT=
case "${1:-}" in
--pipewire) SOUND_SERVER=pipewire && shift ;;
--pipewire=*) SOUND_SERVER=pipewire PIPEWIRE_QUANTUM=${1#*=} && shift ;;
--alsa) SOUND_OUTPUT=alsa && shift ;;
esac
export PIPEWIRE_QUANTUM=${PIPEWIRE_QUANTUM:-}
# Without its tools the session cannot be had, and a test in it cannot do its job: skipped, as
# ctest's skip code says, never passed.
needed=(Xvfb openbox dbus-daemon xdotool wmctrl xwininfo import pactl parec python3)
if [ "$SOUND_SERVER" = pipewire ]; then
    needed+=(pipewire wireplumber pipewire-pulse pw-metadata)
else
    needed+=(pulseaudio pacat)
fi
for tool in "${needed[@]}"; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool for the test session" && exit 77; }
done
# ALSA's pulse plugin, of the program's architecture (the build names it; natively the compiler's),
# in ALSA's plugin folder, where ALSA looks for a PCM type that its configuration does not define.
if [ "$SOUND_OUTPUT" = alsa ]; then
    multiarch=${METRONOME_MULTIARCH:-$(gcc -print-multiarch 2>/dev/null)}
    plugin=/usr/lib/$multiarch/alsa-lib/libasound_module_pcm_pulse.so
    [ -e "$plugin" ] || {
        echo "skipped: no ALSA pulse plugin ($plugin, libasound2-plugins) for the test session"
        exit 77
    }
fi
# Nothing of the desktop this may run on reaches the session.
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PULSE_COOKIE PULSE_CLIENTCONFIG WAYLAND_DISPLAY
# The tests' Python modules are read from the source tree, which they leave as it is.
export PYTHONDONTWRITEBYTECODE=1

work=$(mktemp -d "${TMPDIR:-/tmp}/metronome-session.XXXXXX")
pids=()
# Ends what the session started, the last started first, each within seconds; then whatever the
# session's bus or sound server started in turn (a service the bus activated, a helper the server
# spawned), found by the session's own folder in its environment.
cleanup() {
    local status=$? i pid spawned=() opened
    opened=$(devices_opened ${SERVER_PIDS[@]+"${SERVER_PIDS[@]}"})
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        end_processes "${pids[i]}"
    done
    for pid in $(grep -l -s -F "=$work/" /proc/[0-9]*/environ | cut -d/ -f3); do
        [ "$pid" != $$ ] && alive "$pid" && spawned+=("$pid")
    done
    if ((${#spawned[@]})); then
        echo "session: ending what the session's services started: $(ps -o comm= -p \
            "$(IFS=,; echo "${spawned[*]}")" | tr '\n' ' ')" >&2
        end_processes "${spawned[@]}"
    fi
    rm -rf "$work"
    if [ -n "$opened" ]; then
        echo "FAIL: the session's sound server reached for the machine's devices: $opened" >&2
        exit 1
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# X: let Xvfb pick a free display and write which into a file (read from a pipe with a timeout,
# bash 5.2 crashes in a later command when a signal's trap ends the script during that read).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
display=
for _ in $(seq 100); do
    display=$(<"$work/display")
    [ -n "$display" ] && break
    sleep 0.1
done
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

# The session bus, as every desktop has one.
bus_pid=$(XDG_RUNTIME_DIR="$work/runtime" dbus-daemon --session --address="unix:path=$work/bus" \
    --fork --print-pid --nopidfile 2>"$work/dbus.log") || {
    echo "session: no session bus" >&2
    exit 1
}
pids+=("$bus_pid")
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus" METRONOME_TEST_BUS_PID=$bus_pid

# Sound: a private server, reached only through its own sockets.
export PULSE_SERVER="unix:$work/pulse/native"
echo "autospawn = no" >"$work/client.conf"
export PULSE_CLIENTCONFIG="$work/client.conf"
start_server "$work"
started=$?
pids+=("${SERVER_PIDS[@]}")
export METRONOME_TEST_SERVER_PIDS="${SERVER_PIDS[*]}"
if [ "$started" -ne 0 ]; then
    echo "session: the private $SOUND_SERVER did not start" >&2
    cat "$work"/*.log >&2
    exit 1
fi
for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done

export XDG_RUNTIME_DIR="$work/runtime"
[ "$SOUND_SERVER" = pipewire ] && export PIPEWIRE_RUNTIME_DIR="$work/runtime"
export METRONOME_TEST_SESSION_DIR="$work"
# ALSA's whole configuration for the program (ALSA_CONFIG_PATH replaces the machine's, and with it
# the files it reads in turn, a user's ~/.asoundrc among them): the default device is the session's
# server through the pulse plugin, behind a plug. The output leaves a default device whose own type
# leads to a sound server alone (that server's own output was tried first); behind a plug it takes
# it as it would a sound card, and its own code is what plays.
if [ "$SOUND_OUTPUT" = alsa ]; then
    mkdir -p "$work/alsa"
    cat >"$work/alsa/asound.conf" <<CONF
pcm.!default {
    type plug
    slave.pcm {
        type pulse
        server "$PULSE_SERVER"
    }
}
CONF
    export METRONOME_TEST_ALSA_CONFIG="$work/alsa/asound.conf"
fi
"$@"
