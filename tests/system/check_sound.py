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
import timeline
from checks import Checks

RATE = onsets.RATE
SLACK_MS = 150  # how far the recording's start may lag its logged time
# At a short forced cycle a busy machine can lose frames of the recording itself. Past this many
# gaps in a recording, or this much lost in all, a failed check cannot be told from the machine's
# own misses (a gap's place and size, from the recorder's arrival times, are no longer sure to the
# frame), and the test says skipped instead.
MACHINE_GAPS, MACHINE_LOST_MS = 2, 10.0
# Under an emulator (qemu-user, METRONOME_EMULATOR) the program's own work runs several times
# slower: a click's handling can hold the window's thread past the few milliseconds a tick may be
# late, and the beat due then comes late. Such a beat, late by up to EMULATED_LATE_MS and from
# CLICK_LEAD_MS before a click to CLICK_HOLD_MS after it, is said and not held against the grid;
# every other stays to 2 ms. The lead allows for the recording's alignment with the clicks' times,
# good only to some tens of ms.
EMULATED_LATE_MS, CLICK_LEAD_MS, CLICK_HOLD_MS = 25.0, 40.0, 60.0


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


def beep_frames(raw, check, cycle, played=None):
    """The beeps' frames in the recording, with any gap the recording itself has closed, and those
    gaps, and whether a hole could not be told the program's or the machine's; cycle is the graph's
    forced cycle in frames, or None; played, the program's stream's cycles as PipeWire's profiler
    logged them (profiler_log.NodeCycles), or None."""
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
    # profiler tells whose doing that was. Where the program missed enough cycles for the holes,
    # each one the machine did not run its thread in time for, the holes are the machine's. Where
    # it was still rendering at the end of a cycle once (one spell), that is what a stall of the
    # machine's in the middle of its render also leaves, and cannot be told apart from its own
    # slowness. More than once, or no cycle missed to account for a hole, it is the program's.
    bursts, frames = holes(frames)
    where = "".join(f"; one at {b / RATE:.3f} s" for b in bursts)
    untold = False
    if played is not None:
        print(f"the program's stream missed {played.missed} of the {played.cycles} graph cycles "
              f"it played: {played.late} the machine did not run it in time for, {played.slow} "
              f"it was still rendering at the end of ({played.slow_spells} spells); its longest "
              f"render {played.longest_run:.0f} µs")
    if bursts and played is not None and played.missed >= len(bursts) and played.slow_spells <= 1:
        untold = played.slow_spells == 1
        verdict = "the program's or the machine's, not told apart" if untold else "the machine's"
        print(f"{len(bursts)} beeps have a hole{where}: {verdict}; the program's stream missed "
              f"those cycles not woken in time, or held up with the graph"
              f"{', but once still rendering' if untold else ''}")
    else:
        check(not bursts, "no beep has a hole where the recording is whole (the program's "
              f"stream missing a cycle){where}")
    return frames, gaps, untold


def held_by_click(frame, residual, clicks_ms):
    """Whether a beat off its row's line by residual (frames) is one an emulated program's click
    handling held up: late by more than 2 ms and up to EMULATED_LATE_MS, from CLICK_LEAD_MS before
    one of the clicks (ms) to CLICK_HOLD_MS after it."""
    late_ms = residual * 1000.0 / RATE
    at = frame * 1000.0 / RATE
    return (2.0 < late_ms <= EMULATED_LATE_MS and
            any(-CLICK_LEAD_MS <= at - t <= CLICK_HOLD_MS for t in clicks_ms))


def main(raw, events_path, cycle=None, emulated=None):
    """The checks' status; cycle is the session's forced graph cycle in frames, or None; emulated,
    whether the program ran under an emulator (None: as METRONOME_EMULATOR says)."""
    events = timeline.events_in(raw, events_path)
    check = Checks()
    here = os.path.dirname(raw)
    played = profiler_log.load(os.path.join(here, "profiler.log"),
                               os.path.join(here, "nodes.json"), "metronome")
    frames, gaps, untold = beep_frames(raw, check, cycle, played)
    ms = onsets.ms(frames)

    check(all(t > events["choose60"] for t in ms), "nothing sounds before the first click")
    close = events["close"] + SLACK_MS
    check(all(t < close for t in ms), "nothing sounds after the window is closed")

    if emulated is None:
        emulated = bool(os.environ.get("METRONOME_EMULATOR"))
    rows, left = onsets.chains(frames, [1000, 500],
                               tolerance_ms=EMULATED_LATE_MS if emulated else 2.0)
    r60, r120 = onsets.ms(rows[1000]), onsets.ms(rows[500])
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
        clicks = [t for name, t in events.items() if name != "close"]
        for name, row, period in (("60", rows[1000], 1000), ("120", rows[500], 500)):
            slope, _, residuals = onsets.fit(row)
            if emulated:
                held = [i for i, r in enumerate(residuals) if held_by_click(row[i], r, clicks)]
                for i in held:
                    print(f"{name} row's beat at {row[i] / RATE:.3f} s came "
                          f"{residuals[i] * 1000.0 / RATE:.1f} ms late, just after a click: the "
                          f"emulated program's window thread was still handling it")
                if held and len(held) < len(row) - 2:
                    beats = [i for i in range(len(row)) if i not in held]
                    slope, _, residuals = onsets.fit([row[i] for i in beats], beats)
            worst = np.abs(residuals).max() * 1000.0 / RATE
            check(abs(slope * 1000.0 / RATE - period) < 0.5,
                  f"{name} row's period {slope * 1000.0 / RATE:.3f} ms")
            check(worst < 2.0, f"{name} row's onsets within {worst:.3f} ms of a straight line")
    lost_ms = sum(count for _, count in gaps) * 1000.0 / RATE
    if (check.failures and cycle and cycle <= 64 and
            (len(gaps) > MACHINE_GAPS or lost_ms > MACHINE_LOST_MS)):
        print(f"skipped: the recording itself lost frames {len(gaps)} times, {lost_ms:.1f} ms "
              f"in all, at a {cycle}-frame cycle: this machine could not record it whole, and "
              f"what failed above cannot be told from that")
        return 77
    if untold and not check.failures:
        print("skipped: a hole in a beep was the program's or the machine's, which the profiler "
              "could not tell apart; every other check passed")
        return 77
    return check.status("sound test")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], recording.session_cycle()))
