"""Checks a recording of all seven rows against its clicks: each row, chosen and stopped by its own
clicks (chooseROW, stopROW, or the window's close), begins one period and the output delay after
its click, sounds every period until its stop and nothing after, each beat on its row's line, and
no beep is on no row (rows.py says each bound). Under PipeWire the server's profiler tells whether
a beep with a hole in it is the machine's doing, at its place.
    check_rows.py RAW EVENTS
"""

import os
import sys

import check_sound
import profiler_log
import recording
import rows
import tempi
import timeline
from checks import Checks


def seven_rows(events):
    """The rows the events log's clicks asked for, top row first."""
    out = []
    for k, (tempo, period) in enumerate(zip(tempi.TEMPI, tempi.PERIODS_MS)):
        stop = events.get(f"stop{k}")
        out.append(rows.Row(str(tempo), period, events[f"choose{k}"],
                            events["close"] if stop is None else stop, stop is None))
    return out


def main(raw, events_path, cycle=None, emulated=None, build=rows.COUNTED, output=None):
    """The check's status for the recording RAW and its events log; cycle is the session's forced
    graph cycle in frames, or None; emulated, whether the program ran under an emulator (None: as
    METRONOME_EMULATOR says); build, what the build that made it promises (rows.Build); output,
    the program's output where it is not the server's own (None: as SOUND_OUTPUT says)."""
    if emulated is None:
        emulated = bool(os.environ.get("METRONOME_EMULATOR"))
    check = Checks()
    here = os.path.dirname(raw)
    played = profiler_log.load(os.path.join(here, "profiler.log"),
                               os.path.join(here, "nodes.json"), "metronome")
    frames, gaps = check_sound.beep_frames(raw, check, cycle, played,
                                              burst=len(tempi.PERIODS_MS) + 1)
    events = timeline.events_ms(events_path)
    at_ms = rows.check(check, frames, seven_rows(events), timeline.began_ms(raw), emulated,
                       timeline.sink_rate(raw), moved=check_sound.machine_moved(played, cycle),
                       build=build, output=output)
    return check_sound.verdict(check, "seven rows", raw, gaps, at_ms)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], recording.session_cycle()))
