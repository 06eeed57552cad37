"""Checks that the beeps came back after a sound server's start: eight or more in the recording,
the first within LIMIT_MS of the server's start (the time "served" in RAW.events).
    beeps_back.py RAW LIMIT_MS
"""

import sys

import onsets
import timeline
from checks import Checks

raw, limit = sys.argv[1], float(sys.argv[2])
served = timeline.events_in(raw, raw + ".events")["served"]
ms = onsets.ms(onsets.beats(onsets.find(onsets.load(raw))))
check = Checks()
check(len(ms) >= 8, f"{len(ms)} beeps, eight or more")
if ms:
    check(ms[0] - served < limit,
          f"the first {ms[0] - served:.0f} ms after the server, within {limit:.0f} ms")
sys.exit(check.status("beeps back"))
