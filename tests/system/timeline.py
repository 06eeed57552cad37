"""The sound tests' timeline: when a recording began (RAW.start, milliseconds of the wall clock,
written as the recorder starts) and the events log's named times (lines "NAME MS"), both read
here once for every check."""


def started_ms(raw):
    """When the recording RAW began, in ms of the wall clock."""
    with open(raw + ".start") as f:
        return int(f.read())


def began_ms(raw):
    """When the recording RAW's first frame reached the recorder, in ms of the wall clock, from the
    recorder's stamps: the earliest that a chunk of its first two seconds puts it at (the chunk's
    arrival less the frames up to its end). RAW.start, written as the recorder is started and before
    it connects, comes some tens of ms before that, and over a hundred on a busy machine."""
    import recording  # numpy's, which the other readers here do without

    (wall0, mono0), rows = recording.load_stamps(raw + ".stamps")
    frames, arrived = rows[:, 0], rows[:, 1]
    first = arrived < arrived[0] + 2e9
    frame0 = (arrived[first] - frames[first] * 1e9 / recording.RATE).min()
    return (wall0 + frame0 - mono0) / 1e6


def events_ms(path, since=0):
    """The events log's times by name, in ms after @p since (the wall clock's own when 0)."""
    with open(path) as f:
        return {name: int(ms) - since for name, ms in (line.split() for line in f if line.strip())}


def events_in(raw, path):
    """The events log's times by name, in ms after the recording RAW began."""
    return events_ms(path, started_ms(raw))


def sink_rate(raw):
    """The null sink's rate against the monotonic clock, in frames a second, from the recording
    RAW's stamps: a line under their arrival times (a chunk can come late, never early), fitted
    to the lowest fifth of them again and again; None without stamps."""
    import os

    import numpy as np
    import recording

    if not os.path.exists(raw + ".stamps"):
        return None
    _, rows = recording.load_stamps(raw + ".stamps")
    frames, arrived = rows[:, 0], rows[:, 1]
    if len(frames) < 20:
        return None
    slope, intercept = np.polyfit(frames, arrived, 1)
    for _ in range(3):
        residual = arrived - (slope * frames + intercept)
        low = residual <= np.percentile(residual, 20)
        slope, intercept = np.polyfit(frames[low], arrived[low], 1)
    return 1e9 / slope
