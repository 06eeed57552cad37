#!/usr/bin/env bash
# The program touches nothing but its window and the sound server: traced with strace through a
# short run (two rows sounding, then the window closed) it opens no file for writing, reads no
# settings or data file of its own, and opens no network socket, the X server's and the sound
# server's local sockets aside.
#   isolation_test.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$@"

rm -f "$ARTIFACTS"/trace.*
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -ff -qq -e trace=open,openat,creat,socket,connect,bind,mkdir,mkdirat,unlink,unlinkat,rename \
    -o "$ARTIFACTS/trace" "$program" >"$ARTIFACTS/program.log" 2>&1 &
tracer=$!
WINDOW_ID=$(timeout 20 xdotool search --sync --all --onlyvisible --name '^Form1$' | head -n 1) ||
    fail "no window under strace"
sleep 0.5
xdotool mousemove --window "$WINDOW_ID" $(option_xy 0) click 1
sleep 0.3
xdotool mousemove --window "$WINDOW_ID" $(option_xy 3) click 1
sleep 2
wmctrl -i -c "$WINDOW_ID"
wait_exit "$tracer" 5
[ "$EXIT_STATUS" -eq 0 ] || fail "exit status $EXIT_STATUS under strace"

/usr/bin/python3 - "$ARTIFACTS" "$METRONOME_TEST_SESSION_DIR" <<'PY'
import glob, re, sys
artifacts, session = sys.argv[1], sys.argv[2]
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
        if writing and not device:
            problems.append(f"opened for writing: {call}")
        if "metronome" in path.lower() and not path.startswith(session):
            problems.append(f"a file of its own: {call}")
    if re.match(r"(mkdir|mkdirat|unlink|unlinkat|rename)\(", call):
        problems.append(f"changed the file system: {call}")
    if re.match(r"socket\(AF_INET6?,", call):
        problems.append(f"network socket: {call}")
    conn = re.match(r'connect\(\d+, \{sa_family=(\w+), sun_path=@?"([^"]*)"', call)
    if conn and not (conn.group(2).startswith("/tmp/.X11-unix/") or conn.group(2).startswith(session)):
        problems.append(f"connected elsewhere: {call}")
    if re.match(r"connect\(\d+, \{sa_family=AF_INET", call):
        problems.append(f"network connection: {call}")
print(f"{len(calls)} traced calls")
for p in problems:
    print("FAIL", p)
sys.exit(1 if problems else 0)
PY
echo "isolation test passed"
