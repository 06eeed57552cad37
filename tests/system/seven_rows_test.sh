#!/usr/bin/env bash
# All seven rows of the build's program, recorded from the private null sink: each row chosen top
# to bottom (the client library of the output it plays through mapped by then), 6 s of all seven,
# each stopped top to bottom, the window closed; then every row is checked against its own clicks
# (check_rows.py). Under PipeWire its profiler logs every graph cycle meanwhile, so that a cycle
# the program's stream missed can be placed and told whose it was.
#   seven_rows_test.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$@"

rec="$ARTIFACTS/seven.raw" events="$ARTIFACTS/seven.events"
start_seven_rows "$rec" "$events" "$program"
check_output
end_seven_rows "$events"
/usr/bin/python3 "$here/check_rows.py" "$rec" "$events"
