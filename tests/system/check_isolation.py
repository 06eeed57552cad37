"""Reads the program's system-call trace (strace -ff, ARTIFACTS/trace.PID): it opened no file for
writing, read no file of its own (beyond what it is made of: its executable, which an emulator opens
to load it, and the sound output modules it loads as it tries them), changed nothing in the file
system and connected to nothing but the X server, the session's own sockets and the accessibility
bus the session bus names.
    check_isolation.py ARTIFACTS SESSION_DIR A11Y_BUS_ADDRESS PROGRAM
"""

import glob
import re
import sys

from checks import Checks

artifacts, session, a11y_bus, program = sys.argv[1:5]
# The accessibility bus's socket, as the session bus names it: unix:path=... or unix:abstract=...
a11y = re.search(r"unix:(?:path|abstract)=([^,;]+)", a11y_bus)
a11y_path = a11y.group(1) if a11y else None
calls = []
for path in glob.glob(f"{artifacts}/trace.*"):
    calls += [line.strip() for line in open(path)]
problems = []
for call in calls:
    ok = re.search(r"\) = (\d+)", call) is not None
    if not ok:
        continue
    opened = re.match(r'(open|openat|creat)\((?:AT_FDCWD, )?"([^"]*)"(?:, ([A-Z_|]+))?', call)
    if opened:
        path, flags = opened.group(2), opened.group(3) or ""
        writing = opened.group(1) == "creat" or re.search(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND", flags)
        device = path.startswith("/dev/") and not path.startswith("/dev/shm")
        # Naming its own threads (/proc/self/task/TID/comm) is no file of its own.
        thread_name = re.fullmatch(r"/proc/self/task/\d+/comm", path) is not None
        if writing and not device and not thread_name:
            problems.append(f"opened for writing: {call}")
        # Its executable and its sound outputs are part of the program itself.
        output_module = re.search(r"/metronome/libmetronome-output-\w+\.so$", path) is not None
        itself = path == program and not writing
        if ("metronome" in path.lower() and not path.startswith(session) and not output_module
                and not itself):
            problems.append(f"a file of its own: {call}")
    if re.match(r"(mkdir|mkdirat|unlink|unlinkat|rename)\(", call):
        problems.append(f"changed the file system: {call}")
    if re.match(r"socket\(AF_INET6?,", call):
        problems.append(f"network socket: {call}")
    conn = re.match(r'connect\(\d+, \{sa_family=(\w+), sun_path=@?"([^"]*)"', call)
    if conn and not (conn.group(2).startswith("/tmp/.X11-unix/") or conn.group(2).startswith(session)
                     or conn.group(2) == a11y_path):
        problems.append(f"connected elsewhere: {call}")
    if re.match(r"connect\(\d+, \{sa_family=AF_INET", call):
        problems.append(f"network connection: {call}")
check = Checks()
check(len(calls) > 0, f"{len(calls)} traced calls")
for problem in problems:
    check(False, problem)
check(not problems, "nothing written, read of its own, changed or connected beyond the session")
sys.exit(check.status("isolation"))
