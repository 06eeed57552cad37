"""Finding the metronome's beeps in a recording of the null sink, to the sample.

The null sink's silence is exactly zero and every beep starts at a whole frame with a known shape,
so an onset is the first sample above a small threshold; a beep that starts while another sounds is
found by subtracting the one before it. Shared by the sound tests and the benchmark.
"""

import math

import numpy as np

RATE = 48000
THRESHOLD = 0.004  # the beep's first sample is about 0.0064
PEAK = 0.47
FREQUENCY = 1000.0
ATTACK = 0.0015
LENGTH = 0.050


def template(rate=RATE):
    """The beep as the program synthesises it (BeepSound; the analysis test holds the two to the
    same samples)."""
    n = np.arange(int(round(LENGTH * rate)), dtype=np.float64)
    attack = ATTACK * rate
    decay = (LENGTH - ATTACK) * rate
    d = (n - attack) / decay
    env = np.where(n < attack, (n + 1.0) / (attack + 1.0),
                   np.exp(-3.0 * d) * 0.5 * (1.0 + np.cos(np.pi * d)))
    return (PEAK * env * np.cos(2.0 * np.pi * FREQUENCY * n / rate)).astype(np.float32).astype(np.float64)


def load(path):
    """A raw mono s16le recording as floats in [-1, 1)."""
    return np.fromfile(path, dtype="<i2").astype(np.float64) / 32768.0


def find(samples, rate=RATE):
    """Onsets as (frame, count): count beeps that start together at that frame."""
    beep = template(rate)
    length = len(beep)
    res = samples.copy()
    onsets = []
    i = 0
    chunk = rate // 10
    while i < len(res):
        window = np.abs(res[i:i + chunk]) > THRESHOLD
        hit = np.flatnonzero(window)
        if len(hit) == 0:
            i += chunk
            continue
        i += int(hit[0])
        head = min(4, len(res) - i)
        count = max(1, int(round(float(np.mean(res[i:i + head] / beep[:head])))))
        end = min(i + length, len(res))
        if count >= 3:
            # So many at once that the limiter has shaped them: take the whole beep as theirs.
            res[i:end] = 0.0
        else:
            res[i:end] -= count * beep[:end - i]
            # What is left of the first samples is rounding, not a new beep.
            res[i:i + 2] = 0.0
        onsets.append((i, count))
        i += 1
    return onsets


def beats(onsets):
    """Every beep's frame, a coinciding pair or more listed once per beep."""
    out = []
    for frame, count in onsets:
        out.extend([frame] * count)
    return out


def chains(frames, periods_ms, rate=RATE, tolerance_ms=2.0, min_length=3):
    """Splits beep frames into rows: for each period, shortest first, the chain of beeps one
    period apart, started at the earliest beep not yet taken. Returns {period_ms: [frames]}."""
    left = sorted(frames)
    rows = {}
    tol = tolerance_ms * rate / 1000.0
    for period_ms in sorted(periods_ms):
        step = period_ms * rate / 1000.0
        found = []
        for start in list(left):
            chain = [start]
            while True:
                want = chain[-1] + step
                near = [f for f in left if abs(f - want) <= tol and f not in chain]
                if not near:
                    break
                chain.append(min(near, key=lambda f: abs(f - want)))
            if len(chain) >= min_length:
                found = chain
                break
        for f in found:
            left.remove(f)
        rows[period_ms] = found
    return rows, left


def fit(frames, beats=None):
    """Least-squares line through a row's onsets, the beats' numbers in the row given (beats) or
    0, 1, 2, ...: (period in frames, offset, residuals)."""
    n = np.arange(len(frames), dtype=np.float64) if beats is None else np.asarray(beats, np.float64)
    y = np.asarray(frames, dtype=np.float64)
    slope, intercept = np.polyfit(n, y, 1)
    return slope, intercept, y - (slope * n + intercept)
