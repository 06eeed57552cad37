"""Start-up time: from exec to the window mapped on the X screen, for the program and for a plain
Qt 6 window of its size (empty, and with one line of text, which pays for the first use of the
fonts as every window with text does), started in turns in the same session; prints the medians.
The map is seen by xev watching the root window, its lines stamped as they arrive, so all pay the
same overhead. Given the installed Windows program too, it is started under Wine in the same
turns (the Wine server already running, as Windows is when a user starts a program) and set
against this program, and against the plain window built for Windows, which tells what Wine's own
start of a Qt program costs. Under Wine the map comes at different points of a start: a plain
window is mapped while its show() runs, still blank; this program's once its event loop runs.
    startup.py PROGRAM PLAIN_WINDOW RUNS [WINDOWS_PROGRAM WINDOWS_PLAIN_WINDOW]
"""

import os
import queue
import signal
import statistics
import subprocess
import sys
import threading
import time

program, plain, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
xev = subprocess.Popen(["xev", "-root", "-event", "substructure"], stdout=subprocess.PIPE,
                       text=True, bufsize=1)
maps = queue.Queue()


def watch():
    for line in xev.stdout:
        if line.startswith("MapNotify"):
            maps.put(time.monotonic_ns())


threading.Thread(target=watch, daemon=True).start()
time.sleep(0.5)


def once(command):
    while not maps.empty():
        maps.get()
    start = time.monotonic_ns()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        mapped = maps.get(timeout=30)
        if mapped > start:
            break
    time.sleep(0.3)
    child.send_signal(signal.SIGTERM)
    child.wait(timeout=5)
    time.sleep(0.2)
    return (mapped - start) / 1e6


commands = {"this program": [program], "a plain Qt 6 window": [plain],
            "the plain window with a line of text": [plain, "--text"]}
if len(sys.argv) > 5:
    commands["the Windows program under Wine"] = ["wine", sys.argv[4]]
    commands["the plain window with text under Wine"] = ["wine", sys.argv[5], "--text"]
times = {name: [] for name in commands}
for command in commands.values():
    once(command)  # the first start reads the libraries from disk; it is not counted
for _ in range(runs):
    for name, command in commands.items():
        times[name].append(once(command))
xev.terminate()
mine = statistics.median(times["this program"])
print(f"exec to window mapped, median of {runs}:")
for name in commands:
    median = statistics.median(times[name])
    if name == "the Windows program under Wine":
        print(f"  {name:<38} {median:5.1f} ms ({median / mine:.2f} times this program's)")
    elif name == "the plain window with text under Wine":
        windows = statistics.median(times["the Windows program under Wine"])
        print(f"  {name:<38} {median:5.1f} ms (the Windows program {windows - median:+.1f} ms)")
    else:
        print(f"  {name:<38} {median:5.1f} ms" +
              (f" (this program {mine - median:+.1f} ms)" if name != "this program" else ""))
