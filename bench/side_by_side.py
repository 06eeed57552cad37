"""The beat-timing benchmark's key figures for each sound server of one run, side by side.
    side_by_side.py NAME:PREFIX...
"""

import json
import sys

runs = [arg.split(":", 1) for arg in sys.argv[1:]]
summaries = [(name, json.load(open(prefix + ".summary"))) for name, prefix in runs]
rows = [
    ("largest onset deviation from its grid, samples", "grid_samples", "{:.2f}"),
    ("  the same in ms", None, None),
    ("  after each row's first second, samples", "settled_grid_samples", "{:.2f}"),
    ("  in each row's first 3 s, samples", "early_grid_samples", "{:.2f}"),
    ("  after them, samples", "late_grid_samples", "{:.2f}"),
    ("largest tempo drift against monotonic, ppm", "drift_ppm", "{:.2f}"),
    ("last beat against first, monotonic, ms: least", "moved_min_ms", "{:+.3f}"),
    ("  most", "moved_max_ms", "{:+.3f}"),
    ("sink clock against monotonic, ppm", "sink_ppm", "{:+.1f}"),
    ("beeps on no row / rows miscounted", None, None),
    ("cycles the recording lost (gaps closed)", "recording_gaps", "{}"),
    ("CPU, seven rows, % of one core", "cpu_running", "{:.2f}"),
    ("CPU, every row stopped, %", "cpu_stopped", "{:.2f}"),
    ("wake-ups a second, seven rows (all threads)", "wakeups_running", "{:.1f}"),
    ("wake-ups a second, every row stopped", "wakeups_stopped", "{:.1f}"),
    ("sound server's added CPU, % of one core", "server_added_cpu", "{:.2f}"),
    ("peak resident memory, MiB", "peak_rss_mib", "{:.1f}"),
]
width = max(14, *(len(name) + 2 for name, _ in summaries))
print(f"{'':<48}" + "".join(f"{name:>{width}}" for name, _ in summaries))
for label, key, fmt in rows:
    cells = []
    for _, s in summaries:
        if key is not None:
            cells.append(fmt.format(s.get(key, float("nan"))))
        elif label.strip().startswith("the same"):
            cells.append(f"{s['grid_samples'] * 1000 / 48000:.4f}")
        else:
            cells.append(f"{s['off_row']} / {s['miscounted']}")
    print(f"{label:<48}" + "".join(f"{c:>{width}}" for c in cells))
