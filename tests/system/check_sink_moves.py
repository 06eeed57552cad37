"""Checks the sink moves test's two recordings (ARTIFACTS/rec.raw, ARTIFACTS/other.raw) against its
events: the beeps move to the new default sink within a second and leave the old one, come back
after the move by hand, and keep their beat on either side.
    check_sink_moves.py ARTIFACTS EVENTS SERVER
"""

import sys
import numpy as np
import onsets
import timeline
from checks import Checks

artifacts, events_path, server = sys.argv[1], sys.argv[2], sys.argv[3]
events = timeline.events_ms(events_path)
check = Checks()


def beeps(sink):
    """Beep times on the events' clock, in ms. A beep cut in two by a move (or by the program's end)
    leaves a fragment that reads as a burst of onsets: the 100 ms around each event and the end of
    the recording are left out."""
    raw = f"{artifacts}/{sink}.raw"
    start = timeline.began_ms(raw)
    samples = onsets.load(raw)
    frames = onsets.beats(onsets.find(samples))
    times = np.array([start + t for t in onsets.ms(frames)])
    keep = times < start + len(samples) * 1000.0 / onsets.RATE - 500.0
    for at in events.values():
        keep &= np.abs(times - at) > 100.0
    return times[keep]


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
sys.exit(check.status("sink moves test"))
