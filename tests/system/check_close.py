"""Checks that no beep followed the window's close (the time "close" in the events log), and that
the rows did sound before it.
    check_close.py RAW EVENTS
"""

import sys

import onsets

raw, events_path = sys.argv[1], sys.argv[2]
start = int(open(raw + ".start").read())
events = dict((n, int(t) - start) for n, t in (line.split() for line in open(events_path)))
ms = [f * 1000.0 / onsets.RATE for f in onsets.beats(onsets.find(onsets.load(raw)))]
after = [t for t in ms if t > events["close"] + 150]
print(f"{len(ms)} beeps before the close, {len(after)} after it")
assert len(ms) > 10 and not after
