"""Checks a sound test's recording against the clicks of its events log.

Times in the log are milliseconds of the wall clock; the recording began at the time in its .start
file. The mapping between the two is only good to some tens of milliseconds (the recorder's own
start-up), so the time checks here are loose; the periods are checked to the sample's scale.

At PipeWire's shortest graph cycles (32 frames) a virtual machine's graph misses a cycle now and
then, and every client of it, the recorder as well as the program, loses that cycle's frames: with
--lost-cycle FRAMES the period and line checks allow two such cycles.
"""

import sys

import numpy as np

import onsets

RATE = onsets.RATE
SLACK_MS = 150  # how far the recording's start may lag its logged time


def main(raw, events_path, lost_cycle=0):
    start = int(open(raw + ".start").read())
    events = {}
    for line in open(events_path):
        name, ms = line.split()
        events[name] = int(ms) - start
    found = onsets.find(onsets.load(raw))
    frames = onsets.beats(found)
    ms = [f * 1000.0 / RATE for f in frames]
    print(f"{len(found)} onsets, {len(frames)} beeps")
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    check(all(t > events["choose60"] for t in ms), "nothing sounds before the first click")
    close = events["close"] + SLACK_MS
    check(all(t < close for t in ms), "nothing sounds after the window is closed")

    rows, left = onsets.chains(frames, [1000, 500])
    r60 = [f * 1000.0 / RATE for f in rows[1000]]
    r120 = [f * 1000.0 / RATE for f in rows[500]]
    check(not left, f"every beep belongs to the 60 or the 120 row (left over: {left})")

    # 60 sounds from one period after its click until its stop; 120 until the close.
    want60 = (events["stop60"] - events["choose60"]) // 1000
    want120 = (events["close"] - events["choose120"]) // 500
    check(abs(len(r60) - want60) <= 1, f"60 row: {len(r60)} beeps, about {want60} expected")
    check(abs(len(r120) - want120) <= 1, f"120 row: {len(r120)} beeps, about {want120} expected")
    if len(r60) >= 2 and len(r120) >= 2:
        first60 = r60[0] - events["choose60"]
        first120 = r120[0] - events["choose120"]
        check(900 < first60 < 1000 + SLACK_MS, f"60's first beep {first60:.0f} ms after its click")
        check(400 < first120 < 500 + SLACK_MS, f"120's first beep {first120:.0f} ms after its click")
        check(r60[-1] < events["stop60"] + SLACK_MS, "60 falls silent at its stop")
        check(r120[-1] > events["stop200"], "120 sounds on after the silent row's stop")
        for name, row, period in (("60", rows[1000], 1000), ("120", rows[500], 500)):
            slope, _, residuals = onsets.fit(row)
            worst = np.abs(residuals).max() * 1000.0 / RATE
            lost_ms = 2 * lost_cycle * 1000.0 / RATE
            check(abs(slope * 1000.0 / RATE - period) < 0.5 + lost_ms,
                  f"{name} row's period {slope * 1000.0 / RATE:.3f} ms")
            check(worst < 2.0 + lost_ms,
                  f"{name} row's onsets within {worst:.3f} ms of a straight line")
    print(f"sound test: {'passed' if not failures else 'FAILED'}")
    return 1 if failures else 0


if __name__ == "__main__":
    args = sys.argv[1:]
    lost = 0
    if args[0] == "--lost-cycle":
        lost, args = int(args[1]), args[2:]
    sys.exit(main(args[0], args[1], lost))
