"""The sound tests' own analysis on made-up recordings: a beep cut by a gap of the recording
itself is one beep at its frame once the gap is closed, a hole in a beep where the recording
is whole is said, and told the program's or the machine's from a made-up log of PipeWire's
profiler, and at a known graph cycle only whole cycles are read as lost from the recorder's stamps;
beeps that overlap, summed under the program's limiter, are read as the beeps they are. No session,
no server: synthesised samples, stamps and logs, and recordings stored from earlier runs.
    analysis_test.py [BEEP_DUMP]
BEEP_DUMP, the program that writes the program's own beep and mix, checks the analysis' model of
them.
"""

import contextlib
import gzip
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

import check_rows
import check_sink_moves
import check_sound
import onsets
import profiler_log
import recording
import rows
import tempi
import timeline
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
    frames, _ = recording.close_gaps(sorted(onsets.beats(onsets.find(samples))), gaps, chunk)
    return check_sound.holes(frames)


def main():
    check = Checks()
    dump = None
    if len(sys.argv) > 1:
        # The beep the analysis looks for is the program's own, sample for sample.
        # (Built for another architecture, it runs under the build's emulator.)
        dump = os.environ.get("METRONOME_EMULATOR", "").split() + [sys.argv[1]]
        own = np.frombuffer(subprocess.run(dump, check=True, capture_output=True).stdout,
                            dtype=np.float32)
        model = onsets.template()
        check(len(own) == len(model) and np.abs(own - model).max() == 0.0,
              f"the analysis' beep is the program's: {len(model)} samples against {len(own)}"
              f"{f', {np.abs(own - model).max():.2e} apart at most' if len(own) == len(model) else ''}")
    check_summed_beeps(check, dump)
    check_row_faults(check)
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

    # A cycle the program's stream missed: the sink plays that cycle's 32 frames as silence, and
    # the beep goes on from where it would have been. The hole is said, and the beep (or a pair
    # that coincide) still counted once at its own frame, wherever in it the hole falls.
    wrong = []
    for into in (5, 20, 232, 337, 1200):
        for starts in ([START], [START, START]):
            samples = record(starts + [NEXT])
            samples[START + into:START + into + 32] = 0.0
            bursts, frames = heard(samples)
            if not bursts or not START <= bursts[0] <= START + into or frames != starts + [NEXT]:
                wrong.append((into, len(starts), bursts, frames))
    check(not wrong, f"a hole in a beep (or a coinciding pair), with the recording whole, is said "
          f"and the beep kept at its frame{''.join(f'; wrong: {w}' for w in wrong[:3])}")
    check_hole_verdicts(check)
    check_profiler_log(check)
    # The recorder's stamps: 5 ms chunks, each arriving up to 0.3 ms late, from 2 s on by a step
    # of some frames more. Where the graph runs a known cycle, only whole cycles are lost: at 1024
    # frames a step of 24 is the arrivals' unevenness, one of 1024 a lost cycle; at 32 frames a
    # step of 31 is one cycle lost. With the cycle unknown, any lasting step is lost frames.
    rng = np.random.default_rng(7)
    chunks = np.arange(1, 1601) * 240.0
    late_ns = rng.uniform(0, 0.3e6, len(chunks))
    for step, cycle, want in ((24, 1024, []), (1024, 1024, [1024]), (31, 32, [32]), (24, None, [24])):
        times = chunks / RATE * 1e9 + late_ns + np.where(chunks > 2 * RATE, step / RATE * 1e9, 0)
        found = [count for _, count in recording.gaps(chunks, times, cycle)]
        close = len(found) == len(want) and all(abs(f - w) <= 2 for f, w in zip(found, want))
        check(close, f"a lasting step of {step} frames in the arrivals at a "
              f"{cycle or 'unknown'}-frame cycle reads as lost frames {want}: {found}")

    # A real recording (recordings/): Debian 13, PipeWire 1.4 at a forced 1024-frame cycle, two
    # tests at a time on three cores. Its stamps step by 16 to 31 frames four times; closed as
    # gaps, they had put the 60 row's period 0.52 ms off. The beats are exact.
    check(recorded("pipewire1024-uneven-arrivals", 1024, TICKED) == 0,
          "a recording whose arrivals step by less than a cycle passes the sound test's checks")
    # Two more (recordings/): the arm64 build under qemu-user, PulseAudio, the 120 beat nearest
    # the click on the silent row's stop late while the emulated window thread handled the click;
    # the beats after it are back on the grid. Under emulation each is said and passes; natively
    # each fails. In the recording's time, which is aligned with the clicks' only to some tens of
    # ms, the late beat comes after the click in one and before it in the other.
    for held, what in (("pulse-arm64-beat-held-by-click",
                        "5.4 ms late, 14 ms after the click; Debian 13, two cores"),
                       ("pulse-arm64-beat-held-before-click",
                        "6.7 ms late, 11 ms before the click; Debian 12, four cores")):
        check(recorded(held, None, TICKED, emulated=True) == 0 and
              recorded(held, None, TICKED, emulated=False) == 1,
              f"a beat held up by a click's handling ({what}) passes the sound test under "
              f"emulation only")
    check_sink_move_faults(check)
    return check.status("analysis test")


def check_hole_verdicts(check):
    """A hole is the machine's only where the profiler shows the program's stream missed enough
    cycles for it, every one of them one the machine did not run it in time for; with a cycle it
    was still rendering at the end of, too few missed, or no profile, it is the program's."""
    samples = record([START, NEXT])
    samples[START + 337:START + 337 + 32] = 0.0
    with tempfile.TemporaryDirectory() as out:
        raw = os.path.join(out, "sound.raw")
        np.round(samples * 32768).astype("<i2").tofile(raw)
        f, late, slow = "finished", "late", "slow"
        for cycles, want in ((None, "the program's"),
                             ([f, late, f], "the machine's"),
                             ([f, f], "the program's"),
                             ([f, slow, late, f], "the program's"),
                             ([f, slow, f], "the program's")):
            played = None if cycles is None else profiler_log.NodeCycles(cycles, [40.0])
            verdict = Checks()
            with contextlib.redirect_stdout(io.StringIO()):
                frames, _ = check_sound.beep_frames(raw, verdict, 32, played)
            got = "the program's" if verdict.failures else "the machine's"
            check(got == want and frames == [START, NEXT],
                  f"a hole, with the program's cycles {cycles}: {got}, as it should be {want}")


def check_profiler_log(check):
    """The program's cycles read from a profiler log: its misses while it plays, each once, told
    late (not woken, or in a cycle the machine held up) from slow (still running at the end of a
    cycle of its due length); not the other nodes', nor those of its stream starting or closing."""
    cycle = 666.667

    def row(period, ours, theirs=3):
        """A cycle of the period (us) with the program's node (id 47) and the recorder's (id 39)
        in those states at its end."""
        def follower(id, state):
            return f"{id}\t15\t48\t{52 if state == 3 else 0}\t33\t{4 if state == 3 else 0}\t{state}\t0"
        blocks = [follower(39, theirs)] + ([follower(47, ours)] if ours else [" \t" * 8])
        return "\t".join([f"{period:.3f}", "80", "0", f"{cycle:.3f}"] + blocks) + "\t\n"

    full, stalled, caught_up = cycle, 1.4 * cycle, 40.0
    rows = [row(full, 0), row(full, 1), row(full, 1),  # starting: not woken yet, outside
            row(full, 3), row(full, 3, theirs=2), row(full, 1),  # late
            row(0.0, 1),  # the same cycle logged a second time
            row(full, 3), row(full, 2),  # slow
            row(stalled, 2), row(caught_up, 2), row(caught_up, 1),  # late, a stall's
            row(full, 3), row(full, 1), row(full, 1)]  # closing: outside
    with tempfile.TemporaryDirectory() as out:
        log, names = os.path.join(out, "profiler.log"), os.path.join(out, "nodes.json")
        with open(log, "w") as f:
            f.writelines(rows)
        with open(names, "w") as f:
            json.dump([{"id": 38, "type": "PipeWire:Interface:Node",
                        "info": {"props": {"node.name": "rec"}}},
                       {"id": 39, "type": "PipeWire:Interface:Node",
                        "info": {"props": {"node.name": "parec"}}},
                       {"id": 47, "type": "PipeWire:Interface:Node",
                        "info": {"props": {"node.name": "metronome"}}},
                       {"id": 48, "type": "PipeWire:Interface:Port", "info": {"props": {}}}], f)
        played = profiler_log.load(log, names, "metronome")
        got = played and (played.cycles, played.late, played.slow, played.slow_spells,
                          played.longest_run)
        check(got == (9, 4, 1, 1, 4.0), f"the program's cycles from a profiler log: {got} "
              f"(cycles, late, slow, its spells, longest render) against (9, 4, 1, 1, 4.0)")
        check(profiler_log.load(log, names, "other") is None,
              "a node the profiler did not log has no cycles")


# Beeps that overlap, as the rows make them: (what, the beeps' frames, a frame once per beep).
SUMMED = [
    ("four rows' beeps a few ms apart, as the 200, 160, 150 and 60 rows met in a recording",
     [START, START + 427, START + 476, START + 1513]),
    ("all seven rows at one frame", [START] * 7),
    ("seven beeps three frames apart, each starting under the limiter's gain",
     [START + 3 * k for k in range(7)]),
    ("three at one frame and two more while the limiter recovers",
     [START] * 3 + [START + 2000, START + 2010]),
    ("two rows at one frame, below the ceiling", [START, START]),
    ("three at one frame and one four frames on", [START] * 3 + [START + 4]),
    ("seven at one frame and one seven frames on", [START] * 7 + [START + 7]),
    ("three and three, five frames apart", [START] * 3 + [START + 5] * 3),
    ("one, and three a frame on", [START] + [START + 1] * 3),
    ("one, and three two frames on", [START] + [START + 2] * 3),
]


def program_mix(dump, how, starts, length):
    """The program's own output of beeps at those frames (beep_dump mix or track)."""
    out = subprocess.run(dump + [how, str(length)] + [str(s) for s in starts], check=True,
                         capture_output=True).stdout
    return np.frombuffer(out, dtype=np.float32).astype(np.float64)


def check_summed_beeps(check, dump):
    """Beeps that overlap are summed and, past the ceiling, limited: the analysis renders them as
    the program's mixers do (where the program is at hand), and reads each such sum as its beeps,
    at their frames."""
    length = 2 * RATE
    for what, starts in SUMMED:
        mixed = onsets.mix(starts, length)
        if dump:
            for how in ("mix", "track"):
                own = program_mix(dump, how, starts, length)
                check(np.abs(own - mixed).max() < 1e-5,
                      f"the analysis' {how} of {what} is the program's: "
                      f"{np.abs(own - mixed).max():.1e} apart at most")
        found = onsets.beats(onsets.find(np.round(mixed * 32768) / 32768))
        check(found == starts, f"{what} read as those beeps: {found}")
    # The program closed while two beeps sounded: the recording is silent from then to its end.
    starts = [START, START + 700]
    cut = np.round(onsets.mix(starts, length) * 32768) / 32768
    cut[START + 1000:] = 0.0
    found = onsets.beats(onsets.find(cut))
    check(found == starts, f"beeps cut short where the sound ends read by their onsets: {found}")


# The stored recordings the rows' checks are held to: (folder, its recording's name, whether its
# program ran under an emulator, what the build that made it promises). Each passes as it is, in
# its own mode. COUNTED: made by builds that count each row's beats in the stream's frames;
# TICKED: by the builds whose window's thread timed the beats.
COUNTED, TICKED = rows.COUNTED, rows.TICKED
ROW_RECORDINGS = [
    ("pulse-seven-rows-counted", "seven", False, COUNTED),  # the dev build, PulseAudio 16.1
    ("pipewire14-seven-rows-counted", "seven", False, COUNTED),  # PipeWire 1.4.2, Debian 13
    ("wine-seven-rows-counted", "seven", False, COUNTED),  # Wine 8.0, the first row 6.2 ms later
    # qemu-user, PulseAudio 16.1: the 100 row's first beat on a slot of the 200 row's grid 300 ms
    # before the 200 row's first beat.
    ("pulse-arm64-seven-rows-first-beat-on-another-grid", "seven", True, COUNTED),
    # A row's beat the stream had taken as its stop came, and sounded after the stop click: the
    # ALSA output's device held one due 38 ms after it, and on two busy cores one 56.9 ms after
    # it (its events log the clicks' X server times); under PipeWire (the ASan build) one due
    # 20 ms after it was in the graph's cycle.
    ("alsa-seven-rows-beat-after-stop", "seven", False, COUNTED),
    ("alsa-seven-rows-beat-57ms-after-stop", "seven", False, COUNTED),
    ("pipewire-seven-rows-beat-taken-before-stop", "seven", False, COUNTED),
    ("pulse-seven-rows", "seven", False, TICKED),  # the dev build, PulseAudio 16.1, Debian 12
    # The dev build, PipeWire 0.3.65, with its profiler.
    ("pipewire-seven-rows", "seven", False, TICKED),
    # The same on two busy cores, the first row's click handled 5.1 ms later than the others'.
    ("pipewire-seven-rows-first-click-late", "seven", False, TICKED),
    ("wine-seven-rows-cut-at-close", "seven", False, TICKED),  # Wine 8.0, a beep cut by the close
    ("pulse-arm64-seven-rows-summed", "seven", True, TICKED),  # qemu-user, four rows' beeps meet
    ("pulse-arm64-seven-rows-summed-2", "seven", True, TICKED),
    ("pulse-arm64-seven-rows-late-at-stop", "seven", True, TICKED),  # 15 ms late at a stop click
    ("pulse-arm64-seven-rows-late-first-beat", "seven", True, TICKED),  # a click's first beat late
    # qemu-user, PipeWire 1.4 at 1024 frames: the 100 row's first beat 7.9 ms before a slot of
    # the 200 row's grid, which a chain taking beats within 8 ms took for the 200 row's.
    ("pipewire1024-arm64-seven-rows-first-beats-near", "seven", True, TICKED),
    ("pipewire1024-uneven-arrivals", "sound", False, TICKED),  # stamps step by less than a cycle
    ("pulse-arm64-beat-held-by-click", "sound", True, TICKED),  # 5.4 ms late just after a click
    ("pulse-arm64-beat-held-before-click", "sound", True, TICKED),
]
# Recordings each check must fail as they are: (folder, its recording, emulated, its build, what
# it shows).
ROW_MUST_FAIL = [
    ("wine-busy-beat-late", "sound", False, TICKED,
     "a beat 3.5 ms late under Wine on a busy machine"),
    ("wine-busy-clicks-logged-late", "sound", False, TICKED,
     "clicks logged late: the rows' first beats 8 ms apart in their delays"),
    ("pipewire-arm64-seven-rows-holes-at-start", "seven", True, TICKED,
     "holes in the first beeps, with no profiler's log to say whose"),
    # Counted from when the window's thread handled its click, 7 ms after the X server's stamp
    # on three busy cores: now each row counts from its click's stamp.
    ("pulse-seven-rows-150-row-late", "seven", False, COUNTED,
     "the 150 row's first beat 9 ms after the other rows'"),
    # The clicks' times as the shell handed them to xdotool, on two busy cores: the program counted
    # the 80 row from its click's X server stamp, 12.4 ms after that. Now the events log the X
    # server's times of the clicks.
    ("alsa-seven-rows-click-sent-late", "seven", False, COUNTED,
     "the 80 row's click sent 12.4 ms after it was logged, its first beat 9.4 ms late by the log"),
]


def _row_of(beats, period_ms, kind):
    """The frames of the row of that period among the beats, found as the rows' check finds them
    (kind seven: all seven rows; sound: the 60 and 120 rows)."""
    periods = tempi.PERIODS_MS if kind == "seven" else [1000, 500]
    found, _ = onsets.chains(beats, periods, tolerance_ms=rows.CHAIN_MS)
    return found.get(period_ms, [])


def _mid(row):
    """The beat of a row furthest from its ends, where no click is near."""
    return row[len(row) // 2]


def _fault(name, beats, events, began, kind):
    """The beats' frames changed as a program with that fault would sound them; kind is seven or
    sound (the 60 and 120 rows only); began, the recording's first frame on the events' clock."""
    ms = RATE // 1000
    target = 500  # the 120 row: every recording has it
    row = _row_of(beats, target, kind)
    out = list(beats)

    def moved(frames, by):
        for f in frames:
            out.remove(f)
            out.append(f + by)

    if name == "one beat mid-row 5 ms late":
        moved([_mid(row)], 5 * ms)
    elif name == "one beat mid-row 15 ms late":
        moved([_mid(row)], 15 * ms)
    elif name == "three beats in a row 30 ms late":
        i = len(row) // 2 - 1
        moved(row[i:i + 3], 30 * ms)
    elif name == "the row's first beat missing":
        out.remove(row[0])
    elif name == "a middle beat missing":
        out.remove(_mid(row))
    elif name == "the row's last beat missing":
        # The row whose last beat sounds longest before its stop, so that no click is near it.
        names = ([(p, f"stop{k}") for k, p in enumerate(tempi.PERIODS_MS)] if kind == "seven"
                 else [(1000, "stop60")])

        def room(period, stop):
            last = _row_of(beats, period, kind)
            return events.get(stop, events.get("close")) - began - last[-1] / ms if last else -1e9

        out.remove(_row_of(beats, max(names, key=lambda n: room(*n))[0], kind)[-1])
    elif name == "three more beats after the stop":
        period = tempi.PERIODS_MS[-1] if kind == "seven" else 1000  # a stopped row's shortest
        last = _row_of(beats, period, kind)[-1]
        out.extend(last + k * period * ms for k in (1, 2, 3))
    elif name == "an extra beep off every row's grid":
        out.append(_mid(row) + 117 * ms)
    elif name.startswith("the row's tempo"):
        slow = 1.003 if "0.3" in name else 1.001
        period = tempi.PERIODS_MS[-1] if kind == "seven" else target
        chosen = _row_of(beats, period, kind)
        for k, f in enumerate(chosen):
            out.remove(f)
            out.append(chosen[0] + int(round(k * period * ms * slow)))
    elif name == "two rows swapped":
        (a, ca), (b, cb) = ((750, "choose1"), (600, "choose2")) if kind == "seven" else \
            ((1000, "choose60"), (500, "choose120"))
        ra, rb = _row_of(beats, a, kind), _row_of(beats, b, kind)
        shift = int(round((events[cb] - events[ca]) * ms))
        moved(ra, shift)
        moved(rb, -shift)
    return sorted(out)


ROW_FAULTS = ["one beat mid-row 5 ms late", "one beat mid-row 15 ms late",
              "three beats in a row 30 ms late", "the row's first beat missing",
              "a middle beat missing", "the row's last beat missing",
              "three more beats after the stop", "an extra beep off every row's grid",
              "the row's tempo 0.3 % slow", "the row's tempo 0.1 % slow", "two rows swapped"]


def _output_of(folder):
    """The program's output a stored recording was made through: alsa, or "" for the server's."""
    return "alsa" if folder.startswith("alsa-") else ""


def _judged(out, kind, emulated, build, cycle=None, output=""):
    """The rows' check of that kind on the recording in folder out, made by a build promising
    build (rows.Build) through output (alsa, or "" for the server's own), quietly."""
    raw, events = os.path.join(out, f"{kind}.raw"), os.path.join(out, f"{kind}.events")
    with contextlib.redirect_stdout(io.StringIO()):
        if kind == "seven":
            return check_rows.main(raw, events, cycle, emulated, build, output)
        return check_sound.main(raw, events, cycle, emulated, build, output)


def check_row_faults(check):
    """The rows' checks on stored recordings: each passes as it is, in its own mode; each fault of
    ROW_FAULTS, made in its beats and rendered again as the program renders them, fails natively
    and under emulation (none lies near a click); the must-fail recordings fail."""
    for folder, kind, emulated, build in ROW_RECORDINGS:
        cycle = 1024 if "1024" in folder else None
        output = _output_of(folder)
        with unpacked(folder) as out:
            raw = os.path.join(out, f"{kind}.raw")
            samples = onsets.load(raw)
            check(_judged(out, kind, emulated, build, cycle, output) == 0,
                  f"{folder}: passes {'under emulation' if emulated else 'natively'} as recorded")
            beats = onsets.beats(onsets.find(samples))
            events = timeline.events_ms(os.path.join(out, f"{kind}.events"))
            began = timeline.began_ms(raw)
            wrong = []
            for fault in ROW_FAULTS:
                changed = _fault(fault, beats, events, began, kind)
                if fault == "three more beats after the stop":
                    # As many of them as the recording holds, two at the least.
                    changed = [f for f in changed if f + len(onsets.template()) <= len(samples)]
                    if len(changed) < len(beats) + 2:
                        changed.append(len(samples))
                if max(changed) + len(onsets.template()) > len(samples):
                    print(f"     {folder}: {fault}: not made, the recording ends before it")
                    continue
                np.round(onsets.mix(changed, len(samples)) * 32768).astype("<i2").tofile(raw)
                for mode in ((False, True) if not emulated else (True,)):
                    status = _judged(out, kind, mode, build, cycle, output)
                    if status != 1:
                        wrong.append(f"{fault} ({'emulated' if mode else 'native'}): {status}")
            check(not wrong, f"{folder}: each of {len(ROW_FAULTS)} faults fails"
                  f"{' under emulation' if emulated else ' natively and under emulation'}"
                  f"{'; passed: ' + '; '.join(wrong) if wrong else ''}")
    for folder, kind, emulated, build, what in ROW_MUST_FAIL:
        with unpacked(folder) as out:
            check(_judged(out, kind, emulated, build, None, _output_of(folder)) == 1,
                  f"{folder}: {what}, fails")
    # Late beats one after another: the stop clicks of the rows before hold up two of the 200
    # row's last three beats, say. Many in a row are a step, not clicks.
    step = 300 * RATE // 1000
    for which, late_ms, want in (((0,), 15, True), ((4,), 15, True), ((9,), 15, True),
                                 ((9,), 40, False), ((0, 1), 15, True), ((4, 5, 6), 15, True),
                                 ((8, 9), 15, True), ((7, 8, 9), 20, True),
                                 ((4, 5, 6, 7, 8, 9), 15, False)):
        row = [START + k * step for k in range(10)]
        for k in which:
            row[k] += late_ms * RATE // 1000
        rows, left = onsets.chains(row, [300], tolerance_ms=8.0, late_ms=25.0)
        whole = rows[300] == row and not left
        check(whole == want, f"beats {list(which)} of ten, {late_ms} ms late, "
              f"{'are' if whole else 'are not'} one row's chain under emulation")
    with unpacked("pulse-arm64-seven-rows-summed") as out:
        samples = onsets.load(os.path.join(out, "seven.raw"))
    frames = onsets.beats(onsets.find(samples))
    remade = onsets.mix(frames, len(samples))
    check(np.abs(remade - samples).max() < 2.0 / 32768,
          f"the beeps found make the recording again, to "
          f"{np.abs(remade - samples).max() * 32768:.2f} of the least step")
    met = 198270  # the second of the four beeps that meet near 4.13 s, 9 ms after the first
    sixty = min(frames, key=lambda f: abs(f - (met + 1087)))  # the 60 row's, 22 ms on
    for what, changed in (("without the 60 row's beep where four meet",
                           [f for f in frames if f != sixty]),
                          ("with one more beep where four meet", sorted(frames + [met + 600]))):
        with unpacked("pulse-arm64-seven-rows-summed") as out:
            raw = os.path.join(out, "seven.raw")
            np.round(onsets.mix(changed, len(samples)) * 32768).astype("<i2").tofile(raw)
            status = _judged(out, "seven", True, TICKED)
        check(status == 1, f"the seven rows' check fails on that recording {what}")


HERE = os.path.dirname(os.path.abspath(__file__))


@contextlib.contextmanager
def unpacked(name):
    """A stored recording's folder (recordings/NAME), unpacked into a scratch folder."""
    here = os.path.join(HERE, "recordings", name)
    with tempfile.TemporaryDirectory() as out:
        for file in os.listdir(here):
            target = os.path.join(out, file.removesuffix(".gz"))
            opener = gzip.open if file.endswith(".gz") else open
            with opener(os.path.join(here, file), "rb") as src, open(target, "wb") as dst:
                shutil.copyfileobj(src, dst)
        yield out


def recorded(name, cycle, build, emulated=False):
    """check_sound's verdict on a stored recording, made at that forced graph cycle (frames) by a
    build promising build (rows.Build), of the program run natively or under an emulator."""
    with unpacked(name) as out, contextlib.redirect_stdout(io.StringIO()):
        return check_sound.main(os.path.join(out, "sound.raw"),
                                os.path.join(out, "sound.events"), cycle, emulated, build)


def _moved(out, server, change):
    """check_sink_moves' verdict on the recordings in out, each first changed by change(sink,
    frames, at_ms) -> frames (at_ms puts a frame on the events' clock) and rendered again."""
    for sink in ("rec", "other"):
        raw = os.path.join(out, f"{sink}.raw")
        samples = onsets.load(raw)
        frames = onsets.beats(onsets.find(samples))
        began = timeline.began_ms(raw)
        changed = change(sink, frames, lambda f: began + f * 1000.0 / RATE)
        if changed != frames:
            np.round(onsets.mix(sorted(changed), len(samples)) * 32768).astype("<i2").tofile(raw)
    with contextlib.redirect_stdout(io.StringIO()):
        return check_sink_moves.main(out, os.path.join(out, "moves.events"), server)


def check_sink_move_faults(check):
    """The sink moves check on stored recordings: each passes as it is; each fault made at a move
    (a step of the row's phase at it, too late or too early, a second step after it, a beat lost
    or doubled across it) fails.
    - sink-moves-pulse-late-start: ASan build, PulseAudio, two cores; the recording's logged start
      came 115 ms before its first frame (the recorder's stamps place it);
    - sink-moves-pipewire: the dev build, PipeWire 0.3.65, a beep cut by the move back;
    - sink-moves-pipewire14-first-beat-off: the dev build, PipeWire 1.4.2, the first beat on the
      new default sink 8.6 ms off the beats after it;
    - sink-moves-pulse-beep-cut-on-its-sink: PulseAudio 17.0, a development build of the beeper
      (beats counted in frames), the first beep back on the first
      sink with a hole in it, a burst of onsets that is that slot's beat;
    - sink-moves-pipewire-rest-before-its-start: the arm64 build, PipeWire 1.4.2, the rest of the
      beep the move back cut read 0.8 ms before its onset on the other sink, by the two
      recordings' alignment;
    - sink-moves-pipewire-beep-cut-at-change: beats counted in frames, PipeWire 0.3.65, the beep
      at the change of default cut 31 ms into it on the first sink (a burst there), its rest on
      the second;
    - sink-moves-pipewire14-step-of-a-cycle: beats counted in frames, PipeWire 1.4.2, the row
      moved by a graph cycle (+22.3 ms) at the move back;
    - sink-moves-pipewire14-steps-both-ways: the same, +10.1 ms at the change of default and
      -9.0 ms at the move back;
    - sink-moves-pipewire-arm64-beep-cut-into-two-bursts: beats counted in frames, the arm64
      build, PipeWire 0.3.65, the beep at the change of default read as a burst on the first
      sink, and its rest, 9 ms later, as one on the second: two bursts of one beat;
    - sink-moves-pulse17-arm64-step-at-change: beats counted in frames, the arm64 build,
      PulseAudio 17.0, the row 5.07 ms early on the new default sink;
    - sink-moves-pipewire14-carried: PipeWire 1.4.2, the row carried at each move, -1.51 and
      +2.57 ms by the recordings' alignment, the first beat on each sink within 0.27 ms.
    The other PipeWire 1.4 recordings were made by builds that did not tell a move there, and pass in
    that mode (OLD14); held to today's bounds they fail."""
    ms = RATE // 1000
    OLD14 = "pipewire14-uncarried"

    def after(at_ms, events, frames, sink, which):
        return [f for f in frames if at_ms(f) > events[which] + 100] if sink == (
            "rec" if which == "moved" else "other") else []

    def shift(by, which, half=False):
        def change(sink, frames, at_ms, events):
            moved = after(at_ms, events, frames, sink, which)
            moved = moved[len(moved) // 2:] if half else moved
            return [f + by * ms if f in moved else f for f in frames]
        return change

    def lose(sink, frames, at_ms, events):
        moved = after(at_ms, events, frames, sink, "moved")
        return [f for f in frames if f != moved[1]] if len(moved) > 2 else frames

    def faults(server):
        early = -round(check_sink_moves.STEP_MS[server] + 7)  # 7 ms past the bound
        return [("a step of +200 ms at the move back", shift(200, "moved")),
                ("a step of +200 ms at the change of default", shift(200, "default")),
                (f"a step of {early} ms at the move back", shift(early, "moved")),
                ("a second step of 6 ms after the move back", shift(6, "moved", half=True)),
                ("a beat lost after the move back", lose)]
    for folder, server in (("sink-moves-pulse-late-start", "pulse"),
                           ("sink-moves-pipewire", "pipewire"),
                           ("sink-moves-pipewire14-first-beat-off", OLD14),
                           ("sink-moves-pulse-beep-cut-on-its-sink", "pulse"),
                           ("sink-moves-pipewire-rest-before-its-start", OLD14),
                           ("sink-moves-pipewire-beep-cut-at-change", "pipewire"),
                           ("sink-moves-pipewire14-step-of-a-cycle", OLD14),
                           ("sink-moves-pipewire14-steps-both-ways", OLD14),
                           ("sink-moves-pipewire-arm64-beep-cut-into-two-bursts", "pipewire"),
                           ("sink-moves-pulse17-arm64-step-at-change", "pulse"),
                           ("sink-moves-pipewire14-carried", "pipewire")):
        with unpacked(folder) as out:
            events = timeline.events_ms(os.path.join(out, "moves.events"))
            check(_moved(out, server, lambda s, f, a: f) == 0,
                  f"{folder}: the sink moves check passes as recorded")
        wrong = []
        these = faults(server)
        if folder == "sink-moves-pipewire14-step-of-a-cycle":
            # Its row already steps +22.3 ms at the move back: an earlier step is within the
            # bounds there, 5 ms later is not.
            these = [f for f in these if "ms at the move back" not in f[0] or "+200" in f[0]] + [
                ("5 ms more at the move back", shift(5, "moved"))]
        for what, change in these:
            with unpacked(folder) as out:
                if _moved(out, server,
                          lambda s, f, a, change=change: change(s, f, a, events)) != 1:
                    wrong.append(what)
        # A beat doubled: the row's first beat back on the first sink sounds on the second too.
        with unpacked(folder) as out:
            rec_raw = os.path.join(out, "rec.raw")
            back = [f for f in onsets.beats(onsets.find(onsets.load(rec_raw)))
                    if timeline.began_ms(rec_raw) + f * 1000.0 / RATE > events["moved"] + 100]
            at = timeline.began_ms(rec_raw) + back[0] * 1000.0 / RATE
            other_raw = os.path.join(out, "other.raw")
            frame = int(round((at - timeline.began_ms(other_raw)) * ms))
            if _moved(out, server,
                      lambda s, f, a: f + [frame] if s == "other" else f) != 1:
                wrong.append("a beat doubled across the move back")
        check(not wrong, f"{folder}: each of {len(these) + 1} faults at a move fails"
              f"{'; passed: ' + '; '.join(wrong) if wrong else ''}")
    # What the earlier builds did at moves under PipeWire 1.4 fails today's bounds.
    for folder, what in (("sink-moves-pipewire14-first-beat-off",
                          "the first beat on the new sink 8.6 ms off the beats after it"),
                         ("sink-moves-pipewire-rest-before-its-start",
                          "the first beat on the new sink 8.9 ms off the beats after it"),
                         ("sink-moves-pipewire14-step-of-a-cycle", "a step of +22.3 ms"),
                         ("sink-moves-pipewire14-steps-both-ways", "steps of +10.1 and -9.0 ms"),
                         # The arm64 build under qemu-user, PipeWire 1.4.2: the move back stalled
                         # the stream 22 ms, and the rest of the beep it cut sounded after it, 53 ms
                         # after that beep's onset, read as a beat of its own. A beep now ends
                         # where its stream's frames go elsewhere in time.
                         ("sink-moves-pipewire14-arm64-rest-after-stall",
                          "the rest of a beep 53 ms after its onset")):
        with unpacked(folder) as out:
            status = _moved(out, "pipewire", lambda s, f, a: f)
        check(status == 1, f"{folder}: {what} at a move, fails under PipeWire's bounds")


if __name__ == "__main__":
    sys.exit(main())
