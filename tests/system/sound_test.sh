#!/usr/bin/env bash
# The real program's sound, recorded from the private null sink: choose 60 and 120, stop 60, stop
# a row that is silent, close the window (by then it maps the client library of the one sound
# server it uses); then every beep's onset is found to the sample and checked against what the
# clicks asked for.
#   sound_test.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$@"

# At the shortest graph cycles (32 frames, 0.67 ms) the program's audio thread must answer every
# cycle in time; built with a sanitizer, which makes it several times slower, a machine of two
# cores cannot give it that. Measured there by the plain build's run of this test instead.
if [ -n "${METRONOME_SANITIZED:-}" ] && [ -n "$PIPEWIRE_QUANTUM" ] && ((PIPEWIRE_QUANTUM <= 64)) &&
    (($(nproc) <= 2)); then
    echo "skipped: a sanitized build on $(nproc) cores cannot keep up with a $PIPEWIRE_QUANTUM-frame graph; the plain build's test measures it"
    exit 77
fi

rec="$ARTIFACTS/sound.raw"
events="$ARTIFACTS/sound.events"
: >"$events"
start_recording "$rec"
start_program "$program"
start_driver
sleep 1.5 # silence first: nothing may sound before a click

click choose60 $(option_xy 0) "$events"
play_after_60 "$events"
# It has mapped the client library of the server it plays through, and not the other's: an output
# that did not open leaves nothing loaded.
case "$SOUND_SERVER" in
pulse) used=libpulse.so unused=libpipewire- ;;
pipewire) used=libpipewire- unused=libpulse.so ;;
esac
grep -q "/$used" "/proc/$PROGRAM_PID/maps" || fail "$used is not mapped while it plays"
! grep -q "/$unused" "/proc/$PROGRAM_PID/maps" || fail "$unused is mapped, which it does not use"
echo "close $(now_ms)" >>"$events"
close_program
stop_driver
sleep 1 # the recording must show that nothing follows the close
stop_recording
/usr/bin/python3 "$here/check_sound.py" "$rec" "$events"
