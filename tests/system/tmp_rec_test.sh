#!/usr/bin/env bash
set -euo pipefail
here=/work/main/tests/system
source "$here/lib.sh"
begin_test "$@"
rec="$ARTIFACTS/sound.raw"
start_recording "$rec"
if [ "${WITH_PROGRAM:-}" = 1 ]; then
  events="$ARTIFACTS/ev"; : > "$events"
  start_program "$program"; start_driver; sleep 1
  click choose60 $(option_xy 0) "$events"; click choose120 $(option_xy 3) "$events"
fi
sleep 8
[ "${WITH_PROGRAM:-}" = 1 ] && { close_program; stop_driver; }
stop_recording
PYTHONPATH=$here /usr/bin/python3 -c "
import sys, numpy as np, recording
_, st = recording.load_stamps(sys.argv[1]+'.stamps')
g = recording.gaps(st[:,0], st[:,1])
print('gaps', len(g), sum(c for _,c in g), [(round(a/48000,2),c) for a,c in g])" "$rec"
