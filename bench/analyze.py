"""The beat-timing benchmark's figures, from one run's recording, stamps, events and process info.
    analyze.py PREFIX SECONDS STRESS [PLOT_TITLE]
"""

import json
import sys

import numpy as np

import onsets
import recording
import tempi
import timeline

PERIODS, TEMPI = tempi.PERIODS_MS, tempi.TEMPI
RATE = onsets.RATE
TOLERANCE_MS = 1.0  # how far a beat may lie from where its row's grid puts it
# A row's tick due within this of its stop's logged click may come before or after the program
# handles the click: its beat counts where it sounds and is not missed where it does not.
STOP_EDGE_MS = 20.0
# The program's output delay as it starts (sound/engine/output_delay.h, OutputDelay::kFirst); it can
# grow with the stream's own latency. A row's first beat is looked for from 200 ms before to 200 ms
# after one period and this delay from its click (once, each beat was heard the delay after its
# tick; now it is heard on its beat, one period after the click). A beat that the stream had taken
# already as its row's stop came sounds, up to the delay after the stop's click: it counts where it
# sounds and is not missed where it does not.
OUTPUT_DELAY_MS = 40.0


def main(prefix, seconds, stress, title=None):
    (wall0, mono0), stamps = recording.load_stamps(prefix + ".stamps")
    # The sink's clock while the rows play: a null sink's rate may change when a stream comes or
    # goes (fed a long stream, it ran 400 ppm fast, and at its own rate before and after).
    wall_events = timeline.events_ms(prefix + ".events")
    event_ms = list(wall_events.values())
    playing = (min(event_ms) * 1e6 - wall0 + mono0, max(event_ms) * 1e6 - wall0 + mono0)
    gaps, slope, intercept = sink_clock(stamps, playing)
    ns_per_frame = slope
    sink_ppm = (1e9 / RATE / ns_per_frame - 1) * 1e6

    def frame_of_wall_ms(ms):
        mono = ms * 1e6 - wall0 + mono0
        return (mono - intercept) / slope

    events = {name: frame_of_wall_ms(ms) for name, ms in wall_events.items()}
    process = dict(line.split() for line in open(prefix + ".process"))

    found = onsets.find(onsets.load(prefix + ".raw"))
    beats = np.array(sorted(onsets.beats(found)), dtype=np.float64)
    # The gaps closed in the beats too: a beep a gap cut reads as onsets of its own, dropped, and
    # places the gap to the frame.
    beats, gaps = recording.close_gaps(beats, gaps, recording.chunk_frames(stamps))
    beats = np.asarray(beats, dtype=np.float64)
    rows, left = assign_rows(beats, events, ns_per_frame)
    rows, gaps = place_gaps(rows, gaps)

    for at, count in gaps:
        print(f"the recording lost {count} frames at {at / RATE:.2f} s (a graph cycle every client "
              f"missed: the recorder's chunks arrive {count * 1000 / RATE:.2f} ms later from there "
              f"on); measured with the gap closed")
    print(f"sink clock against the monotonic clock: {sink_ppm:+.1f} ppm")
    table = row_table(rows, gaps, ns_per_frame)
    if gaps:
        print(f"beats that fell in the recording's gaps (left out above): {table['cut']}")
    worst_grid, worst_settled = table["worst_grid"], table["worst_settled"]
    print(f"beeps not on any row: {len(left)}; rows short of or over their count: "
          f"{table['missing']}")
    print(f"largest onset deviation from its row's grid: {worst_grid:.2f} samples "
          f"({worst_grid * 1000 / RATE:.4f} ms); after each row's first second: "
          f"{worst_settled:.2f} samples ({worst_settled * 1000 / RATE:.4f} ms); in each row's first "
          f"3 s: {table['worst_early']:.2f} samples, after them: {table['worst_late']:.2f}")
    print(f"CPU, all seven rows running: {float(process['running_cpu_percent']):.2f}% of one core; "
          f"every row stopped: {float(process['stopped_cpu_percent']):.2f}%")
    print(f"wake-ups of the program's threads, all seven rows running: "
          f"{float(process['running_wakeups_per_second']):.1f} a second; every row stopped: "
          f"{float(process['stopped_wakeups_per_second']):.1f}")
    print(f"what playing adds to the sound server's CPU: "
          f"{float(process['server_added_cpu_percent']):.2f}% of one core")
    print(f"peak resident memory: {int(process['peak_rss_kib']) / 1024:.1f} MiB")
    rss = [int(v) for v in open(prefix + ".rss").read().split()]
    if len(rss) > 10:
        print(f"resident memory each minute (MiB): {' '.join(f'{v / 1024:.1f}' for v in rss)}")
        print(f"last sample against the tenth minute's: {(rss[-1] - rss[10]) / 1024:+.2f} MiB")
    summary = {
        "sink_ppm": sink_ppm,
        "grid_samples": worst_grid,
        "settled_grid_samples": worst_settled,
        "drift_ppm": table["drift"],
        "moved_min_ms": table["moved"][0],
        "moved_max_ms": table["moved"][1],
        "off_row": len(left),
        "recording_gaps": len(gaps),
        "miscounted": table["missing"],
        "cpu_running": float(process["running_cpu_percent"]),
        "cpu_stopped": float(process["stopped_cpu_percent"]),
        "early_grid_samples": table["worst_early"],
        "late_grid_samples": table["worst_late"],
        "wakeups_running": float(process["running_wakeups_per_second"]),
        "wakeups_stopped": float(process["stopped_wakeups_per_second"]),
        "server_added_cpu": float(process["server_added_cpu_percent"]),
        "peak_rss_mib": int(process["peak_rss_kib"]) / 1024,
    }
    with open(prefix + ".summary", "w") as f:
        json.dump(summary, f)
    plot(prefix + ".png", table["strips"], title or ("every core busy" if stress else "idle machine"),
         [at / RATE for at, _ in gaps])


def sink_clock(stamps, playing):
    """The recording's gaps and the line (ns per frame, intercept) from the sink's frames to the
    monotonic clock, by the chunks' arrival times between the monotonic times @p playing."""
    # The sink's frame clock against the monotonic clock, from the chunks' arrival times.
    gaps = recording.gaps(stamps[:, 0], stamps[:, 1], recording.session_cycle())
    stamp_frames = recording.close(stamps[:, 0], gaps)
    keep = (stamp_frames > 2 * RATE) & (stamps[:, 1] >= playing[0]) & (stamps[:, 1] <= playing[1])
    frames_kept, times_kept = stamp_frames[keep], stamps[keep, 1]
    slope, intercept = np.polyfit(frames_kept, times_kept, 1)
    # Then the line through the earliest arrival of each second: chunks come late by varying
    # amounts (a long graph cycle hands its chunks over together), never early.
    residual = times_kept - (slope * frames_kept + intercept)
    earliest = [i + int(np.argmin(residual[i:i + 200])) for i in range(0, len(residual) - 200, 200)]
    slope, intercept = np.polyfit(frames_kept[earliest], times_kept[earliest], 1)

    return gaps, slope, intercept


def assign_rows(beats, events, ns_per_frame):
    """Each row's beats: [(row, frames, grid points, grid indices)] in row order, and the beats
    that belong to no row. A period spans as many of the sink's frames as its clock gives it
    (a null sink's may run hundreds of ppm off the monotonic clock)."""
    used = np.zeros(len(beats), dtype=bool)
    # A row's beats lie on its grid, one period apart from its first. First every row takes the
    # beats on its grid; then, for a grid point left without one, a beat not taken by any row up to
    # 100 ms later: its tick was handled later than the output delay allows and it sounded late.
    grids = {}
    for k in reversed(range(7)):  # the shortest period first: it has the most beats to claim
        step = PERIODS[k] * 1e6 / ns_per_frame
        grids[k] = claim_grid(beats, used, events, k, step) + (step,)
    rows = []
    for k in range(7):
        taken, points, step = grids[k]
        late = claim_late(beats, used, taken, points, step)
        rows.append(row_entry(beats, events, k, taken, points, step, late))
    left = [float(b) for b, u in zip(beats, used) if not u]
    rows.sort()
    return rows, left


def claim_grid(beats, used, events, k, step):
    """Claims row k's beats on its grid, from the first beat that finds most; and its points."""
    first_due = events[f"choose{k}"] + step + OUTPUT_DELAY_MS * RATE / 1000
    lo, hi = np.searchsorted(beats, [first_due - 0.2 * RATE, first_due + 0.2 * RATE])
    best, points = {}, 0
    for start in range(int(lo), int(hi)):
        if used[start]:
            continue
        # A beat belongs to the row while its tick came before the stop's click: heard that
        # click's time plus the row's own delay (its first beat's, from one period after its
        # click) at the latest, give or take STOP_EDGE_MS.
        end = events[f"stop{k}"] + beats[start] - (events[f"choose{k}"] + step)
        taken, count = follow_grid(beats, used, start, step, end)
        # Of two starts that find as many, the one on the line of the beats after it: another
        # row's beat a frame or so before this row's first takes the same beats after it.
        if len(taken) > len(best) or (len(taken) == len(best) and off_line(beats, taken, step) <
                                      off_line(beats, best, step)):
            best, points = taken, count
    for i in best.values():
        used[i] = True
    return best, points


def follow_grid(beats, used, start, step, end):
    """The free beats on the grid from beat start up to frame end, {point: beat}; its points."""
    taken = {0: start}
    used[start] = True
    n = 0
    # Each beat is looked for a whole number of periods after the last one found, not after the
    # first: the step is only as good as the sink clock's estimate from the chunks' arrivals, and
    # tens of ppm off it would carry a row's far beats out of the tolerance and onto another row's.
    last_n, last = 0, beats[start]
    while last + (n + 1 - last_n) * step < end + (STOP_EDGE_MS + OUTPUT_DELAY_MS) * RATE / 1000:
        n += 1
        nxt = nearest_free(beats, used, last + (n - last_n) * step)
        if nxt is not None:
            taken[n] = nxt
            used[nxt] = True
            last_n, last = n, beats[nxt]
    for i in taken.values():
        used[i] = False
    return taken, grid_points(last, step, end, n, last_n)


def grid_points(last, step, end, n, last_n):
    """How many of points 0 to n count: none past the last found (last_n, at frame last) at the
    stop's edge."""
    edge = STOP_EDGE_MS * RATE / 1000
    count = n + 1
    while count - 1 > last_n and last + (count - 1 - last_n) * step >= end - edge:
        count -= 1
    return count


def off_line(beats, taken, step):
    """How far a grid's first beat lies from where its second puts it, in frames."""
    if 0 not in taken or len(taken) < 2:
        return float("inf")
    n = min(k for k in taken if k > 0)
    return abs(beats[taken[n]] - n * step - beats[taken[0]])


def nearest_free(beats, used, want):
    """The index of the unclaimed beat nearest to frame want, within the tolerance."""
    tol = TOLERANCE_MS * RATE / 1000
    i = int(np.searchsorted(beats, want - tol))
    best = None
    while i < len(beats) and beats[i] <= want + tol:
        if not used[i] and (best is None or abs(beats[i] - want) < abs(beats[best] - want)):
            best = i
        i += 1
    return best


def claim_late(beats, used, taken, points, step):
    """For each grid point left without a beat, claims a free one up to 100 ms late; how many."""
    if not taken:
        return 0
    late_window = 0.100 * RATE
    late = 0
    origin = beats[taken[0]]
    for n in range(points):
        if n in taken:
            continue
        grid = origin + n * step
        i = int(np.searchsorted(beats, grid))
        while i < len(beats) and beats[i] <= grid + late_window and used[i]:
            i += 1
        if i < len(beats) and beats[i] <= grid + late_window:
            taken[n] = i
            used[i] = True
            late += 1
    return late


def row_entry(beats, events, k, taken, points, step, late):
    """Row k as assign_rows gives it; prints its first beat's lag and its late and missing beats."""
    indices = sorted(taken)
    chain_frames = [float(beats[taken[n]]) for n in indices]
    missing = points - len(taken)
    if chain_frames:
        lag = (chain_frames[0] - events[f"choose{k}"] - step) * 1000 / RATE
        print(f"  {TEMPI[k]}: first beat {lag:.0f} ms after one period from its click; "
              f"{late} late, {missing} missing")
    return (k, chain_frames, points, indices)


def place_gaps(rows, gaps):
    """The arrival times give a gap's size to within a frame or so; the beats on either side of
    it, every row's, give it to the frame. Returns the rows and the gaps so corrected."""
    for g, (at, count) in enumerate(gaps):
        shifts = []
        for _, chain, _, _ in rows:
            c = np.asarray(chain)
            before, after = c[c < at + count][-4:], c[c >= at + count][:4]
            if len(before) >= 2 and len(after) >= 2:
                _, _, residuals = onsets.fit(np.concatenate([before, after]))
                shifts.append(residuals[len(before):].mean() - residuals[:len(before)].mean())
        fix = int(round(float(np.median(shifts)))) if shifts else 0
        if fix:
            rows = [(k, [f - fix if f >= at + count else f for f in chain], points, indices)
                    for k, chain, points, indices in rows]
            gaps[g] = (at, count - fix)

    return rows, gaps


def row_table(rows, gaps, ns_per_frame):
    """Prints each row's figures; returns the worst of them and the plot's strips."""
    print(f"{'tempo':>5} {'expected':>8} {'found':>5} {'mean ms':>10} {'drift ppm':>9} "
          f"{'jitter ms':>9} {'max |dP| ms':>11} {'grid dev smp':>12} {'grid dev ms':>11}")
    worst_grid = 0.0
    worst_settled = 0.0  # after each row's first second
    worst_early = worst_late = 0.0  # in each row's first 3 s, and after them
    total_missing = 0
    cut = 0
    strips = []
    drifts = []
    moved = []  # ms, each row's

    def in_gap(frame):
        """Whether a beat at this frame fell where the recording lost frames: its onset is gone
        (what is left of the beep starts at the gap)."""
        return any(at <= frame <= at + count + 0.002 * RATE for at, count in gaps)

    for k, chain, expected, indices in rows:
        frames = np.asarray(chain, dtype=np.float64)
        n = np.asarray(indices, dtype=np.float64)
        keep = np.array([not in_gap(f) for f in frames], dtype=bool)
        # Grid points that fell in a gap are neither found nor missing.
        step = PERIODS[k] * 1e6 / ns_per_frame
        lost = sum(1 for i in range(expected) if i not in set(indices) and
                   in_gap(frames[0] + i * step))
        cut += int((~keep).sum()) + lost
        frames, n = frames[keep], n[keep]
        consecutive = np.diff(n) == 1
        intervals_ms = (np.diff(frames) * ns_per_frame / 1e6)[consecutive]
        slope, intercept = np.polyfit(n, frames, 1)
        residuals = frames - (slope * n + intercept)
        grid = np.abs(residuals).max()
        worst_grid = max(worst_grid, grid)
        settled = frames - frames[0] > RATE
        if settled.any():
            worst_settled = max(worst_settled, np.abs(residuals[settled]).max())
        early = frames - frames[0] < 3 * RATE
        worst_early = max(worst_early, np.abs(residuals[early]).max())
        if (~early).any():
            worst_late = max(worst_late, np.abs(residuals[~early]).max())
        mean = slope * ns_per_frame / 1e6
        drift = (mean / PERIODS[k] - 1) * 1e6
        drifts.append(abs(drift))
        # Where the row's last beat lies against its first, on the monotonic clock (the sink's
        # frames through its measured rate), less the whole periods between them.
        moved.append((frames[-1] - frames[0]) * ns_per_frame / 1e6 - (n[-1] - n[0]) * PERIODS[k])
        total_missing += abs(expected - len(chain) - lost)
        print(f"{TEMPI[k]:>5} {expected:>7}  {len(chain):>5} {mean:>10.4f} {drift:>+9.2f} "
              f"{intervals_ms.std():>9.4f} {np.abs(intervals_ms - PERIODS[k]).max():>11.4f} "
              f"{grid:>12.2f} {grid * 1000 / RATE:>11.4f}")
        strips.append((TEMPI[k], frames[0] / RATE, (frames - frames[0]) / RATE, residuals))
    print(f"each row's last beat against its first, on the monotonic clock, less whole periods: "
          f"{min(moved):+.3f} to {max(moved):+.3f} ms; the rows against each other: "
          f"{max(moved) - min(moved):.3f} ms")
    return {"worst_grid": worst_grid, "worst_settled": worst_settled, "worst_early": worst_early,
            "worst_late": worst_late, "missing": total_missing,
            "cut": cut, "strips": strips, "drift": max(drifts),
            "moved": (min(moved), max(moved))}


def plot(path, strips, title, gaps):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(len(strips), 1, figsize=(9, 1.1 * len(strips) + 0.8), sharex=True)
    for ax, (tempo, t0, t, residuals) in zip(axes, strips):
        ax.axhline(0, color="0.7", lw=0.8)
        for at in gaps:  # where the recording lost frames
            ax.axvline(at - t0, color="tab:red", lw=0.8, ls=":")
        ax.plot(t, residuals, ".", ms=2.5, color="tab:blue")
        ax.set_ylabel(f"{tempo}", rotation=0, ha="right", va="center")
        lim = max(2.5, np.abs(residuals).max() * 1.1)
        ax.set_ylim(-lim, lim)
        ax.grid(axis="y", color="0.9")
    axes[0].set_title(f"Onset deviation from each row's fitted grid, in samples at 48 kHz ({title})",
                      fontsize=10)
    axes[-1].set_xlabel("seconds since the row's first beat")
    fig.tight_layout()
    fig.savefig(path, dpi=90)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4] if len(sys.argv) > 4 else None)
