"""Checks that no beep followed the window's close (the time "close" in the events log), and that
the rows did sound before it.
    check_close.py RAW EVENTS
"""

import sys

import onsets
import timeline
from checks import Checks

raw, events_path = sys.argv[1], sys.argv[2]
events = timeline.events_in(raw, events_path)
ms = onsets.ms(onsets.beats(onsets.find(onsets.load(raw))))
after = [t for t in ms if t > events["close"] + 150]
check = Checks()
check(len(ms) > 10, f"{len(ms)} beeps before the close")
check(not after, f"{len(after)} beeps after it")
sys.exit(check.status("close"))
