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


CEILING = 0.95  # the program's peak limiter: the mix never goes past it
RELEASE = 0.050  # seconds, the limiter's follower's decay
CANDIDATES = 8  # at most this many beeps read as starting at one frame (seven rows, and one)
FIT_FRAMES = 8  # frames from a hit on that the candidates for it are held to
FIT_TOLERANCE = 0.0015  # how far from the recording the chosen candidate may be: 50 LSB


def release(rate=RATE):
    """The limiter's follower's decay from one frame to the next, in the program's own float."""
    return float(np.float32(math.exp(-1.0 / (RELEASE * rate))))


def limited(plain, envelope=0.0, rate=RATE):
    """The program's peak limiter over a sum of beeps: (its output, its follower where that stood
    above the ceiling and 0 elsewhere). envelope is the follower at the frame before. The follower
    takes each sample's size at once and decays after; above the ceiling the sample is scaled by
    the ceiling over it. At or below the ceiling the follower's value makes no difference, so the
    work is done only where some sample passes the ceiling."""
    decay = release(rate)
    out = np.array(plain, dtype=np.float64)
    follower = np.zeros(len(out))
    k = 0
    while k < len(out):
        if envelope <= CEILING:
            over = np.flatnonzero(np.abs(out[k:]) > CEILING)
            if len(over) == 0:
                break
            k += int(over[0])
        envelope = max(abs(out[k]), envelope * decay)
        if envelope > CEILING:
            out[k] *= CEILING / envelope
            follower[k] = envelope
        k += 1
    return out, follower


def mix(starts, length, rate=RATE):
    """The program's output of beeps that start at the frames starts (a frame once per beep), over
    length frames: their sum under the limiter."""
    beep = template(rate)
    plain = np.zeros(length)
    for s in starts:
        plain[s:s + len(beep)] += beep[:max(0, min(len(beep), length - s))]
    return limited(plain, rate=rate)[0]


class _Model:
    """The program's output as the beeps found so far make it, built up from the first frame on."""

    def __init__(self, length, rate):
        self.beep = template(rate)
        self.rate = rate
        self.plain = np.zeros(length)
        self.out = np.zeros(length)
        self.follower = np.zeros(length)
        # How far a beep's start can change the limiter's output: the beep, and then the
        # follower's fall to the ceiling from the most the program's voices sum to.
        self.reach = len(self.beep) + int(math.ceil(RELEASE * rate * math.log(32 * PEAK / CEILING)))

    def _with(self, at, count, stop):
        """The output over [at, stop) with count more beeps starting at frame at, and the follower."""
        plain = self.plain[at:stop].copy()
        n = min(len(self.beep), len(plain))
        plain[:n] += count * self.beep[:n]
        return limited(plain, self.follower[at - 1] if at > 0 else 0.0, self.rate)

    def matched(self, samples, at, count, lo, stop):
        """How the output with count more beeps at frame at (lo <= at) matches the recording over
        [lo, stop): the frames from lo on that lie within FIT_TOLERANCE of it, one after another,
        and the sum of squares over them."""
        out = np.concatenate([self.out[lo:at], self._with(at, count, stop)[0]])
        diff = samples[lo:stop] - out
        off = np.flatnonzero(np.abs(diff) > FIT_TOLERANCE)
        frames = int(off[0]) if len(off) else len(diff)
        return frames, float(np.dot(diff[:frames], diff[:frames]))

    def add(self, at, count):
        """Adds count beeps at frame at; returns the end of the frames whose output changed."""
        stop = min(len(self.plain), at + self.reach)
        n = min(len(self.beep), stop - at)
        self.out[at:stop], self.follower[at:stop] = self._with(at, count, stop)
        self.plain[at:at + n] += count * self.beep[:n]
        return stop


def find(samples, rate=RATE):
    """Onsets as (frame, count): count beeps that start together at that frame.

    The recording is read from its first frame on against the output of the beeps found so far,
    the limiter's work included: where the two part, a beep starts. Its frame (up to two before,
    where the limiter held its first samples under the threshold) and the number starting there
    are those whose output matches the recording's next frames. A stretch that no such output
    matches (a beep with a hole in it, or cut by a gap in the recording) is read as before the
    limiter was modelled, the rest of the beep as onsets of its own, which the checks look for.

    Where the recording is silent to its end, the program stopped sounding (it was closed, or
    ended): a beep it cut short there is read by its onset alone."""
    beep = template(rate)
    length = len(beep)
    model = _Model(len(samples), rate)
    res = samples.copy()
    sounded = np.flatnonzero(samples)
    end_of_sound = int(sounded[-1]) + 1 if len(sounded) else 0
    onsets = []
    i = 0
    chunk = rate // 10
    while i < end_of_sound:
        window = np.abs(res[i:min(i + chunk, end_of_sound)]) > THRESHOLD
        hit = np.flatnonzero(window)
        if len(hit) == 0:
            i += chunk
            continue
        i += int(hit[0])
        lo, stop = max(0, i - 2), min(len(res), i + FIT_FRAMES)
        # The beeps that match the most frames, one after another (up to where a later beep
        # starts), and of those the closest.
        (frames, _), at, count = max(
            ((model.matched(samples, at, count, lo, stop), at, count)
             for at in range(lo, i + 1) for count in range(1, CANDIDATES + 1)),
            key=lambda f: (f[0][0], -f[0][1]))
        if lo + frames > i and np.abs(res[lo:at]).max(initial=0.0) <= FIT_TOLERANCE:
            end = model.add(at, count)
            res[at:end] = samples[at:end] - model.out[at:end]
            onsets.append((at, count))
            i = max(i, at) + 1
            continue
        # No beeps starting here make what was recorded: the rest of a beep a hole or a gap broke.
        head = min(4, len(res) - i)
        count = max(1, int(round(float(np.mean(res[i:i + head] / beep[:head])))))
        end = min(i + length, len(res))
        model.add(i, count)
        if count >= 3:
            # So many at once from the rest of a broken beep: take the whole beep as theirs.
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


def ms(frames, rate=RATE):
    """Frames in milliseconds: frame numbers as the time from the recording's first frame, or
    spans of frames as their lengths."""
    return [f * 1000.0 / rate for f in frames]


LATE_RUN = 3  # at most this many late beats in a row: a stretch of clicks, not a step


def chains(frames, periods_ms, rate=RATE, tolerance_ms=2.0, min_length=3, late_ms=0.0,
           earliest=None):
    """Splits beep frames into rows: for each period, shortest first, the longest chain of beeps
    one period apart (counting those on time), each the nearest to a period after the one before;
    of chains as long, the one whose beeps lie nearest to that. Two rows whose first beeps come
    within the tolerance of each other are told apart so: each row's own chain has the shorter
    steps. A beep up to late_ms later than the tolerance allows is taken as its row's, late, where
    the row goes on on its grid after it: its next beep is on the grid, or late as well, up to
    LATE_RUN late ones in a row. Its first beats and its last may be late too, with the row on its
    grid after them or before them. The row goes on from where a late one was due. earliest:
    {period_ms: frame}, where a row's chain may begin at the earliest (its first beat's earliest
    place after its click), or None. Returns {period_ms: [frames]} and the beeps on no row."""
    left = sorted(frames)
    rows = {}
    tol = tolerance_ms * rate / 1000.0
    late = late_ms * rate / 1000.0

    def on_grid(want, chain):
        return [f for f in left if abs(f - want) <= tol and f not in chain]

    def late_for(want, chain):
        return [f for f in left if tol < f - want <= tol + late and f not in chain]

    def goes_on(want, chain, run):
        """Whether the row goes on on its grid after a late beat, the run'th in a row, due at
        want: within LATE_RUN late ones from there."""
        if run > LATE_RUN:
            return False
        if on_grid(want + step, chain):
            return True
        ahead = late_for(want + step, chain)
        return bool(ahead) and goes_on(want + step, chain + ahead[:1], run + 1)

    ends = {}
    for period_ms in sorted(periods_ms):
        step = period_ms * rate / 1000.0
        best, best_key, best_ends = [], None, None
        for start in left:
            if earliest and start < earliest.get(period_ms, start):
                continue
            chain, off, due, late_ones, run = [start], 0.0, start, 0, 0
            while True:
                want = due + step
                near = on_grid(want, chain)
                if not near and late:
                    near = late_for(want, chain)
                    near = near if near and goes_on(want, chain + near[:1], run + 1) else []
                if not near:
                    break
                chain.append(min(near, key=lambda f: abs(f - want)))
                off += abs(chain[-1] - want)
                if abs(chain[-1] - want) <= tol:
                    due, run = chain[-1], 0
                else:
                    due, late_ones, run = want, late_ones + 1, run + 1
            # The most beeps on time, then the fewest late, then the nearest their grid.
            key = (len(chain) - late_ones, -late_ones, -off)
            if len(chain) >= min_length and (best_key is None or key > best_key):
                best, best_key, best_ends = chain, key, (start, due, run)
        for f in best:
            left.remove(f)
        rows[period_ms] = best
        if best:
            ends[period_ms] = best_ends
    if late:
        # A row's first beats or its last, late, with no beep of its own to say it is back on its
        # grid: the ones before or after are. Only beeps no row took are looked at; each side
        # goes on from where its last late one was due.
        for period_ms, (first, last, run) in ends.items():
            step = period_ms * rate / 1000.0
            row = rows[period_ms]
            for due, side, runs in ((last, step, LATE_RUN - run), (first, -step, LATE_RUN)):
                for _ in range(runs):
                    due += side
                    found = late_for(due, row)
                    if not found:
                        break
                    row.append(found[0])
                    left.remove(found[0])
            row.sort()
    return rows, left


def fit(frames, beats=None):
    """Least-squares line through a row's onsets, the beats' numbers in the row given (beats) or
    0, 1, 2, ...: (period in frames, offset, residuals)."""
    n = np.arange(len(frames), dtype=np.float64) if beats is None else np.asarray(beats, np.float64)
    y = np.asarray(frames, dtype=np.float64)
    slope, intercept = np.polyfit(n, y, 1)
    return slope, intercept, y - (slope * n + intercept)
