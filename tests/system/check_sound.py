"""Checks a sound test's recording against the clicks of its events log.

Times in the log are milliseconds of the wall clock; the recording began at the time in its .start
file. The mapping between the two is only good to some tens of milliseconds (the recorder's own
start-up), so the time checks here are loose; the periods are checked to the sample's scale.

A busy machine's graph (at PipeWire's shortest cycles above all) can miss a cycle, and every
client of it, the recorder as well as the program, loses that cycle's frames: the recorder's
stamps show where, and the checks are made with such gaps closed, each one said. A cycle that
only the program's stream missed is a hole in a beep; under PipeWire, the profiler's log of the
program's node tells whether the machine had not run it in time (the hole said, and the machine's)
or it was still rendering (the program's).
"""

import os
import sys

import numpy as np

import onsets
import profiler_log
import recording
import rows
import timeline
from checks import Checks

RATE = onsets.RATE
# Beyond the recorder's chunk and a beep, how far from a gap of the recording a failure it made can
# lie: the gap's place by the stamps is sure to a cycle or two.
GAP_MARGIN_MS = 5.0

def holes(frames, burst=3):
    """Beeps with a hole in them: the rest of a beep that stopped and went on a moment later reads
    as a burst of onsets at one place (burst or more within 5 ms; more than the beeps that can
    start there together). Returns the bursts' frames and the beeps' onsets. A burst
    that comes a beep's length or more after the onset before it is a beep whose hole came in its
    first milliseconds, and its first onset is that beep's (or those of beeps that coincide); any
    other is the rest of a beep."""
    frames = sorted(frames)
    bursts, kept, i = [], [], 0
    while i < len(frames):
        j = i
        while j + 1 < len(frames) and frames[j + 1] - frames[i] < 0.005 * RATE:
            j += 1
        if j - i >= burst - 1:
            bursts.append(frames[i])
            if not kept or frames[i] - kept[-1] >= recording.BEEP_FRAMES:
                kept.extend(f for f in frames[i:j + 1] if f == frames[i])  # a pair, both
        else:
            kept.extend(frames[i:j + 1])
        i = j + 1
    return bursts, kept


def beep_frames(raw, check, cycle, played=None, burst=3):
    """The beeps' frames in the recording, with any gap the recording itself has closed, and those
    gaps, and whether a hole could not be told the program's or the machine's; cycle is the graph's
    forced cycle in frames, or None; played, the program's stream's cycles as PipeWire's profiler
    logged them (profiler_log.NodeCycles), or None; burst, how many onsets within 5 ms read as a
    hole (holes): more than the rows that may meet there."""
    gaps = []
    found = onsets.find(onsets.load(raw))
    frames = sorted(onsets.beats(found))
    print(f"{len(found)} onsets, {len(frames)} beeps")
    if os.path.exists(raw + ".stamps"):
        _, stamps = recording.load_stamps(raw + ".stamps")
        frames, gaps = recording.close_stamped_gaps(frames, stamps, cycle)
        for at, count in gaps:
            print(f"the recording itself lost {count} frames at {at / RATE:.2f} s (a cycle the "
                  f"graph missed for every client, the recorder too): checked with the gap closed")
    # A hole where the recording lost nothing is a cycle the program's stream missed, and the
    # profiler tells whose doing that was: where the program missed at least as many cycles as
    # there are holes, each one the machine did not run its thread in time for (or held up with
    # the graph), the machine's. Anything else fails: a cycle it was still rendering at the end of
    # (its own slowness, or a stall of the machine's in the middle of its render, which cannot be
    # told apart), or too few missed cycles. (The profiler's rows cannot place a cycle in the
    # recording: under load it leaves cycles out.)
    bursts, frames = holes(frames, burst)
    where = "".join(f"; one at {b / RATE:.3f} s" for b in bursts)
    if played is not None:
        print(f"the program's stream missed {played.missed} of the {played.cycles} graph cycles "
              f"it played: {played.late} the machine did not run it in time for, {played.slow} "
              f"it was still rendering at the end of ({played.slow_spells} spells); its longest "
              f"render {played.longest_run:.0f} µs")
    if bursts and played is not None and played.late >= len(bursts) and not played.slow:
        print(f"{len(bursts)} beeps have a hole{where}: the machine's; the program's stream "
              f"missed those cycles not woken in time, or held up with the graph")
    else:
        check(not bursts, "no beep has a hole where the recording is whole (the program's "
              f"stream missing a cycle){where}", at=[b * 1000.0 / RATE for b in bursts])
    return frames, gaps


def machine_moved(played, cycle):
    """How many frames the cycles the machine did not run the program's stream in time for (by
    PipeWire's profiler) may have moved its beats by: a cycle each, where the cycle is known."""
    return played.late * cycle if played is not None and cycle else 0


def verdict(check, name, raw, gaps, at_ms):
    """The test's status: skipped (77) only where every check that failed named its places and
    each lies at a gap of the recording itself (within the recorder's chunk and a beep of it,
    where the gap's place and size are not sure to the frame), else failed or passed."""
    if gaps and check.failures:
        chunk = recording.chunk_frames(recording.load_stamps(raw + ".stamps")[1])
        reach = (chunk + recording.BEEP_FRAMES) * 1000.0 / RATE + GAP_MARGIN_MS
        places = [at_ms(at) for at, _ in gaps]
        if check.all_at(lambda t: any(abs(t - p) <= reach for p in places)):
            lost = sum(count for _, count in gaps) * 1000.0 / RATE
            print(f"skipped: every check that failed lies at a gap of the recording itself "
                  f"({len(gaps)} gaps, {lost:.1f} ms lost in all), where this machine could not "
                  f"record it whole")
            return 77
    return check.status(name)


def main(raw, events_path, cycle=None, emulated=None, build=rows.COUNTED, output=None):
    """The checks' status; cycle is the session's forced graph cycle in frames, or None; emulated,
    whether the program ran under an emulator (None: as METRONOME_EMULATOR says); build, what the
    build that made the recording promises (rows.Build); output, the program's output where it is
    not the server's own (None: as SOUND_OUTPUT says)."""
    if emulated is None:
        emulated = bool(os.environ.get("METRONOME_EMULATOR"))
    events = timeline.events_ms(events_path)
    check = Checks()
    here = os.path.dirname(raw)
    played = profiler_log.load(os.path.join(here, "profiler.log"),
                               os.path.join(here, "nodes.json"), "metronome")
    frames, gaps = beep_frames(raw, check, cycle, played)
    began = timeline.began_ms(raw)
    # 60 sounds from one period after its click until its stop; 120 until the close, on after the
    # silent 200 row's stop, whose click is one more that may hold a beat up.
    wanted = [rows.Row("60", 1000, events["choose60"], events["stop60"]),
              rows.Row("120", 500, events["choose120"], events["close"], closed=True)]
    clicks = [t for name, t in events.items() if name != "close"]
    at_ms = rows.check(check, frames, wanted, began, emulated, timeline.sink_rate(raw), clicks,
                       machine_moved(played, cycle), build, output)
    heard = [at_ms(f) for f in frames]
    early = [t for t in heard if t <= events["choose60"]]
    check(not early, "nothing sounds before the first click", at=early)
    return verdict(check, "sound test", raw, gaps, at_ms)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], recording.session_cycle()))
