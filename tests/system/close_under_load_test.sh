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
for row in 0 1 2 3 4 5 6; do
    click "choose$row" $(option_xy $row) "$events"
    sleep 0.1
done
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
wmctrl -i -c "$WINDOW_ID"
wait_exit "$PROGRAM_PID" 1
[ "$EXIT_STATUS" -eq 0 ] || fail "exit status $EXIT_STATUS"
kill "$stressor" "$flood" 2>/dev/null || true
stop_driver
sleep 1
kill "$RECORDER_PID"
wait "$RECORDER_PID" 2>/dev/null || true

PYTHONPATH=$here /usr/bin/python3 - "$rec" "$events" <<'PY' || fail "a beep followed the close"
import sys
import onsets
raw, events_path = sys.argv[1], sys.argv[2]
start = int(open(raw + ".start").read())
events = dict((n, int(t) - start) for n, t in (line.split() for line in open(events_path)))
ms = [f * 1000.0 / onsets.RATE for f in onsets.beats(onsets.find(onsets.load(raw)))]
after = [t for t in ms if t > events["close"] + 150]
print(f"{len(ms)} beeps before the close, {len(after)} after it")
assert len(ms) > 10 and not after
PY
echo "close under load test passed"
