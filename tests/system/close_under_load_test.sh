#!/usr/bin/env bash
# Closing under load: with all seven rows sounding, every core busy and the window's thread flooded
# with pointer events, closing the window ends the process within a second with status 0, and the
# recording shows no beep after the close.
#   close_under_load_test.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$@"

rec="$ARTIFACTS/close.raw"
events="$ARTIFACTS/close.events"
: >"$events"
start_recording "$rec"
start_program "$program"
start_driver
choose_all_rows "$events" 0.1
sleep 0.3 # the clicks are done before the flood moves the same pointer
stress-ng --cpu "$(nproc)" --timeout 30s >/dev/null 2>&1 &
stressor=$!
# Pointer motion over the window as fast as the X server takes it, through one client.
(
    while kill -0 "$PROGRAM_PID" 2>/dev/null; do
        for x in 150 200 250 300 200; do
            echo "mousemove --window $WINDOW_ID $x 150"
        done
    done | xdotool - >/dev/null 2>&1
) &
flood=$!
trap 'kill "$stressor" "$flood" 2>/dev/null || true' EXIT
sleep 3
echo "close $(now_ms)" >>"$events"
close_program
end_processes "$stressor" "$flood"
stop_driver
sleep 1
stop_recording

/usr/bin/python3 "$here/check_close.py" "$rec" "$events" || fail "a beep followed the close"
echo "close under load test passed"
