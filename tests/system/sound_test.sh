#!/usr/bin/env bash
# The real program's sound, recorded from the private null sink: choose 60 and 120, stop 60, stop
# a row that is silent, close the window (by then it maps the client library of the one output
# it uses, under PipeWire renders at a real-time priority, and has printed nothing); then
# every beep's onset is found to the sample and checked against what the clicks asked for. Under
# PipeWire its profiler logs every graph cycle meanwhile, so that a cycle the program's stream
# missed can be told its own doing or the machine's.
#   sound_test.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$@"

# At the shortest graph cycles (64 frames or fewer) every client must answer every cycle in time,
# the recorder as well as the program: on two cores or fewer the recording itself cannot be kept
# whole, and a sanitized build or a program under an emulator is too slow for such a cycle (their
# other sound tests check the same code at the default cycle). Each says skipped; docs/testing.md
# says what was measured.
if [ -n "$PIPEWIRE_QUANTUM" ] && ((PIPEWIRE_QUANTUM <= 64)); then
    if (($(nproc) <= 2)); then
        echo "skipped: a $PIPEWIRE_QUANTUM-frame graph needs more than $(nproc) cores to answer every cycle in time"
        exit 77
    fi
    if [ -n "${METRONOME_SANITIZED:-}" ]; then
        echo "skipped: a sanitized build cannot answer every cycle of a $PIPEWIRE_QUANTUM-frame graph in time; the plain build's test measures it"
        exit 77
    fi
    if [ -n "${METRONOME_EMULATOR:-}" ]; then
        echo "skipped: under an emulator the program cannot answer every cycle of a $PIPEWIRE_QUANTUM-frame graph in time; the native build's test measures it"
        exit 77
    fi
fi

rec="$ARTIFACTS/sound.raw"
events="$ARTIFACTS/sound.events"
: >"$events"
start_profiler
start_recording "$rec"
start_program "$program"
start_driver
sleep 1.5 # silence first: nothing may sound before a click

click choose60 $(option_xy 0) "$events"
play_after_60 "$events"
name_nodes
check_output
# Under PipeWire the thread that renders the beeps runs at a real-time priority, with every
# library version's own set-up (where this user may have one at all).
if [ "$SOUND_SERVER" = pipewire ]; then
    if [ "$(id -u)" -eq 0 ] || [ "$(ulimit -r)" != 0 ]; then
        ps -L -o cls= -p "$PROGRAM_PID" | grep -Eqw 'FF|RR' ||
            fail "no thread of the program runs at a real-time priority: $(ps -L -o tid=,cls=,rtprio=,comm= -p "$PROGRAM_PID" | tr -s ' \n' ' ')"
    else
        echo "not checked: this user may not raise a thread to a real-time priority"
    fi
fi
echo "close $(now_ms)" >>"$events"
close_program
# A clean start and end: in normal operation nothing is printed, no library's warning either.
[ ! -s "$ARTIFACTS/program.log" ] ||
    fail "the program printed: $(head -c 2000 "$ARTIFACTS/program.log")"
stop_driver
sleep 1 # the recording must show that nothing follows the close
stop_recording
stop_profiler
/usr/bin/python3 "$here/check_sound.py" "$rec" "$events"
