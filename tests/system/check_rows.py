"""Checks a recording of all seven rows sounding together: each row is found at its own tempo, with
as many beeps as the time allows, and no beep is on no row.
    check_rows.py RAW
"""

import os
import sys

import numpy as np

import onsets
import tempi
from check_sound import EMULATED_LATE_MS, holes
from checks import Checks


def main(samples, emulated=None):
    """The check's status for the recording's samples."""
    if emulated is None:
        emulated = bool(os.environ.get("METRONOME_EMULATOR"))
    frames = onsets.beats(onsets.find(samples))
    check = Checks()
    # A beep with a hole in it, where the program's stream missed a cycle, is a fault natively.
    # Under an emulator, which runs the program many times slower, the stream can miss the
    # cycles in which the first beats sound (seen on arm64 under qemu-user with PipeWire); whose
    # doing a hole is, the sound test tells from the server's profiler. Here it is said, and
    # each beep kept. Up to seven beeps start together where rows meet; a hole reads as more.
    bursts, frames = holes(frames, burst=len(tempi.PERIODS_MS) + 1)
    where = ", ".join(f"{b / onsets.RATE:.3f} s" for b in bursts)
    if emulated and bursts:
        print(f"     {len(bursts)} beeps have a hole (at {where}): allowed under emulation")
    else:
        check(not bursts, f"no beep has a hole (the program's stream missing a cycle)"
              f"{': at ' + where if bursts else ''}")
    # Under an emulator a beat due as a click is handled (a stop's as well as a start's) can come
    # as late as the sound test allows, and the seven stop clicks can hold up two or three of one
    # row's beats one after another. The chains allow a few milliseconds; how exactly the beats
    # keep time is the benchmark's to say.
    rows, left = onsets.chains(frames, tempi.PERIODS_MS, tolerance_ms=8.0,
                               late_ms=EMULATED_LATE_MS if emulated else 0.0)
    for period in sorted(rows, reverse=True):
        row = rows[period]
        ok = len(row) >= int(5000 / period)
        detail = ""
        if len(row) >= 3:
            # The median interval: a step in the first seconds moves one interval, not the tempo.
            intervals = onsets.ms(np.diff(row))
            measured = float(np.median(intervals))
            ok = ok and abs(measured - period) < 1.0
            _, _, residuals = onsets.fit(row)
            detail = (f", median interval {measured:.3f} ms, within "
                      f"{np.abs(residuals).max() * 1000 / onsets.RATE:.2f} ms of a line")
        check(ok, f"{60000 // period} row: {len(row)} beeps{detail}")
    check(not left, f"every beep is on a row (left over, s: "
          f"{[round(f / onsets.RATE, 4) for f in left]})")
    return check.status("seven rows")


if __name__ == "__main__":
    sys.exit(main(onsets.load(sys.argv[1])))
