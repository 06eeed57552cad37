"""Checks that the beeps came back after a sound server's start: eight or more in the recording,
the first within LIMIT_MS of the server's start (the time in RAW.events).
    beeps_back.py RAW LIMIT_MS
"""

import sys

import onsets

raw, limit = sys.argv[1], float(sys.argv[2])
start = int(open(raw + ".start").read())
served = int(open(raw + ".events").read().split()[1]) - start
frames = onsets.beats(onsets.find(onsets.load(raw)))
ms = [f * 1000.0 / onsets.RATE for f in frames]
print(f"{len(ms)} beeps; the first {ms[0] - served if ms else float('nan'):.0f} ms after the server")
assert len(ms) >= 8, "too few beeps"
assert ms[0] - served < limit, f"the first beep came later than {limit:.0f} ms after the server"
