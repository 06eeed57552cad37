"""Checks a recording of all seven rows sounding together: each row is found at its own tempo, with
as many beeps as the time allows.
    check_rows.py RAW
"""

import sys
import numpy as np
import onsets
from checks import Checks

frames = onsets.beats(onsets.find(onsets.load(sys.argv[1])))
# Wine's output was seen to step a row's beats by a few milliseconds in its first seconds: the
# chains allow that much; how exactly the beats keep time under Wine is the benchmark's to say.
rows, left = onsets.chains(frames, [300, 375, 400, 500, 600, 750, 1000], tolerance_ms=8.0)
check = Checks()
for period in sorted(rows, reverse=True):
    row = rows[period]
    ok = len(row) >= int(5000 / period)
    detail = ""
    if len(row) >= 3:
        # The median interval: a step in the first seconds moves one interval, not the tempo.
        intervals = np.diff(row) * 1000.0 / onsets.RATE
        measured = float(np.median(intervals))
        ok = ok and abs(measured - period) < 1.0
        _, _, residuals = onsets.fit(row)
        detail = (f", median interval {measured:.3f} ms, within "
                  f"{np.abs(residuals).max() * 1000 / onsets.RATE:.2f} ms of a line")
    check(ok, f"{60000 // period} row: {len(row)} beeps{detail}")
sys.exit(check.status("seven rows"))
