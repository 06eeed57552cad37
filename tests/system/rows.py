"""Each row's beeps checked against its own clicks: the sound tests' one judge of a row.

A row is the beeps between its choose click and the click that ends it (its stop, or the window's
close). The beeps' frames are put on the clicks' clock through the recorder's stamps (their first
frame's arrival, timeline.began_ms) at the rows' own rate, so that a row's first beat, its count
and its end are measured against its clicks; its period and its line are measured in the sink's
own frames. Every bound is here, said once, and docs/testing.md lists them with their evidence.

Natively a row's beeps must:
- begin one period after its click (all rows by one delay, within CLICK_MS, FIRST_CLICK_MS later
  for the first row chosen, and that delay within DELAY_MS: the click's way to the program);
- come on every period from there on, each within LINE_MS of the row's line, whose period is the
  row's own to RATE_PPM against the other rows' (the sink's rate against the program's clock);
- go on until its end: every beat due before the click that ends it sounds, none due after but
  one the stream had taken already as its stop came (within STOP_TAKEN_MS of it);
- be all there is: every beep of the recording lies on a row.

Under an emulator (qemu-user), which runs the program many times slower, a click's handling
holds the window's thread, so a row starts up to EMULATED_CLICK_MS late (EMULATED_FIRST_CLICK_MS
for the first row, whose click opens the stream), and its stop may come that much late. Everything
else as natively. The stored recordings of the builds whose window's thread timed each beat (Build
TICKED) are held to those builds' output delay, and under an emulator allow a beat due from
CLICK_LEAD_MS before a click to CLICK_HOLD_MS after it up to EMULATED_LATE_MS late
(held_by_click).

Each failed check names its places (ms on the recording's frames), so that a test may tell a
failure that lies at a gap of the recording itself from one that does not (Checks.all_at).
"""

import os
from dataclasses import dataclass

import numpy as np

import onsets

RATE = onsets.RATE
# The rows' first beats after one period from their clicks: the click's way to the X server (its
# stamp, the time a row counts from, in whole ms), that time mapped once onto the stream's frames,
# and the recording's alignment (the recorder's stamps, within a couple of ms). Measured -2.2 to
# -0.9 ms under PulseAudio 16.1 and 17.0, -2.2 to -0.2 ms under ALSA on them, 0.6 to 2.7 ms under
# PipeWire 0.3.65 and 1.4.2 at the default and a 1024-frame cycle (2026-12-31, the dev and Debian
# 13 stages pinned to two cores); where a row counts from its click's handling (Wine) 4.0 and 5.5
# ms, and on a busy machine a click handled up to 5.1 ms later
# (pipewire-seven-rows-first-click-late).
DELAY_MS = (-4.0, 12.0)
# How far one row's first beat may stand from the others' delay: the clicks' handling natively
# (measured within 1.4 ms, 2026-12-31) and the recording's alignment.
CLICK_MS = 4.0
# The first click in the window (the first row chosen, whose click also opens the stream) can be
# handled later: 5.1 ms after the others' on two busy cores (recordings/
# pipewire-seven-rows-first-click-late, 2026-12-31).
FIRST_CLICK_MS = 15.0
LINE_MS = 1.0  # every beat from its row's line
RATE_PPM = 100.0  # each row's rate of beats in the sink's frames against the other rows'
# Under an emulator the rows' rates in the first seconds of the stream part by up to 290 ppm (the
# stored sound test recordings of the arm64 build: a 60 row of three beats against the 120 row).
EMULATED_RATE_PPM = 400.0
# Under an emulator: a click handled late, a row started late by it (the stored recordings of the
# arm64 build under qemu-user: up to 57 ms past the other rows' delay, 180 ms for the first click,
# which opens the stream), and a beat held up by a click's handling.
EMULATED_CLICK_MS, EMULATED_FIRST_CLICK_MS = 100.0, 250.0
EMULATED_LATE_MS, CLICK_LEAD_MS, CLICK_HOLD_MS = 25.0, 40.0, 60.0
CHAIN_MS = 2.0  # how far a beep may be off its row's grid to be taken as its row's, and judged


@dataclass(frozen=True)
class Build:
    """What a build of the program promises of its beats where builds differ: its rows' first
    beats' delay after one period from their clicks, and whether under an emulator a beat near a
    click may come late (held_by_click: where the window's thread timed the beats)."""
    delay_ms: tuple
    held_by_clicks: bool
    stop_taken_ms: float  # how long after a stop click a beat the stream has taken may sound


# Each row's beats counted in the stream's frames, its ticks ahead of them: nothing the window's
# thread does moves a beat.
# What a stream has taken ahead of the sink when a stop comes sounds: PulseAudio's sink latency and
# 5 ms (25 ms), PipeWire's graph cycle (21.3 ms at 1024 frames). The 160 row's beat due 20 ms after
# its stop click sounded under PipeWire (recordings/pipewire-seven-rows-beat-taken-before-stop).
STOP_TAKEN_MS = 40.0
# The ALSA output keeps its device's 40 ms buffer full, a period of 10 ms at a time: a beep is taken
# with the period it falls in as soon as the device has room for it, and the stop that comes after
# takes back only what it has not. Through ALSA's pulse plugin to the session's PulseAudio the
# device said 41.7 to 42.4 ms of delay as each period was written (30 s on two busy cores, the test
# session's set-up): a beep is taken up to 52.4 ms before it sounds; and on two busy cores the
# window's thread handled a stop up to 9.3 ms after the X server's stamp of its click. Beats sounded
# 38 (recordings/alsa-seven-rows-beat-after-stop) and 37.9 to 56.9 ms after their stops in eight
# runs (the 56.9 ms one: recordings/alsa-seven-rows-beat-57ms-after-stop).
ALSA_STOP_TAKEN_MS = 62.0
COUNTED = Build(DELAY_MS, False, STOP_TAKEN_MS)
# The builds of up to 2026-12-31 (the stored recordings made then): each beat a tick of the window's
# thread, heard one output delay after it was due: 40 ms until the stream said how far ahead it
# plays, then its lead plus 10 ms; measured 39.4 to 44.9 ms under PulseAudio 16.1 and PipeWire
# 0.3.65 at the default and a 1024-frame cycle, 38.2 to 41.2 ms under Wine.
TICKED = Build((35.0, 70.0), True, 0.0)


@dataclass
class Row:
    """A row the clicks asked for: its name, period, choose click and the click that ends it
    (ms on the events' clock), and whether that is the window's close."""
    name: str
    period_ms: int
    chosen: float
    ended: float
    closed: bool = False


def held_by_click(due_ms, late_ms, clicks_ms):
    """Whether a beat due at due_ms (on the clicks' clock) and late_ms off its row's line is one an
    emulated program's click handling held up: late by more than LINE_MS and up to
    EMULATED_LATE_MS, due from CLICK_LEAD_MS before one of the clicks to CLICK_HOLD_MS after it."""
    return (LINE_MS < late_ms <= EMULATED_LATE_MS and
            any(-CLICK_LEAD_MS <= due_ms - t <= CLICK_HOLD_MS for t in clicks_ms))


def _fit(frames, beats):
    """Least squares through a row's frames at its beats' numbers: (slope in frames per beat,
    residuals in frames)."""
    slope, _, residuals = onsets.fit(frames, beats)
    return float(slope), residuals


def check(check, frames, rows, began_ms, emulated, stamps_rate=None, clicks=None, moved=0.0,
          build=COUNTED, output=None):
    """Checks the rows (Row) the clicks asked for against the beeps' frames (gaps closed), with
    Checks check; began_ms puts frame 0 on the clicks' clock; stamps_rate, the sink's rate from
    the recorder's stamps, or None. clicks, every click's time (the rows' own unless given).
    moved, how many frames the
    cycles the machine did not run the program's stream in time for may have moved its beats by
    (each such cycle, which PipeWire's profiler logged, moves the beats after it by up to one
    cycle): the line and the period allow that much more. Returns the frames' clock: a
    function from a frame to ms on the clicks' clock, the places failed checks name. build, what
    the build that made the recording promises (Build); output, the program's output where it is
    not the sound server's own (alsa), as the session's SOUND_OUTPUT says when None."""
    if output is None:
        output = os.environ.get("SOUND_OUTPUT", "")
    taken_ms = build.stop_taken_ms
    if taken_ms and output == "alsa":
        taken_ms = max(taken_ms, ALSA_STOP_TAKEN_MS)
    periods = sorted({r.period_ms for r in rows})
    # No row's chain begins before its first beat can: one period and the least delay after its
    # click, less a row's spread and 5 ms for the sink's rate by the recorder's stamps (good to
    # 160 ppm, 4.8 ms over a recording's 30 s), so that another row's beep on its grid before then
    # is not taken for its own.
    stamped = (stamps_rate or RATE) / 1000.0
    earliest = {r.period_ms: (r.chosen + r.period_ms + build.delay_ms[0] - CLICK_MS - 5.0 -
                              began_ms) * stamped for r in rows}
    found, left = onsets.chains(frames, periods, tolerance_ms=CHAIN_MS, earliest=earliest,
                                late_ms=EMULATED_LATE_MS if emulated and build.held_by_clicks
                                else 0.0)
    if clicks is None:
        clicks = sorted([r.chosen for r in rows] + [r.ended for r in rows if not r.closed])
    first_click = min(r.chosen for r in rows)
    # Each row's rate of beats in the sink's frames; the rows' common rate is the sink's own
    # against the program's clock, and puts frames on the clicks' clock.
    fitted = {}
    for r in rows:
        row = found.get(r.period_ms, [])
        if len(row) >= 3:
            step = r.period_ms * RATE / 1000.0
            beats = [int(round((f - row[0]) / step)) for f in row]
            fitted[r.name] = (row, beats, *_fit(row, beats))
    # Of the rows' rates, the one that half the weight lies on either side of, each row weighed
    # by how surely its beats tell its slope (the spread of their times): with two rows, the longer
    # one's; with seven, one row off its tempo stays off the rest.
    rates = sorted((fitted[r.name][2] / r.period_ms,
                    float(np.var(fitted[r.name][1]) * len(fitted[r.name][1])) * r.period_ms ** 2)
                   for r in rows if r.name in fitted)
    per_ms = RATE / 1000.0
    if rates:
        weights = np.cumsum([w for _, w in rates])
        per_ms = rates[int(np.searchsorted(weights, weights[-1] / 2.0))][0]
    if stamps_rate:
        # Said, not judged: the stamps' own arrival pattern moves their rate by up to 160 ppm,
        # and the rows' rate is the sink's against the program's clock.
        print(f"     the rows' rate, {per_ms * 1000.0:.1f} frames a second; by the recorder's "
              f"stamps the sink's is {stamps_rate:.1f} "
              f"({(per_ms * 1000.0 / stamps_rate - 1.0) * 1e6:+.0f} ppm)")

    def at_ms(frame):
        return began_ms + frame / per_ms

    starts = {r.name: at_ms(fitted[r.name][0][0]) - r.chosen - r.period_ms
              for r in rows if r.name in fitted}
    delay = float(np.median(list(starts.values()))) if starts else 0.0
    lo, hi = build.delay_ms
    if emulated:
        hi += EMULATED_CLICK_MS
    check(bool(starts) and lo <= delay <= hi,
          f"the rows' first beats come one period and {delay:.1f} ms after their clicks "
          f"(the output delay, {lo:.0f} to {hi:.0f} ms)")
    for r in rows:
        if r.name not in fitted:
            check(False, f"{r.name} row: {len(found.get(r.period_ms, []))} beeps, not a row",
                  at=[r.chosen + r.period_ms + delay])
            continue
        row, beats, slope, residuals = fitted[r.name]
        due = [at_ms(f) - delay for f in row]
        late = residuals * 1000.0 / RATE
        held = [i for i in range(len(row)) if emulated and build.held_by_clicks and
                held_by_click(due[i], late[i], clicks)]
        for i in held:
            print(f"     {r.name} row's beat at {row[i] / RATE:.3f} s came {late[i]:.1f} ms late, "
                  f"due {min(clicks, key=lambda t: abs(due[i] - t)) - due[i]:+.0f} ms before a "
                  f"click: the emulated program's window thread was handling it")
        if held and len(row) - len(held) >= 3:
            keep = [i for i in range(len(row)) if i not in held]
            slope, rest = _fit([row[i] for i in keep], [beats[i] for i in keep])
            late = np.array(late)
            late[keep] = rest * 1000.0 / RATE
        own = [abs(late[i]) for i in range(len(row)) if i not in held]
        line_ms = LINE_MS + moved * 1000.0 / RATE
        off = [due[i] + delay for i in range(len(row)) if i not in held and
               abs(late[i]) > line_ms]
        check(not off, f"{r.name} row's {len(row)} beats within {max(own):.3f} ms of its line "
              f"(at most {line_ms:.2f} ms){'; off at ' + _times(off, began_ms) if off else ''}",
              at=off)
        # Against the rows' rate, to RATE_PPM and what the row's own scatter leaves unsure of its
        # slope (three standard errors: a row of three beats tells its period to no better).
        used = [i for i in range(len(row)) if i not in held]
        n = np.asarray([beats[i] for i in used], np.float64)
        scatter = np.asarray([late[i] for i in used]) * RATE / 1000.0
        unsure = 0.0
        if len(used) > 2:
            unsure = 3e6 * np.sqrt(np.dot(scatter, scatter) / (len(used) - 2) /
                                   np.sum((n - n.mean()) ** 2)) / slope
        unsure += moved / max(1.0, float(row[-1] - row[0])) * 1e6
        ppm = (slope / r.period_ms / per_ms - 1.0) * 1e6
        bound = EMULATED_RATE_PPM if emulated else RATE_PPM
        besides = f" and {unsure:.0f} for its scatter and the cycles missed" if unsure >= 1 else ""
        check(abs(ppm) <= bound + unsure, f"{r.name} row's period {slope / per_ms:.4f} ms in "
              f"the sink's frames, {ppm:+.0f} ppm of the rows' rate (at most {bound:.0f}"
              f"{besides})", at=[at_ms(row[-1])])
        # Its first beat, one period and the delay after its click: natively within CLICK_MS of
        # the other rows'; under an emulator anywhere from the least delay to a click handled late.
        start = starts[r.name]
        if emulated:
            held_up = EMULATED_CLICK_MS if r.chosen > first_click else EMULATED_FIRST_CLICK_MS
            ok = lo <= start <= build.delay_ms[1] + held_up
            bound = f"{lo:.0f} to {build.delay_ms[1] + held_up:.0f} ms"
        else:
            later = CLICK_MS + (FIRST_CLICK_MS if r.chosen == first_click else 0.0)
            ok = -CLICK_MS <= start - delay <= later
            bound = f"{-CLICK_MS:+.0f} to {later:+.0f} ms from the rows' {delay:.1f}"
        check(ok, f"{r.name} row's first beat {start + r.period_ms:.1f} ms after its click: "
              f"a period and {start:.1f} ms ({bound})", at=[at_ms(row[0])])
        # Every period from the first beat on, until the click that ends it: a beat due before
        # that click sounds, one due after it does not. Near the click (within the clicks'
        # spread) either may be.
        step_ms = slope / per_ms
        spread = EMULATED_CLICK_MS if emulated else CLICK_MS
        end = r.ended + delay
        later = max(spread, taken_ms)  # how far past its end a beat may still sound
        if r.closed:
            # At the close the program ends: a beat due before it may still be in the stream's
            # buffer, and cut.
            end, spread = r.ended + delay / 2.0, delay / 2.0 + CLICK_MS
            later = spread
        slots = []
        k = 0
        while due[0] + delay + k * step_ms < end + later:
            slots.append(k)
            k += 1
        must = [k for k in slots if due[0] + delay + k * step_ms < end - spread]
        got = set(beats)
        missing = [due[0] + delay + k * step_ms for k in must if k not in got]
        after = [due[i] + delay for i in range(len(row)) if beats[i] not in slots]
        doubled = len(beats) - len(got)
        what = "its close" if r.closed else "its stop"
        check(not missing and not doubled,
              f"{r.name} row: {len(row)} beats, {len(must)} due before {what}"
              f"{'; missing at ' + _times(missing, began_ms) if missing else ''}"
              f"{f'; {doubled} doubled' if doubled else ''}", at=missing or None)
        late = ", ".join(f"{a - r.ended:.1f}" for a in after)
        check(not after, f"{r.name} row: nothing after {what}"
              f"{'; beats at ' + _times(after, began_ms) if after else ''}"
              f"{f', {late} ms after it' if after else ''}", at=after)
    check(not left, f"every beep is on a row{'; left over at ' if left else ''}"
          f"{_times([at_ms(f) for f in left], began_ms) if left else ''}",
          at=[at_ms(f) for f in left])
    return at_ms


def _times(values, began_ms):
    """Times on the clicks' clock said as seconds into the recording."""
    return ", ".join(f"{(v - began_ms) / 1000.0:.3f} s" for v in values)
