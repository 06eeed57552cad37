#!/usr/bin/env bash
# The stream follows the user's choice of speakers, as a desktop's sound settings make it: with
# the 120 row sounding, the default sink is changed to a second null sink, then the stream
# is moved back by hand (pactl move-sink-input); each time the beeps go on from the new sink
# within a second, on their beat, and leave the old one.
#   sink_moves_test.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$@"

if [ "$SOUND_SERVER" = pipewire ]; then
    pactl load-module module-null-sink sink_name=other rate=48000 channels=1 >/dev/null
else
    pactl load-module module-null-sink sink_name=other rate=48000 channels=1 norewinds=1 >/dev/null
fi
wait_for 50 eval 'pactl list short sinks | grep -q "[[:space:]]other[[:space:]]"' ||
    fail "no second sink"
[ "$SOUND_SERVER" = pipewire ] || keep_rendering other

events="$ARTIFACTS/moves.events"
: >"$events"
start_recording "$ARTIFACTS/rec.raw" rec
rec_pid=$RECORDER_PID
start_recording "$ARTIFACTS/other.raw" other
other_pid=$RECORDER_PID
start_program "$program"
start_driver
sleep 1
click choose120 $(option_xy 3) "$events"
sleep 3
echo "default $(now_ms)" >>"$events"
pactl set-default-sink other
sleep 4
input=$(pactl list sink-inputs | awk '/^Sink Input #/ {id = substr($3, 2)} /application.name = "Metronome"/ {print id}')
[ -n "$input" ] || fail "the program's stream is not among the sink inputs"
# Under PipeWire the session manager now and then drops a move (about one in four, with any
# client's stream, pw-cat's as well): as a user would, ask again when the stream has not moved.
rec_index=$(pactl list short sinks | awk '$2 == "rec" {print $1}')
for try in 1 2 3; do
    moved_at=$(now_ms)
    pactl move-sink-input "$input" rec
    wait_for 20 eval "pactl list short sink-inputs | awk '\$1 == $input {print \$2}' | grep -qx $rec_index" &&
        break
    echo "the server did not move the stream (try $try)"
done
echo "moved $moved_at" >>"$events"
sleep 4
stop_driver
wmctrl -i -c "$WINDOW_ID"
wait_exit "$PROGRAM_PID" 1
[ "$EXIT_STATUS" -eq 0 ] || fail "exit status $EXIT_STATUS"
kill "$rec_pid" "$other_pid"
wait "$rec_pid" "$other_pid" 2>/dev/null || true

PYTHONPATH=$here /usr/bin/python3 - "$ARTIFACTS" "$events" "$SOUND_SERVER" <<'PY'
import sys
import numpy as np
import onsets

artifacts, events_path, server = sys.argv[1], sys.argv[2], sys.argv[3]
events = {name: int(ms) for name, ms in (line.split() for line in open(events_path))}
failures = []


def beeps(sink):
    """Beep times on the events' clock, in ms. A beep cut in two by a move (or by the program's end)
    leaves a fragment that reads as a burst of onsets: the 100 ms around each event and the end of
    the recording are left out."""
    raw = f"{artifacts}/{sink}.raw"
    start = int(open(raw + ".start").read())
    samples = onsets.load(raw)
    frames = onsets.beats(onsets.find(samples))
    times = np.array([start + f * 1000.0 / onsets.RATE for f in frames])
    keep = times < start + len(samples) * 1000.0 / onsets.RATE - 500.0
    for at in events.values():
        keep &= np.abs(times - at) > 100.0
    return times[keep]


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


rec, other = beeps("rec"), beeps("other")
default, moved = events["default"], events["moved"]
print(f"rec: {len(rec)} beeps, other: {len(other)} beeps")
check(len(rec[rec < default]) >= 4, "the beeps sound on the first sink at first")
on_other = other[(other > default) & (other < moved)]
check(len(on_other) > 0 and on_other[0] - default < 1000,
      f"on the new default sink within a second ({on_other[0] - default if len(on_other) else -1:.0f} ms)")
check(len(rec[(rec > default + 1000) & (rec < moved)]) == 0, "the first sink falls silent")
back = rec[rec > moved]
check(len(back) > 0 and back[0] - moved < 1000,
      f"back on the first sink within a second of the move ({back[0] - moved if len(back) else -1:.0f} ms)")
check(len(other[other > moved + 1000]) == 0, "the second sink falls silent after the move")
# After each move the row keeps its beat: every interval is 500 ms, with no step and no beat lost
# (the beep cut by the move itself aside). Intervals rather than one grid: after a move
# PulseAudio's null sink may run a thousandth fast of the monotonic clock, and the beeper follows
# the sink's clock as it should. PulseAudio's null sinks, after a move, also put one interval now
# and then up to 2.5 ms off, with the others within 0.3 ms.
limit = 3.0 if server == "pulse" else 2.0
for name, times in (("other", on_other[on_other > default + 1000]), ("rec", back[back > moved + 1000])):
    gaps = np.diff(times)
    worst = np.abs(gaps - 500.0).max() if len(gaps) else -1.0
    check(len(times) >= 4 and worst < limit,
          f"on {name}, {len(times)} beeps 500 ms apart (worst {worst:.2f} ms off; "
          f"intervals {np.round(gaps, 2).tolist()})")
print(f"sink moves test: {'passed' if not failures else 'FAILED'}")
sys.exit(1 if failures else 0)
PY
