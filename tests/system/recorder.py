"""Records a null sink's monitor through parec, stamping every chunk with the monotonic clock.

The stamps tie the sink's sample clock to the monotonic clock (the program's own), so that the
benchmark can tell the program's drift from the sink's, and any test can tell where the recording
itself lost frames (recording.gaps). The first line of the stamps ties the wall clock (the events
logs') to the monotonic clock. Runs until it is sent SIGTERM.
    recorder.py RAW_FILE STAMPS_FILE [SINK]
"""

import os
import signal
import subprocess
import sys
import time

raw_path, stamps_path = sys.argv[1], sys.argv[2]
sink = sys.argv[3] if len(sys.argv) > 3 else "rec"
# The recorder stays on its sink whatever the default sink or source becomes: PulseAudio keeps a
# stream on the device it names, PipeWire on the target its properties name. In 5 ms chunks, as
# the PulseAudio null sink renders evenly on the monotonic clock only for short blocks, and a
# forced PipeWire cycle shows a lost cycle in short chunks' stamps; under PipeWire at the server's
# default cycle in 40 ms ones, which leave the graph at the program's own cycle (short blocks
# would set it to 256 frames for every client). METRONOME_RECORD_LATENCY_MSEC asks for another
# latency.
default_cycle = (os.environ.get("SOUND_SERVER") == "pipewire" and
                 not os.environ.get("PIPEWIRE_QUANTUM"))
latency_ms = "40" if default_cycle else "5"
env = dict(os.environ,
           PULSE_PROP=f"target.object={sink} stream.capture.sink=true node.dont-reconnect=true")
parec = subprocess.Popen(
    ["parec", "-d", f"{sink}.monitor", "--format=s16le", "--rate=48000", "--channels=1",
     f"--latency-msec={os.environ.get('METRONOME_RECORD_LATENCY_MSEC', latency_ms)}", "--raw"],
    stdout=subprocess.PIPE, bufsize=0, env=env)
running = True


def stop(*_):
    global running
    running = False


signal.signal(signal.SIGTERM, stop)
frames = 0
with open(raw_path, "wb") as raw, open(stamps_path, "w") as stamps:
    stamps.write(f"{time.time_ns()} {time.monotonic_ns()}\n")
    stamps.flush()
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
