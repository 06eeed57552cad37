"""Checks the sink moves test's two recordings (ARTIFACTS/rec.raw, ARTIFACTS/other.raw) against its
events: the beeps move to the new default sink within a second and leave the old one, come back
after the move by hand, and keep their row's phase across each move.
    check_sink_moves.py ARTIFACTS EVENTS SERVER
SERVER: pulse or pipewire (or, for the stored recordings of the builds that did not carry a row
at a move under PipeWire 1.4, pipewire14-uncarried).

Both recordings are put on the events' clock through their recorders' stamps, each at its own
sink's rate (a null sink's clock may run a thousandth off the monotonic one, and the beeper follows
it). Across the moves the 120 row is one grid of 500 ms: every slot from its first beat to its
last holds one beep, on one sink or the other (none lost, none doubled), and each stretch on a sink
stands on the grid of the one before with at most one step at the move, of at most STEP_MS either
way (a row's place is carried onto a new stream through the monotonic clock). A beep cut by a move
reads as a burst of onsets: on the new sink within a beep's length of its onset (or its burst) on
the old one it is the rest of that beep, and on the old one within a beep's length of its onset
there it is where the move cut it: both are left out. Else it is a beep of its own sink, at its
first onset.
"""

import sys

import numpy as np

import check_sound
import onsets
import timeline
from checks import Checks

PERIOD_MS = 500.0
# The two recorders' stamps each put their recording on the events' clock to a couple of ms (a
# beep's rest on the new sink read up to 5 ms before its onset on the old one).
ALIGN_MS = 5.0
# A row's step at a move. Its place is carried onto a new stream through the monotonic clock, as
# well as the new stream's first timing answers tell it, and the two recordings' alignment adds
# its couple of ms: steps of -4.5 to +2.5 ms were measured at the changes of default and the moves
# by hand under PulseAudio 16.1 and 17.0 and PipeWire 0.3.65 (2026-12-31, every stage and the
# stored recordings), -1.5 to +2.6 ms under PipeWire 1.4.2 (four runs, 2027-01-01). Under
# PulseAudio a change of default opens a new stream, whose first answers placed the row 2.7 to
# 5.1 ms early in every run (-5.07 ms: the arm64 build under qemu-user, PulseAudio 17.0,
# recordings/sink-moves-pulse17-arm64-step-at-change); not mended yet.
# The builds of up to 2027-01-01 did not tell a move under PipeWire 1.4, which counts the stream's
# ticks on across it: the row moved by +22.3, +18.8, +10.1 and then -9.0 ms at moves in three
# Debian 13 runs (recordings/sink-moves-pipewire14-step-of-a-cycle, -steps-both-ways), up to a
# 1024-frame graph cycle either way, and the alignment.
CYCLE_MS = 1024 * 1000.0 / 48000  # the graph cycle the program's PipeWire stream asks for
STEP_MS = {"pulse": 6.0, "pipewire": 5.0, "pipewire14-uncarried": CYCLE_MS + 2.5}
# Each beat off its stretch's line: PulseAudio's null sinks put one interval now and then up to
# 2.5 ms off after a move, the others within 0.3 ms.
LINE_MS = {"pulse": 3.0, "pipewire": 2.0, "pipewire14-uncarried": 2.0}
SLOT_MS = 8.0  # how far from its slot a beep still fills it
# The first beat on a new sink, off the beats after it there: within 1.17 ms under PulseAudio 16.1
# and 0.29 ms under PipeWire 0.3.65 and 1.4.2 (four runs of each, 2027-01-01): as any beat off its
# stretch's line (LINE_MS). The builds that did not tell a move under PipeWire 1.4 put it 4.5 to
# 8.6 ms off, from the new stream's first timing answers
# (recordings/sink-moves-pipewire14-first-beat-off): a graph cycle allowed there. The row's phase
# is judged on the beats after it.
FIRST_ON_NEW_SINK_MS = {**LINE_MS, "pipewire14-uncarried": CYCLE_MS}


def beeps(artifacts, sink):
    """The sink's beep times on the events' clock, in ms, and the bursts' (a beep with a hole in
    it, or the rest of a beep a move cut, reads as a burst of onsets at one place)."""
    raw = f"{artifacts}/{sink}.raw"
    rate = timeline.sink_rate(raw) or onsets.RATE
    frames = sorted(onsets.beats(onsets.find(onsets.load(raw))))
    bursts, _ = check_sound.holes(frames)
    kept = [f for f in frames if not any(0 <= f - b < 0.005 * onsets.RATE for b in bursts)]
    began = timeline.began_ms(raw)
    return (np.array([began + f * 1000.0 / rate for f in kept]),
            [began + b * 1000.0 / rate for b in bursts])


def whole(mine, bursts, theirs, their_bursts):
    """The beeps of one sink with its bursts' own: a burst within a beep's length after a beep's
    onset on this sink is where the move cut that beep, and one within a beep's length after its
    onset on the other sink (as the two recordings' alignment tells), or after the other sink's
    burst of it, is the rest of that beep: all are left out. Any other burst is a beep of this
    sink whose start the move cut (kept, at its first onset)."""
    beep_ms = onsets.LENGTH * 1000.0
    started = [b for b in bursts
               if not any(0 < b - t < beep_ms for t in mine)
               and not any(-ALIGN_MS < b - t < beep_ms for t in theirs)
               and not any(0 < b - t < beep_ms for t in their_bursts)]
    return np.array(sorted(list(mine) + started))


def main(artifacts, events_path, server):
    events = timeline.events_ms(events_path)
    check = Checks()
    (rec, rec_bursts), (other, other_bursts) = beeps(artifacts, "rec"), beeps(artifacts, "other")
    rec, other = (whole(rec, rec_bursts, other, other_bursts),
                  whole(other, other_bursts, rec, rec_bursts))
    default, moved = events["default"], events["moved"]
    print(f"rec: {len(rec)} beeps, other: {len(other)} beeps")
    check(len(rec[rec < default]) >= 4, "the beeps sound on the first sink at first")
    on_other = other[(other > default) & (other < moved + 1000)]
    check(len(on_other) > 0 and on_other[0] - default < 1000,
          f"on the new default sink within a second "
          f"({on_other[0] - default if len(on_other) else -1:.0f} ms)")
    check(len(rec[(rec > default + 1000) & (rec < moved)]) == 0, "the first sink falls silent")
    back = rec[rec > moved]
    check(len(back) > 0 and back[0] - moved < 1000,
          f"back on the first sink within a second of the move "
          f"({back[0] - moved if len(back) else -1:.0f} ms)")
    check(len(other[other > moved + 1000]) == 0, "the second sink falls silent after the move")

    # One grid across both moves: each stretch on its own line, standing on the one before.
    stretches = [("rec, before the change of default", rec[rec < default + 1000]),
                 ("other", on_other), ("rec, after the move", back)]
    stretches = [(name, t) for name, t in stretches if len(t)]
    first = stretches[0][1]
    origin = first[0]
    phase = float(np.median((first - origin + PERIOD_MS / 2) % PERIOD_MS - PERIOD_MS / 2))
    taken = []
    for k, (name, times) in enumerate(stretches):
        slot = np.round((times - origin - phase) / PERIOD_MS).astype(int)
        off = times - origin - phase - slot * PERIOD_MS
        if k and len(times) > 1:
            check(abs(off[0] - float(np.median(off[1:]))) <= FIRST_ON_NEW_SINK_MS[server],
                  f"{name}: its first beat {off[0] - float(np.median(off[1:])):+.2f} ms off the "
                  f"beats after it (at most {FIRST_ON_NEW_SINK_MS[server]:.1f} ms)", at=[times[0]])
            taken.append(slot[0])
            times, slot, off = times[1:], slot[1:], off[1:]
        own = float(np.median(off))
        if k:
            check(abs(own) <= STEP_MS[server],
                  f"{name}: the row steps {own:+.2f} ms at the move (at most {STEP_MS[server]:.1f} "
                  f"ms either way)", at=[times[0]])
        worst = float(np.abs(off - own).max())
        check(worst < LINE_MS[server], f"{name}: {len(times)} beeps on the row's grid, within "
              f"{worst:.2f} ms of their stretch's phase (at most {LINE_MS[server]})",
              at=list(times[np.abs(off - own) >= LINE_MS[server]]))
        taken.extend(slot[np.abs(off - own) <= SLOT_MS])
        phase += own
    slots, counts = np.unique(taken, return_counts=True)
    want = np.arange(slots.min(), slots.max() + 1) if len(slots) else slots
    lost = sorted(set(want) - set(slots))
    doubled = list(slots[counts > 1])
    check(not lost and not doubled, f"every beat from the first to the last once, across the "
          f"moves: {len(want)} slots{f', lost {lost}' if lost else ''}"
          f"{f', doubled {doubled}' if doubled else ''}")
    return check.status("sink moves test")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
