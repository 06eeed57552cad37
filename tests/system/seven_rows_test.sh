#!/usr/bin/env bash
# All seven rows of the build's program, recorded from the private null sink: each row chosen top
# to bottom, 6 s of all seven, each stopped top to bottom, the window closed; then every row is
# checked against its own clicks (check_rows.py). Under PipeWire its profiler logs every graph
# cycle meanwhile, so that a cycle the program's stream missed can be placed and told whose it was.
#   seven_rows_test.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$@"

rec="$ARTIFACTS/seven.raw" events="$ARTIFACTS/seven.events"
: >"$events"
start_profiler
start_recording "$rec"
start_program "$program"
start_driver
sleep 0.5
choose_all_rows "$events"
name_nodes
sleep 6
stop_all_rows "$events"
stop_driver
sleep 1 # the recording must show that nothing of a row follows its stop
close_program
stop_recording
stop_profiler
/usr/bin/python3 "$here/check_rows.py" "$rec" "$events"
