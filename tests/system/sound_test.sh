#!/usr/bin/env bash
# The real program's sound, recorded from the private null sink: choose 60 and 120, stop 60, stop
# a row that is silent, close the window; then every beep's onset is found to the sample and
# checked against what the clicks asked for.
#   sound_test.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$@"

rec="$ARTIFACTS/sound.raw"
events="$ARTIFACTS/sound.events"
: >"$events"
start_recording "$rec"
start_program "$program"
start_driver
sleep 1.5 # silence first: nothing may sound before a click

click choose60 $(option_xy 0) "$events"
play_after_60 "$events"
echo "close $(now_ms)" >>"$events"
wmctrl -i -c "$WINDOW_ID"
wait_exit "$PROGRAM_PID" 1
[ "$EXIT_STATUS" -eq 0 ] || fail "exit status $EXIT_STATUS"
stop_driver
sleep 1 # the recording must show that nothing follows the close
kill "$RECORDER_PID"
wait "$RECORDER_PID" 2>/dev/null || true

lost=()
if [ -n "${PIPEWIRE_QUANTUM:-}" ] && [ "$PIPEWIRE_QUANTUM" -le 64 ]; then
    lost=(--lost-cycle "$PIPEWIRE_QUANTUM")
fi
/usr/bin/python3 "$here/check_sound.py" "${lost[@]}" "$rec" "$events"
