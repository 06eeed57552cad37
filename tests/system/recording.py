"""Where a recording of the null sink itself lost frames, from the recorder's stamps.

A cycle the sound server's graph misses (a busy machine at PipeWire's shortest quanta) is lost to
every client, the recorder as well as the program: the program's beeps then seem to come early by
the lost frames. Such gaps are the recording's, not the program's; the checks tell them apart by
closing them before they measure. Shared by the sound tests and the benchmark.
"""

import os

import numpy as np

import onsets

RATE = onsets.RATE
GAP_MIN_MS = 0.25
BEEP_FRAMES = int(round(onsets.LENGTH * RATE))
RUN_STEP = 24  # frames: the onsets of a cut beep's rest come 0 to 10 apart


def load_stamps(path):
    """The stamps file: (wall ns, monotonic ns) of its start, and its rows (frames, monotonic ns)."""
    with open(path) as f:
        wall0, mono0 = map(int, f.readline().split())
    rows = np.loadtxt(path, skiprows=1, ndmin=2)
    return (wall0, mono0), rows


def session_cycle():
    """The graph's cycle in frames where the test session forced one (PipeWire's quantum), else
    None."""
    if os.environ.get("SOUND_SERVER") != "pipewire":
        return None
    return int(os.environ.get("PIPEWIRE_QUANTUM") or 0) or None


def gaps(frames, times, cycle=None):
    """Where the recording lost frames, and how many: [(frame, count)].

    From then on each chunk arrives later, by the lost frames' duration, than its frame count says.
    Found as a lasting step in the lower edge of the arrival times' residuals: a chunk can come late
    (under load, or held back to the end of a long graph cycle) but never early, so the 10th
    percentile of a window's residuals moves only when frames went missing. Where the graph's cycle
    is known (cycle, in frames), what it misses is whole cycles: a step that is no whole number of
    them is the arrival times' own unevenness, not a gap (at a 1024-frame cycle, steps of 16 to 31
    frames), and a gap's size is its number of cycles.
    """
    n = len(frames)
    short = 100  # chunks: half a second
    long = max(short, min(1000, n // 3))  # up to five seconds
    if n < 4 * short:
        return []
    # Against the nominal rate, with the sink's own drift from the monotonic clock taken out: the
    # median change of the lower edge from one second to the next, which a few steps do not move
    # (a line fitted through the steps would lean, and hide them in a short recording).
    seconds = frames / RATE
    nominal_ms = (times - times[0]) / 1e6 - (frames - frames[0]) * 1000.0 / RATE
    edges = [np.percentile(nominal_ms[(seconds >= s) & (seconds < s + 1)], 10)
             for s in range(int(seconds[0]), int(seconds[-1]))]
    drift = float(np.median(np.diff(edges))) if len(edges) >= 3 else 0.0
    residual_ms = nominal_ms - drift * seconds

    def step(i, w):
        return (np.percentile(residual_ms[i:i + w], 10) -
                np.percentile(residual_ms[max(0, i - w):i], 10))

    candidates = np.zeros(n)
    for i in range(short, n - short):
        candidates[i] = step(i, short)
    found = []
    while True:
        i = int(np.argmax(candidates))
        size = candidates[i]
        if size < GAP_MIN_MS:
            break
        candidates[max(0, i - short):i + short] = 0
        if step(i, long) < 0.5 * size:
            continue  # not lasting
        # The first chunk that arrives late: from it on, the lowest of the next few residuals
        # (enough to span a long graph cycle's chunks) stands above the edge before the gap.
        before = np.percentile(residual_ms[max(0, i - 2 * short):max(1, i - short)], 10)
        lo, hi = max(1, i - short), min(n - 8, i + short)
        i = next((j for j in range(lo, hi) if residual_ms[j:j + 8].min() > before + size / 2), i)
        count = int(round(size * RATE / 1000))
        if cycle:
            cycles = int(round(count / cycle))
            if cycles < 1 or abs(count - cycles * cycle) > cycle / 4:
                continue
            count = cycles * cycle
        found.append((float(frames[i - 1]), count))
    return sorted(found)


def close(values, found):
    """Recording frame numbers as they would be had no frame been lost."""
    out = np.asarray(values, dtype=np.float64).copy()
    for at, count in found:
        out[out >= at] += count
    return out


def chunk_frames(stamps):
    """The recorder's longest chunk in the stamps' rows (load_stamps), in frames: a gap the stamps
    show may lie up to that far before the frame it was lost at."""
    return int(np.max(np.diff(stamps[:, 0])))


def close_stamped_gaps(beats, stamps, cycle=None):
    """The beats' frames with the gaps the recorder's stamps (load_stamps' rows) show closed, and
    those gaps, as close_gaps gives them; cycle is the graph's cycle in frames where known."""
    found = gaps(stamps[:, 0], stamps[:, 1], cycle)
    if not found:
        return beats, []
    return close_gaps(beats, found, chunk_frames(stamps))


def close_gaps(beats, found, chunk):
    """The beats' frames (sorted) as they would be had the recording lost no frame at the gaps
    found, and those gaps, each placed at the frame of the beep it cut: the onsets a gap made of a beep
    sounding through it are dropped (cut_beeps), then the gaps closed (close). chunk is the
    recorder's longest chunk in frames (chunk_frames). Where nothing was lost, the beats as given;
    else a sorted list of floats."""
    if not found:
        return beats, []
    kept, placed = cut_beeps(beats, found, chunk)
    return [float(f) for f in close(kept, placed)], placed


def cut_beeps(beats, found, chunk):
    """Drops the onsets a gap makes of any beep sounding through it, and places each such gap at
    the frame of its cut. Returns (the beats left, the gaps).

    The rest of a cut beep no longer lines up with the beep that started it: it reads as a run of
    onsets a few frames apart from the cut on, or as several beeps at the cut's frame. Only a beep
    can be cut, so a run with no onset in the beep's length before it began with the cut beep's own
    onset (or a coinciding pair's), and the cut is its next frame."""
    beats = np.sort(np.asarray(beats, dtype=np.float64))
    frames, counts = np.unique(beats, return_counts=True)
    dropped = np.zeros(len(frames), dtype=bool)
    placed = []
    for at, count in found:
        near = np.flatnonzero(np.abs(frames - (at + chunk / 2)) <= 2 * chunk)
        run = _first_run(frames, counts, near)
        if run is not None:
            first, last = run
            if not np.any((frames < frames[first]) & (frames > frames[first] - BEEP_FRAMES)):
                first += 1
            if first <= last:
                dropped[first:last + 1] = True
                at = frames[first]
        placed.append((at, count))
    return np.repeat(frames[~dropped], counts[~dropped]), placed


def _first_run(frames, counts, near):
    """The first run of the onsets at the indices near (distinct frames, each within RUN_STEP of
    the one before it) that holds three beeps or more: (first index, last index), or None."""
    i = 0
    while i < len(near):
        j = i
        while j + 1 < len(near) and frames[near[j + 1]] - frames[near[j]] <= RUN_STEP:
            j += 1
        if counts[near[i]:near[j] + 1].sum() >= 3:
            return near[i], near[j]
        i = j + 1
    return None
