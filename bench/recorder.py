"""Records the null sink's monitor through parec, stamping every chunk with the monotonic clock.

The stamps tie the sink's sample clock to the monotonic clock (the program's own), so the
benchmark can tell the program's drift from the sink's. Runs until it is sent SIGTERM.
    recorder.py RAW_FILE STAMPS_FILE
"""

import signal
import subprocess
import sys
import time

raw_path, stamps_path = sys.argv[1], sys.argv[2]
# In 5 ms chunks: the PulseAudio null sink renders evenly, on the monotonic clock, only when its
# clients ask for short blocks (in 25 ms ones it runs a thousandth fast and slips back now and then).
# Under PipeWire that sets the graph's cycle to 256 frames unless a quantum is forced.
parec = subprocess.Popen(
    ["parec", "-d", "rec.monitor", "--format=s16le", "--rate=48000", "--channels=1",
     "--latency-msec=5", "--raw"],
    stdout=subprocess.PIPE, bufsize=0)
running = True


def stop(*_):
    global running
    running = False


signal.signal(signal.SIGTERM, stop)
frames = 0
with open(raw_path, "wb") as raw, open(stamps_path, "w") as stamps:
    # The first line ties the wall clock (the events log's) to the monotonic clock.
    stamps.write(f"{time.time_ns()} {time.monotonic_ns()}\n")
    while running:
        data = parec.stdout.read(4096)
        if not data:
            break
        now = time.monotonic_ns()
        raw.write(data)
        frames += len(data) // 2
        stamps.write(f"{frames} {now}\n")
parec.terminate()
parec.wait()
