"""Writes the X server's time of each click the test driver made into its events log, in the place
of the time the driver logged as it sent it (lib.sh's start_driver says why). The driver names the
root window in the request of each click; the listener's log holds the server's time of each naming,
in order. Those times are the monotonic clock's milliseconds; the events log's are the wall clock's.
    click_times.py NAMES TIMES CLOCKS
NAMES: a line "EVENTS_FILE NAME" for each click, in order; TIMES: xev's log of the root's property
changes; CLOCKS: the wall clock's time less the monotonic clock's, in ns. The logged lines are kept
in EVENTS_FILE.sent (the last driver's, where several drove one test).
"""

import re
import sys


def server_times(path):
    """The X server's times of the root's namings, in order (ms of the monotonic clock)."""
    with open(path) as f:
        return [int(t) for t in re.findall(r"\(WM_NAME\), time (\d+)", f.read())]


def main(names_path, times_path, clocks):
    with open(names_path) as f:
        clicks = [line.split() for line in f if line.strip()]
    times = server_times(times_path)
    if len(times) != len(clicks):
        print(f"click_times: {len(clicks)} clicks, {len(times)} of their times heard: the times "
              "the driver logged are kept", file=sys.stderr)
        return 0
    # The stamp is the millisecond the naming fell in: its middle on the wall clock.
    by_file = {}
    for (events, name), ms in zip(clicks, times):
        by_file.setdefault(events, {})[name] = round((ms * 1_000_000 + 500_000 + int(clocks)) / 1e6)
    for events, stamped in by_file.items():
        with open(events) as f:
            lines = f.read().splitlines()
        out, sent = [], []
        for line in lines:
            name = line.split()[0] if line.strip() else None
            if name in stamped:
                sent.append(line)
                line = f"{name} {stamped[name]}"
            out.append(line)
        with open(events, "w") as f:
            f.write("".join(line + "\n" for line in out))
        with open(events + ".sent", "w") as f:
            f.write("".join(line + "\n" for line in sent))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
