"""The sound tests' own analysis on made-up recordings: a beep cut by a gap of the recording
itself is one beep at its frame once the gap is closed, and a hole in a beep where the recording
is whole is still said as the program's. No session, no server: synthesised samples only.
    analysis_test.py
"""

import sys

import numpy as np

import check_sound
import onsets
import recording
from checks import Checks

RATE = onsets.RATE
BEEP = onsets.template()
START = RATE // 2
NEXT = START + RATE // 2  # a beep half a second on, after the gap


def record(starts, cut=None, lost=0):
    """Beeps at the frames starts, as 16-bit samples, with lost frames missing from cut on."""
    samples = np.zeros(2 * RATE)
    for s in starts:
        samples[s:s + len(BEEP)] += BEEP
    if cut is not None:
        samples = np.concatenate([samples[:cut], samples[cut + lost:]])
    return np.round(samples * 32768) / 32768


def heard(samples, gaps=(), chunk=240):
    """The beeps' frames as the sound test reads them: (frames, bursts)."""
    frames = sorted(onsets.beats(onsets.find(samples)))
    if gaps:
        kept, gaps = recording.cut_beeps(frames, list(gaps), chunk)
        frames = [float(f) for f in recording.close(kept, gaps)]
    return check_sound.holes(frames)


def main():
    check = Checks()
    # Where a gap cuts the beep (frames into it; a cut in its first four frames can miscount a
    # pair) and how many frames it loses; the gap as the recorder's stamps place it, up to a chunk
    # before the cut.
    cases = [(into, lost, early)
             for into in (5, 20, 100, 337, 1200, 2300)
             for lost in (30, 32, 256)
             for early in (0, 100, 239)]
    wrong = []
    for into, lost, early in cases:
        for pair in (False, True):
            starts = [START, START] if pair else [START]
            cut = START + into
            bursts, frames = heard(record(starts + [NEXT], cut, lost), [(cut - early, lost)])
            if bursts or frames != starts + [NEXT]:
                wrong.append((into, lost, early, pair, bursts, frames))
    check(not wrong, f"a beep (or a coinciding pair) cut by the recording's gap reads as itself, "
          f"and the beep after the gap at its frame, {2 * len(cases)} cases"
          f"{''.join(f'; wrong: {w}' for w in wrong[:3])}")

    bursts, frames = heard(record([START, NEXT], START + 2400 + RATE // 10, 64),
                           [(START + 2400 + RATE // 10, 64)])
    check(not bursts and frames == [START, NEXT],
          f"a gap in silence moves the beeps after it back by its frames: {frames}")

    for into in (20, 337, 1200):
        bursts, _ = heard(record([START, NEXT], START + into, 32))
        # A burst is said at its first onset: the beep's own when the hole is near its start.
        check(len(bursts) == 1 and START <= bursts[0] <= START + into,
              f"a hole {into} frames into a beep, with the recording whole, is said: {bursts}")
    return check.status("analysis test")


if __name__ == "__main__":
    sys.exit(main())
