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
close_program
stop_recording "$rec_pid"
stop_recording "$other_pid"

/usr/bin/python3 "$here/check_sink_moves.py" "$ARTIFACTS" "$events" "$SOUND_SERVER"
